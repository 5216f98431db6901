// The first sync of a member, in each direction, against a bare copy of the same bytes measured
// in the same run: many small files and one large one. The engine runs as it does for a user
// (StdFs on a scratch root, the real planner, four transfer workers, no bandwidth limits)
// against `FakeSyncApi` over an `ArchiveModel`; each iteration starts from a never-synced member.
//
// The bare copy of an upload reads each file and puts its bytes into the model directly; that of
// a download writes each file's bytes from the model into the root with one fsync per file. The
// run reports the engine's time over the copy's ("ratio") and the store's commits per file
// ("commits_per_file", counted as syncs of its write-ahead log).
//
// Sizes: 200 files of 4 KiB and one file of 16 MiB by default, as the brief run in CI uses;
// VELUCARTA_BENCH_FULL=1 runs the full 10,000 files and 1 GiB.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/ratio.h"
#include "engine/engine.h"
#include "testing/engine_fixture.h"
#include "testing/sqlite_fault.h"

namespace {

using protocol::NodeId;
using test_support::Content;
using test_support::EngineFixture;
using test_support::SqliteFaultVfs;

void require(bool ok) {
  if (!ok) std::abort();
}

bool full_sizes() { return std::getenv("VELUCARTA_BENCH_FULL") != nullptr; }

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
// the copy alike and blur the ratio.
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

std::string root_path(EngineFixture& f) { return f.fs().root_text(); }

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, bool fsync_it) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  require(fd >= 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    require(n > 0);
    done += static_cast<std::size_t>(n);
  }
  if (fsync_it) require(::fsync(fd) == 0);
  require(::close(fd) == 0);
}

std::vector<std::uint8_t> read_file(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  require(fd >= 0);
  std::vector<std::uint8_t> bytes(size);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    require(n > 0);
    done += static_cast<std::size_t>(n);
  }
  require(::close(fd) == 0);
  return bytes;
}

// A never-synced member: the files on the side they leave from, the engine open.
class Member {
 public:
  Member(bool upload, const Shape& shape) : shape_(shape), f_(options()) {
    f_.api().hooks().set_log_bodies(false);
    const NodeId root(f_.model().personal_root_id());
    for (std::size_t i = 0; i < shape.files; ++i) {
      const Content& content = content_of(shape, i);
      if (upload) {
        write_file(root_path(f_) + "/" + file_name(i), content.read(0, content.size()), false);
      } else {
        require(
            f_.model().put_file(http::Space::personal(), root, file_name(i), content).has_value());
      }
    }
    f_.open_or_fail();
  }

  static EngineFixture::Options options() {
    EngineFixture::Options o;
    o.real_fs = true;
    o.config.max_parallel_transfers = 4;
    return o;
  }

  // The engine's first pass; gives the store's commits it made.
  std::uint64_t sync(SqliteFaultVfs& vfs) {
    vfs.reset_counts();
    auto report = f_.engine().sync_pass();
    require(report.has_value() && report->done == shape_.files && report->failed == 0);
    return vfs.count(SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Wal);
  }

  void copy_up() {
    const NodeId root(f_.model().personal_root_id());
    for (std::size_t i = 0; i < shape_.files; ++i) {
      Content content = Content::bytes(read_file(root_path(f_) + "/" + file_name(i), shape_.size));
      require(f_.model()
                  .put_file(http::Space::personal(), root, file_name(i), std::move(content))
                  .has_value());
    }
  }

  void copy_down() {
    for (const protocol::Entry& entry : f_.model().entries(http::Space::personal())) {
      if (entry.kind != protocol::NodeKind::File) continue;
      const auto content = f_.model().content(http::Space::personal(), entry.id);
      require(content.has_value());
      write_file(root_path(f_) + "/" + entry.name, content->read(0, content->size()), true);
    }
  }

 private:
  Shape shape_;
  EngineFixture f_;
};

void BM_FirstSync(benchmark::State& state) {
  // Every store the fixtures open goes through it, so that its syncs can be counted.
  static SqliteFaultVfs vfs;
  const bool upload = state.range(0) == 0;
  const Shape shape = shape_of(state.range(1));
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
      [&] { upload ? member->copy_up() : member->copy_down(); },
      [&] {
        member.reset();
        member = std::make_unique<Member>(upload, shape);
      });
  member.reset();
  state.counters["files"] = static_cast<double>(shape.files);
  state.counters["commits_per_file"] =
      synced > 0 ? static_cast<double>(commits) / static_cast<double>(synced) : 0;
  state.SetLabel(std::string(upload ? "upload" : "download") +
                 (shape.files == 1 ? ", one large file" : ", small files"));
}
BENCHMARK(BM_FirstSync)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"download", "large"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
