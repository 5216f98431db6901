// The first sync of a member, in each direction, against a bare client sending the same bytes
// to the same loopback server in the same run: many small files and one large one. The engine
// runs as it does for a user (StdFs on a scratch root, the real planner, one or four transfer
// workers, no bandwidth limits) through the real server client to the archive server on
// loopback; each iteration starts from a never-synced member.
//
// The bare client (bench/bare_client.h, one libcurl handle and so one connection per worker, as
// many workers as the engine's) makes the requests the engine makes for the same files: the
// tree's pages, then per file either the session's opening, its 4 MiB chunks and its commit
// (each file's digest computed, as the opening needs it) or its content in 4 MiB ranges,
// written to the root with one fsync per file and one of the root folder after it, as the engine
// makes its placed file's folder durable. The run reports the engine's time over the bare
// client's ("ratio") and the store's commits per file ("commits_per_file", counted as syncs of
// its write-ahead log).
//
// Sizes: 200 files of 4 KiB and one file of 16 MiB by default, as the brief run in CI uses;
// VELUCARTA_BENCH_FULL=1 runs the full 10,000 files and 1 GiB.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/bare_client.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/engine.h"
#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "platform/encoding/sha256.h"
#include "testing/servers/archive_server.h"
#include "testing/harness/engine_fixture.h"
#include "testing/fake_credential_store.h"
#include "testing/http_client_env.h"
#include "testing/model/sign_in_model.h"
#include "testing/fs/sqlite_fault.h"

namespace {

using protocol::NodeId;
using test_support::Content;
using test_support::EngineFixture;
using test_support::SqliteFaultVfs;

void require(bool ok) {
  if (!ok) std::abort();
}

bool full_sizes() { return std::getenv("VELUCARTA_BENCH_FULL") != nullptr; }

// What the engine sends and asks for at once.
constexpr std::uint64_t kPiece = 4ull << 20;

struct Shape {
  std::size_t files;
  std::uint64_t size;
};

// range(1): 0 many small files, 1 one large file.
Shape shape_of(std::int64_t which) {
  if (which == 0) return {full_sizes() ? 10'000u : 200u, 4096};
  return {1, full_sizes() ? (1ull << 30) : (16ull << 20)};
}

// The bytes of file `index`, made once per shape: generated content would cost the engine and
// the bare client alike and blur the ratio.
const Content& content_of(const Shape& shape, std::size_t index) {
  static std::vector<std::pair<std::uint64_t, std::vector<Content>>> made;
  for (const auto& [size, contents] : made) {
    if (size == shape.size && contents.size() == shape.files) return contents[index];
  }
  std::vector<Content> contents;
  contents.reserve(shape.files);
  for (std::size_t i = 0; i < shape.files; ++i) {
    const Content seed = Content::synthetic(shape.size, i + 1);
    contents.push_back(Content::bytes(seed.read(0, shape.size)));
  }
  made.emplace_back(shape.size, std::move(contents));
  return made.back().second[index];
}

std::string file_name(std::size_t index) { return "file-" + std::to_string(index) + ".bin"; }

void write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    require(n > 0);
    done += static_cast<std::size_t>(n);
  }
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  require(fd >= 0);
  write_all(fd, bytes);
  require(::close(fd) == 0);
}

// The bytes of `fd` from `offset` into `out`, whole.
void read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    require(n > 0);
    done += static_cast<std::size_t>(n);
  }
}

// The archive server on loopback over the member's archive, the account signed in on it, and
// the personal space's client the engine is given in place of the fake.
struct Loopback {
  static constexpr const char* kEmail = "anna@example.test";

  http::core_test::TestEnvironment test;
  test_support::SignInModel sign_in{*test.clock};
  test_support::ArchiveServer server;
  protocol::TokenPair tokens;
  std::shared_ptr<http::SpaceClient> client;

  explicit Loopback(test_support::ArchiveModel& model)
      : server(model, sign_in, test_support::shared_test_ca(), options()) {
    test.environment.trusted_ca_pem = test_support::shared_test_ca().ca_pem();
    sign_in.add_account(kEmail, "giusta");
    tokens = sign_in.issue_tokens(kEmail, "dev-anna");
    auto store = std::make_shared<test_support::FakeCredentialStore>(
        protocol::StoredCredentials::from_token_pair(server.typed_url(), kEmail, tokens));
    auto made = http::ApiClient::new_(server.typed_url(), http::core_test::test_config(), store,
                                      test.environment);
    require(made.has_value());
    client = std::move(*made);
  }

  static test_support::ArchiveServerOptions options() {
    test_support::ArchiveServerOptions o;
    o.worker_threads = 12;  // a connection each for the engine's and the bare client's workers
    return o;
  }

  // One bare client for each of `workers`.
  std::vector<std::unique_ptr<bench::BareClient>> bare(std::size_t workers) const {
    std::vector<std::unique_ptr<bench::BareClient>> clients;
    for (std::size_t w = 0; w < workers; ++w) {
      clients.push_back(std::make_unique<bench::BareClient>(
          server.api_url(), test_support::shared_test_ca().ca_file().string(),
          tokens.access_token));
    }
    return clients;
  }
};

// A file as the tree's pages list it.
struct Listed {
  std::string id;
  std::string name;
  std::string revision;
  std::uint64_t size = 0;
};

// The space's files, from its tree's pages.
std::vector<Listed> listed_files(bench::BareClient& client) {
  std::vector<Listed> files;
  std::string token;
  do {
    const auto page =
        client.send("GET", token.empty() ? "/tree" : "/tree?page_token=" + token, {}, {});
    require(page.status == 200);
    const auto body = nlohmann::json::parse(page.body);
    for (const auto& entry : body["entries"]) {
      if (entry["kind"] != "file") continue;
      files.push_back({entry["id"].get<std::string>(), entry["name"].get<std::string>(),
                       entry["revision"].get<std::string>(), entry["size"].get<std::uint64_t>()});
    }
    token = body["next_page_token"].is_string() ? body["next_page_token"].get<std::string>() : "";
  } while (!token.empty());
  return files;
}

// Runs `work(worker, index)` for every index below `count` on `workers` threads, each taking the
// next index left.
void on_workers(std::size_t workers, std::size_t count,
                const std::function<void(std::size_t, std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (std::size_t i = next++; i < count; i = next++) work(w, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// A never-synced member: the files on the side they leave from, the engine open on the
// loopback server.
class Member {
 public:
  Member(bool upload, const Shape& shape, std::size_t workers)
      : shape_(shape), workers_(workers), f_(options(workers, loopback_)) {
    loopback_ = std::make_unique<Loopback>(f_.model());
    const NodeId root(f_.model().personal_root_id());
    for (std::size_t i = 0; i < shape.files; ++i) {
      const Content& content = content_of(shape, i);
      if (upload) {
        write_file(root_path() + "/" + file_name(i), content.read(0, content.size()));
      } else {
        require(
            f_.model().put_file(http::Space::personal(), root, file_name(i), content).has_value());
      }
    }
    f_.open_or_fail();
  }
  ~Member() {
    f_.drop();
    loopback_.reset();
  }

  static EngineFixture::Options options(std::size_t workers,
                                        const std::unique_ptr<Loopback>& loopback) {
    EngineFixture::Options o;
    o.real_fs = true;
    o.config.max_parallel_transfers = workers;
    o.wrap_api = [&loopback](std::shared_ptr<test_support::FakeSyncApi>) -> http::SyncApiHandle {
      return loopback->client;
    };
    return o;
  }

  // The engine's first pass; gives the store's commits it made.
  std::uint64_t sync(SqliteFaultVfs& vfs) {
    vfs.reset_counts();
    auto report = f_.engine().sync_pass();
    require(report.has_value() && report->done == shape_.files && report->failed == 0);
    return vfs.count(SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Wal);
  }

  void bare_up() {
    const auto clients = loopback_->bare(workers_);
    (void)listed_files(*clients[0]);
    std::atomic<bool> ok = true;
    on_workers(workers_, shape_.files, [&](std::size_t worker, std::size_t i) {
      const int fd = ::open((root_path() + "/" + file_name(i)).c_str(), O_RDONLY | O_CLOEXEC);
      require(fd >= 0);
      std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(shape_.size, kPiece)));
      platform::Sha256 hasher;
      for (std::uint64_t at = 0; at < shape_.size; at += piece.size()) {
        const auto part = std::span(piece).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), shape_.size - at)));
        read_at(fd, at, part);
        hasher.update(part);
      }
      const std::string sha256 = hasher.finish();
      ok = ok && bench::bare_session_upload(
                     *clients[worker], file_name(i), shape_.size, sha256, [&](std::uint64_t at) {
                       const auto part = std::span(piece).first(static_cast<std::size_t>(
                           std::min<std::uint64_t>(piece.size(), shape_.size - at)));
                       read_at(fd, at, part);
                       return std::span<const std::uint8_t>(part);
                     });
      require(::close(fd) == 0);
    });
    require(ok);
  }

  void bare_down() {
    const auto clients = loopback_->bare(workers_);
    const std::vector<Listed> files = listed_files(*clients[0]);
    require(files.size() == shape_.files);
    const int folder = ::open(root_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    require(folder >= 0);
    std::atomic<bool> ok = true;
    on_workers(workers_, files.size(), [&](std::size_t worker, std::size_t i) {
      const Listed& file = files[i];
      const int fd = ::open((root_path() + "/" + file.name).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      require(fd >= 0);
      const auto sink = [fd](std::span<const char> piece) {
        write_all(fd, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
      };
      for (std::uint64_t at = 0; at < file.size; at += kPiece) {
        ok = ok && bench::bare_download(*clients[worker], file.id, file.revision, at,
                                        std::min(file.size, at + kPiece), sink);
      }
      require(::fsync(fd) == 0);
      require(::close(fd) == 0);
      require(::fsync(folder) == 0);
    });
    require(::close(folder) == 0);
    require(ok);
  }

 private:
  std::string root_path() { return f_.fs().root_text(); }

  Shape shape_;
  std::size_t workers_;
  // Made before the engine opens, which takes its client; the fixture's model stays the archive.
  std::unique_ptr<Loopback> loopback_;
  EngineFixture f_;
};

void BM_FirstSync(benchmark::State& state) {
  // Every store the fixtures open goes through it, so that its syncs can be counted.
  static SqliteFaultVfs vfs;
  const bool upload = state.range(0) == 0;
  const Shape shape = shape_of(state.range(1));
  const auto workers = static_cast<std::size_t>(state.range(2));
  (void)content_of(shape, 0);
  std::unique_ptr<Member> member;
  std::uint64_t commits = 0;
  std::uint64_t synced = 0;
  bench::ratio(
      state,
      [&] {
        commits += member->sync(vfs);
        synced += shape.files;
      },
      [&] { upload ? member->bare_up() : member->bare_down(); },
      [&] {
        member.reset();
        member = std::make_unique<Member>(upload, shape, workers);
      });
  member.reset();
  state.counters["files"] = static_cast<double>(shape.files);
  state.counters["commits_per_file"] =
      synced > 0 ? static_cast<double>(commits) / static_cast<double>(synced) : 0;
  state.SetLabel(std::string(upload ? "upload" : "download") +
                 (shape.files == 1 ? ", one large file" : ", small files") + ", " +
                 std::to_string(workers) + (workers == 1 ? " worker" : " workers"));
}
BENCHMARK(BM_FirstSync)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 4}})
    ->ArgNames({"download", "large", "workers"})
    ->MinTime(bench::min_seconds(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
