// What a full local scan pays for StdFs's care over a bare walk: a tree of 100,000 entries
// walked with read_dir_detailed (the root opened afresh, every folder reached beneath it
// without following links, statx with the mount check, the UTF-8 check, the entry records)
// against the plainest walk the kernel allows, getdents64 and fstatat on descriptors opened
// as it goes. The ratio benchmark times both in the same iteration and reports ours / bare.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/std_fs.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 999;  // with the folders themselves: 100,000 entries

// The tree, made once per run and removed at exit.
class Tree {
 public:
  Tree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-bench-XXXXXX");
    root_ = ::mkdtemp(pattern.data());
    for (int d = 0; d < kFolders; ++d) {
      const std::string folder = root_ + "/folder " + std::to_string(d);
      ::mkdir(folder.c_str(), 0755);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string file = folder + "/document " + std::to_string(f) + ".txt";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (f % 10 == 0) {
          (void)::write(fd, "some content", 12);
        }
        ::close(fd);
      }
    }
  }
  ~Tree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const Tree& tree() {
  static const Tree made;
  return made;
}

// The walk through the file system's own interface, as the local scan does it.
std::uint64_t walk_std_fs(platform::StdFs& fs, const platform::RelPath& path) {
  auto listing = fs.read_dir_detailed(path);
  if (!listing) {
    std::abort();
  }
  std::uint64_t count = listing->entries.size() + listing->links.size();
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.meta.kind == platform::FsEntryKind::Dir) {
      platform::RelPath child = path;
      child.push_back(entry.name);
      count += walk_std_fs(fs, child);
    }
  }
  return count;
}

// The baseline: getdents64 into a buffer and one fstatat per entry.
std::uint64_t walk_bare(int dir) {
  std::uint64_t count = 0;
  alignas(dirent64) std::array<char, 32 * 1024> buffer;
  for (;;) {
    ssize_t got = ::getdents64(dir, buffer.data(), buffer.size());
    if (got <= 0) {
      break;
    }
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if ((name[0] == '.' && name[1] == '\0') ||
          (name[0] == '.' && name[1] == '.' && name[2] == '\0')) {
        continue;
      }
      struct stat st {};
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      ++count;
      benchmark::DoNotOptimize(st.st_size);
      if (S_ISDIR(st.st_mode)) {
        int child = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
          count += walk_bare(child);
          ::close(child);
        }
      }
    }
  }
  return count;
}

std::uint64_t walk_bare_from(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::uint64_t count = walk_bare(fd);
  ::close(fd);
  return count;
}

platform::StdFs make_fs() {
  auto fs = platform::StdFs::new_(tree().root());
  if (!fs) {
    std::abort();
  }
  return std::move(*fs);
}

void BM_ReadDirDetailedWalk(benchmark::State& state) {
  platform::StdFs fs = make_fs();
  std::uint64_t entries = 0;
  for (auto _ : state) {
    entries = walk_std_fs(fs, platform::RelPath{});
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries));
}
BENCHMARK(BM_ReadDirDetailedWalk)->Unit(benchmark::kMillisecond);

void BM_BareGetdentsFstatatWalk(benchmark::State& state) {
  std::uint64_t entries = 0;
  for (auto _ : state) {
    entries = walk_bare_from(tree().root());
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries));
}
BENCHMARK(BM_BareGetdentsFstatatWalk)->Unit(benchmark::kMillisecond);

// Both walks in every iteration, alternating which goes first so that neither always meets
// the caches the other warmed: "ratio" is our time over the bare walk's.
void BM_OverheadRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  platform::StdFs fs = make_fs();
  Clock::duration ours{};
  Clock::duration bare{};
  bool ours_first = true;
  for (auto _ : state) {
    auto time_ours = [&] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(walk_std_fs(fs, platform::RelPath{}));
      ours += Clock::now() - start;
    };
    auto time_bare = [&] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(walk_bare_from(tree().root()));
      bare += Clock::now() - start;
    };
    if (ours_first) {
      time_ours();
      time_bare();
    } else {
      time_bare();
      time_ours();
    }
    ours_first = !ours_first;
  }
  state.counters["ratio"] =
      bare.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(bare.count()) : 0;
}
BENCHMARK(BM_OverheadRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
