// Transfers: how closely eight paced threads, four per direction, keep to the bandwidth limits
// on the real clock ("upload_rate_ratio" and "download_rate_ratio": achieved aggregate rate over
// the limit, which should stay within a few percent of 1), and the cost of hashing upload
// content through our hasher in the pieces the transfers use against OpenSSL's one-shot
// EVP_Digest over the same bytes ("ratio" of times; its inverse is the rate ratio). Then the
// server client's downloads and uploads against curl on one loopback server (below).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bare_client.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/local_digest.h"
#include "engine/transfer/bandwidth.h"
#include "http/client/space_client.h"
#include "protocol/content_digest.h"
#include "testing/servers/archive_server.h"
#include "testing/harness/signed_in_account.h"

namespace {

using engine::bandwidth::Direction;
using Clock = std::chrono::steady_clock;

constexpr auto kPacedFor = std::chrono::milliseconds(2'000);
// The floor of the chunk sizes, so that each thread paces many chunks within the window.
constexpr std::uint64_t kChunk = 65'536;

// Four threads of one direction pace chunks until the window ends; the rate is the bytes over
// the time until the last reservation was slept out.
void BM_PacedRateOverLimit(benchmark::State& state) {
  const auto limit = static_cast<std::uint64_t>(state.range(0));
  double ratios[2] = {0, 0};
  for (auto _ : state) {
    engine::bandwidth::set_limits(limit, limit);
    std::atomic<std::uint64_t> bytes[2] = {0, 0};
    std::atomic<Clock::rep> last_end[2] = {0, 0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      const Direction direction = i % 2 == 0 ? Direction::Upload : Direction::Download;
      const auto d = static_cast<std::size_t>(direction);
      threads.emplace_back([&, direction, d] {
        while (Clock::now() - start < kPacedFor) {
          engine::bandwidth::pace(direction, kChunk);
          bytes[d] += kChunk;
        }
        const Clock::rep end = (Clock::now() - start).count();
        Clock::rep seen = last_end[d].load();
        while (seen < end && !last_end[d].compare_exchange_weak(seen, end)) {
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t d = 0; d < 2; ++d) {
      const double seconds =
          std::chrono::duration<double>(Clock::duration(last_end[d].load())).count();
      const double rate_kbps = static_cast<double>(bytes[d].load()) / 1024.0 / seconds;
      ratios[d] = rate_kbps / static_cast<double>(limit);
    }
    engine::bandwidth::set_limits(0, 0);
  }
  state.counters["upload_rate_ratio"] = ratios[0];
  state.counters["download_rate_ratio"] = ratios[1];
}
BENCHMARK(BM_PacedRateOverLimit)
    ->Arg(500)
    ->Arg(4'000)
    ->Arg(40'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 64 MiB hashed in the transfers' pieces: the chunk ceiling of a session upload and the piece of
// a local file digest.
void BM_UploadHashingAgainstEvpDigest(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> content(64u << 20);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31);
  std::string ours_digest;
  std::uint8_t bare_digest[EVP_MAX_MD_SIZE];
  bench::ratio(
      state,
      [&] {
        protocol::Sha256Hasher hasher;
        const std::span<const std::uint8_t> all(content);
        for (std::size_t at = 0; at < all.size(); at += piece) {
          hasher.update(all.subspan(at, std::min(piece, all.size() - at)));
        }
        ours_digest = hasher.finish_hex();
        benchmark::DoNotOptimize(ours_digest);
      },
      [&] {
        unsigned int length = 0;
        EVP_Digest(content.data(), content.size(), bare_digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(bare_digest);
      });
}
BENCHMARK(BM_UploadHashingAgainstEvpDigest)
    ->Arg(4'194'304)
    ->Arg(static_cast<std::int64_t>(engine::kDigestPieceBytes))
    ->Arg(65'536)
    ->Unit(benchmark::kMillisecond);

// --- The server client against curl, on the same loopback server ---------------------------
//
// One archive server over HTTPS on loopback serves both clients the same files in the same run:
// small files fetched on eight threads (ours) and by `curl --parallel --parallel-max 8`; one
// large file in the engine's 4 MiB ranges (ours) and in one request (curl); one chunked upload
// in 4 MiB chunks, its opening and its commit, by ours and by a bare libcurl handle. Each reports
// its time, the rate ratio of ours to curl's ("rate_ratio", the goal being at least 0.8) and the
// connections the server saw per 1,000 requests for each, which shows whether connections are
// reused. The ctest run sets VELUCARTA_BENCH_SHORT and moves fewer files and bytes;
// VELUCARTA_BENCH_FULL moves a large file of 1 GiB.

constexpr std::uint64_t kSmallFileBytes = 4 * 1024;
// Long enough for several iterations of a 1 GiB transfer: the ratio helper lets each client go
// first in every other one, and one alone would leave the first the colder caches and heap.
constexpr double kLargeSeconds = 20;
constexpr std::uint64_t kPiece = 4ull << 20;
constexpr int kClientThreads = 8;

struct Scale {
  std::size_t small_files;
  std::uint64_t large_bytes;
};

// VELUCARTA_BENCH_FULL moves one large file of 1 GiB.
Scale scale() {
  if (bench::short_run()) return {400, 32ull << 20};
  if (std::getenv("VELUCARTA_BENCH_FULL") != nullptr) return {10'000, 1ull << 30};
  return {10'000, 256ull << 20};
}

test_support::ArchiveServerOptions bench_server() {
  test_support::ArchiveServerOptions options;
  options.worker_threads = 2 * kClientThreads + 4;
  return options;
}

// A value in a curl config file: quoted, with its quotes and backslashes escaped.
std::string config_text(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The account, its files, and a private folder for curl's config and its output.
class CurlBench {
 public:
  CurlBench() : account_(bench_server()) {
    client_ = account_.personal_client();
    dir_ = std::filesystem::temp_directory_path() /
           ("velucarta-transfer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  }
  ~CurlBench() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  test_support::ArchiveServer& server() { return *account_.server; }
  test_support::ArchiveModel& model() { return account_.model; }
  http::SpaceClient& client() { return *client_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The options every curl request of ours carries: trust, token, and the headers of ours.
  std::string common_options() const {
    return "silent\ncacert = " + config_text(test_support::shared_test_ca().ca_file().string()) +
           "\nheader = " + config_text("Authorization: Bearer " + account_.tokens.access_token) +
           "\nheader = " + config_text("Accept: application/json") +
           "\nheader = \"Expect:\"\nwrite-out = \"%{http_code}\\n\"\n";
  }

  std::string content_url(const protocol::Entry& entry) const {
    return account_.server->api_url() + "/nodes/" + entry.id.text() + "/content";
  }
  const std::string& access_token() const { return account_.tokens.access_token; }

  // Runs curl on `config` with `extra` arguments first; the number of answers whose status was
  // `status`, or -1 when curl could not be run.
  long run_curl(const std::string& config, std::vector<std::string> extra, int status) const {
    const auto config_file = dir_ / "requests.conf";
    const auto out_file = dir_ / "codes.txt";
    {
      const int fd = ::open(config_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return -1;
      std::size_t written = 0;
      while (written < config.size()) {
        const ssize_t n = ::write(fd, config.data() + written, config.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
      }
      ::close(fd);
      if (written != config.size()) return -1;
    }
    std::vector<std::string> args = {"curl"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--config", config_file.string()});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int wait_status = 0;
    if (::waitpid(pid, &wait_status, 0) != pid) return -1;
    std::ifstream codes(out_file);
    long matching = 0;
    for (std::string line; std::getline(codes, line);) {
      if (line == std::to_string(status)) ++matching;
    }
    return matching;
  }

 private:
  test_support::SignedInAccount account_;
  std::shared_ptr<http::SpaceClient> client_;
  std::filesystem::path dir_;
};

// The connections the server saw while `run` ran, per 1,000 requests of `route`.
struct Seen {
  std::size_t connections = 0;
  std::size_t requests = 0;
  double per_thousand() const {
    return requests == 0
               ? 0
               : 1000.0 * static_cast<double>(connections) / static_cast<double>(requests);
  }
};

// Times `ours` against `curl` through the ratio helper, then reports the rate ratio and the
// connections the server saw for each per 1,000 requests of `route`.
void against_curl(
    benchmark::State& state, test_support::ArchiveServer& server, const char* route,
    const std::function<void()>& ours, const std::function<void()>& curl,
    const std::function<void()>& prepare = [] {}) {
  Seen ours_seen;
  Seen curl_seen;
  auto counting = [&](Seen& seen, const std::function<void()>& run) {
    return [&server, route, &seen, &run] {
      const std::size_t connections = server.connections();
      const std::size_t requests = server.count(route);
      run();
      seen.connections += server.connections() - connections;
      seen.requests += server.count(route) - requests;
    };
  };
  bench::ratio(state, counting(ours_seen, ours), counting(curl_seen, curl), prepare);
  const double ours_ms = state.counters["ours_ms"].value;
  const double curl_ms = state.counters["bare_ms"].value;
  state.counters["rate_ratio"] = ours_ms > 0 ? curl_ms / ours_ms : 0;
  state.counters["ours_conn_per_1000"] = ours_seen.per_thousand();
  state.counters["curl_conn_per_1000"] = curl_seen.per_thousand();
}

constexpr const char* kContentRoute = "GET nodes/{id}/content";
constexpr const char* kChunkRoute = "PATCH uploads/{id}";

void BM_SmallDownloadsAgainstCurl(benchmark::State& state) {
  CurlBench bench;
  const std::size_t files = scale().small_files;
  std::vector<protocol::Entry> entries;
  for (std::size_t i = 0; i < files; ++i) {
    auto entry = bench.model().put_file(http::Space::personal(), protocol::NodeId("0"),
                                        std::string("f").append(std::to_string(i)),
                                        test_support::Content::synthetic(kSmallFileBytes, i));
    if (!entry) return state.SkipWithError("the files could not be made");
    entries.push_back(std::move(*entry));
  }
  std::string config;
  for (const auto& entry : entries) {
    // "next" between operations: one after the last would start an operation without a URL.
    if (!config.empty()) config += "next\n";
    config += "url = " + config_text(bench.content_url(entry)) + "\noutput = \"/dev/null\"\n" +
              bench.common_options() +
              "header = " + config_text("If-Match: \"" + entry.revision.text() + "\"") +
              "\nheader = " + config_text("Range: bytes=0-" + std::to_string(kSmallFileBytes - 1)) +
              "\n";
  }
  std::atomic<std::size_t> failures = 0;
  long curl_answers = 0;
  against_curl(
      state, bench.server(), kContentRoute,
      [&] {
        std::atomic<std::size_t> next = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kClientThreads; ++t) {
          threads.emplace_back([&] {
            for (std::size_t i = next++; i < entries.size(); i = next++) {
              const auto got = bench.client().download_content(
                  {entries[i].id, entries[i].revision, 0, kSmallFileBytes});
              if (!got || got->data.size() != kSmallFileBytes) ++failures;
            }
          });
        }
        for (std::thread& thread : threads) thread.join();
      },
      [&] {
        curl_answers = bench.run_curl(config, {"--parallel", "--parallel-max", "8"}, 206);
      });
  if (failures > 0 || curl_answers != static_cast<long>(files)) {
    const std::string message = "downloads failed: " + std::to_string(failures.load()) +
                                " of ours, curl answered " + std::to_string(curl_answers) + " of " +
                                std::to_string(files);
    return state.SkipWithError(message.c_str());
  }
  const double ours_s = state.counters["ours_ms"].value / 1000.0;
  const double curl_s = state.counters["bare_ms"].value / 1000.0;
  state.counters["ours_files_per_s"] = ours_s > 0 ? static_cast<double>(files) / ours_s : 0;
  state.counters["curl_files_per_s"] = curl_s > 0 ? static_cast<double>(files) / curl_s : 0;
}
BENCHMARK(BM_SmallDownloadsAgainstCurl)
    ->MinTime(bench::min_seconds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LargeDownloadAgainstCurl(benchmark::State& state) {
  CurlBench bench;
  const std::uint64_t size = scale().large_bytes;
  auto entry = bench.model().put_file(http::Space::personal(), protocol::NodeId("0"), "large.bin",
                                      test_support::Content::synthetic(size, 42));
  if (!entry) return state.SkipWithError("the file could not be made");
  const std::string config = "url = " + config_text(bench.content_url(*entry)) +
                             "\noutput = \"/dev/null\"\n" + bench.common_options() + "header = " +
                             config_text("If-Match: \"" + entry->revision.text() + "\"") + "\n";
  bool ours_ok = true;
  long curl_answers = 0;
  against_curl(
      state, bench.server(), kContentRoute,
      [&] {
        // As the engine asks: one range after the other, each ending a chunk
        // further.
        for (std::uint64_t offset = 0; offset < size;) {
          const std::uint64_t end = std::min(size, offset + kPiece);
          const auto got =
              bench.client().download_content({entry->id, entry->revision, offset, end});
          if (!got || got->data.empty()) {
            ours_ok = false;
            return;
          }
          offset += got->data.size();
        }
      },
      [&] { curl_answers = bench.run_curl(config, {}, 200); });
  if (!ours_ok || curl_answers != 1) return state.SkipWithError("the download failed");
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  state.counters["ours_mib_per_s"] = mib / (state.counters["ours_ms"].value / 1000.0);
  state.counters["curl_mib_per_s"] = mib / (state.counters["bare_ms"].value / 1000.0);
}
BENCHMARK(BM_LargeDownloadAgainstCurl)
    ->MinTime(bench::min_seconds(kLargeSeconds))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Both clients send the same requests on one connection each: the session's opening, the 4 MiB
// chunks, the commit. The baseline is a bare libcurl handle (bench/bare_client.h) sending the
// chunk from memory, as ours does.
void BM_ChunkedUploadAgainstCurl(benchmark::State& state) {
  CurlBench bench;
  const std::uint64_t size = scale().large_bytes;
  const std::vector<std::uint8_t> chunk = test_support::Content::synthetic(kPiece, 7).all();
  const std::uint64_t chunks = size / kPiece;
  // The content is the chunk again and again; its digest for the opening.
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  for (std::uint64_t i = 0; i < chunks; ++i) EVP_DigestUpdate(digest, chunk.data(), chunk.size());
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_size = 0;
  EVP_DigestFinal_ex(digest, hash, &hash_size);
  EVP_MD_CTX_free(digest);
  std::string sha256;
  for (unsigned int i = 0; i < hash_size; ++i) {
    constexpr char kHex[] = "0123456789abcdef";
    sha256 += kHex[hash[i] >> 4];
    sha256 += kHex[hash[i] & 15];
  }
  bench::BareClient bare(bench.server().api_url(),
                         test_support::shared_test_ca().ca_file().string(), bench.access_token());
  int opened = 0;
  bool ours_ok = true;
  bool bare_ok = true;
  std::vector<protocol::NodeId> uploaded;
  against_curl(
      state, bench.server(), kChunkRoute,
      [&] {
        const std::string name = "ours-" + std::to_string(++opened);
        protocol::UploadOpenRequest request;
        request.target = protocol::CommitTarget::NewFile{protocol::NodeId("0"), name};
        request.name = name;
        request.sha256 = sha256;
        request.size = chunks * kPiece;
        auto session = bench.client().open_upload(request, "open-" + name);
        if (!session) {
          ours_ok = false;
          return;
        }
        std::uint64_t offset = session->offset;
        while (offset < chunks * kPiece) {
          auto next = bench.client().upload_chunk(session->upload_id, offset, chunk);
          if (!next) {
            ours_ok = false;
            return;
          }
          offset = *next;
        }
        const protocol::CommitRequest commit{
            protocol::CommitTarget::NewFile{protocol::NodeId("0"), name}, session->upload_id};
        auto entry = bench.client().commit_upload(commit, "commit-" + name);
        ours_ok = ours_ok && entry.has_value();
        if (entry) uploaded.push_back(entry->id);
      },
      [&] {
        const std::string name = "bare-" + std::to_string(++opened);
        bare_ok = bare_ok && bench::bare_session_upload(
                                 bare, name, chunks * kPiece, sha256, [&](std::uint64_t) {
                                   return std::span<const std::uint8_t>(chunk);
                                 });
        if (auto entry = bench.model().entry_at(http::Space::personal(), "/" + name)) {
          uploaded.push_back(entry->id);
        }
      },
      [&] {
        // The uploads made so far give their bytes back, so that a long run holds two at most.
        for (const protocol::NodeId& id : uploaded) {
          (void)bench.model().replace_content(http::Space::personal(), id,
                                              test_support::Content::text(""));
        }
        uploaded.clear();
      });
  if (!ours_ok || !bare_ok) return state.SkipWithError("the upload failed");
  const double mib = static_cast<double>(chunks * kPiece) / (1024.0 * 1024.0);
  state.counters["ours_mib_per_s"] = mib / (state.counters["ours_ms"].value / 1000.0);
  state.counters["curl_mib_per_s"] = mib / (state.counters["bare_ms"].value / 1000.0);
}
BENCHMARK(BM_ChunkedUploadAgainstCurl)
    ->MinTime(bench::min_seconds(kLargeSeconds))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
