// The 100,000-entry tree on disk that the listing, scanning and sizing benchmarks walk, and the
// plainest walk the kernel allows over it (getdents64 and one fstatat per entry, descriptors
// opened as it goes), the baseline their ratios are taken against.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench_support {

inline constexpr int kTreeFolders = 100;
inline constexpr int kTreeFilesPerFolder = 999;  // with the folders themselves: 100,000 entries

// Fills the existing folder `root` with the tree: kTreeFolders folders of kTreeFilesPerFolder
// files each; one file in ten holds 12 bytes.
inline void fill_tree(const std::string& root) {
  for (int d = 0; d < kTreeFolders; ++d) {
    const std::string folder = root + "/folder " + std::to_string(d);
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0; f < kTreeFilesPerFolder; ++f) {
      const std::string file = folder + "/document " + std::to_string(f) + ".txt";
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (f % 10 == 0) {
        (void)::write(fd, "some content", 12);
      }
      ::close(fd);
    }
  }
}

// The tree, made once per run and removed at exit.
class DiskTree {
 public:
  DiskTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-bench-XXXXXX");
    root_ = ::mkdtemp(pattern.data());
    fill_tree(root_);
  }
  ~DiskTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  DiskTree(const DiskTree&) = delete;
  DiskTree& operator=(const DiskTree&) = delete;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

inline const DiskTree& disk_tree() {
  static const DiskTree made;
  return made;
}

// What the baseline saw: the entries below the folder and the sum of its regular files' sizes.
struct BareWalk {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// The baseline: getdents64 into a buffer and one fstatat per entry.
inline void walk_bare(int dir, BareWalk& out) {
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
      ++out.entries;
      if (S_ISREG(st.st_mode)) {
        out.bytes += static_cast<std::uint64_t>(st.st_size);
      }
      if (S_ISDIR(st.st_mode)) {
        int child = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
          walk_bare(child, out);
          ::close(child);
        }
      }
    }
  }
}

inline BareWalk walk_bare_from(const std::string& root) {
  BareWalk out;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  walk_bare(fd, out);
  ::close(fd);
  return out;
}

}  // namespace bench_support
