// The 100,000-entry tree on disk (a tenth of it in a smoke run) that the listing, scanning and
// sizing benchmarks walk, and the plainest walk the kernel allows over it (getdents64 and one
// fstatat per entry, descriptors opened as it goes), the baseline their ratios are taken against.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/run_size.h"

namespace bench_support {

inline constexpr int kTreeFolders = 100;
// With the folders themselves: 100,000 entries; a smoke run's tree has 10,000.
inline int tree_files_per_folder() { return bench::short_run() ? 99 : 999; }

// Fills the existing folder `root` with the tree: kTreeFolders folders of tree_files_per_folder()
// files each; one file in ten holds 12 bytes.
inline void fill_tree(const std::string& root) {
  for (int d = 0; d < kTreeFolders; ++d) {
    const std::string folder = root + "/folder " + std::to_string(d);
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0, files = tree_files_per_folder(); f < files; ++f) {
      const std::string file = folder + "/document " + std::to_string(f) + ".txt";
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (f % 10 == 0) {
        (void)::write(fd, "some content", 12);
      }
      ::close(fd);
    }
  }
}

// `prefix`, the number and `suffix`; appended, as g++ 12 warns wrongly about "x" + text.
inline std::string numbered(std::string_view prefix, std::uint64_t n, std::string_view suffix = {}) {
  std::string out(prefix);
  out += std::to_string(n);
  out += suffix;
  return out;
}

// A file's content in a sized tree: its own name, so its digest is known without reading it.
inline void write_named_file(const std::string& folder, const std::string& name) {
  const std::string file = folder + "/" + name;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, name.data(), name.size()) != static_cast<ssize_t>(name.size())) {
    std::abort();
  }
  ::close(fd);
}

// Fills the existing folder `root` with a tree of `nodes` entries, breadth first: each folder
// holds `per_folder` entries, `subfolders` of them folders ("dir N"), the rest small files
// ("file N.txt", see write_named_file).
inline void fill_sized_tree(const std::string& root, std::size_t nodes, std::size_t per_folder = 30,
                            std::size_t subfolders = 2) {
  std::vector<std::string> queue{root};
  std::size_t made = 0;
  for (std::size_t next = 0; next < queue.size() && made < nodes; ++next) {
    const std::string folder = queue[next];
    for (std::size_t i = 0; i < per_folder && made < nodes; ++i, ++made) {
      if (i < subfolders) {
        const std::string child = folder + "/dir " + std::to_string(made);
        if (::mkdir(child.c_str(), 0755) != 0) std::abort();
        queue.push_back(child);
      } else {
        write_named_file(folder, numbered("file ", made, ".txt"));
      }
    }
  }
}

// A fresh folder under the temporary directory, removed with everything in it at exit.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-bench-XXXXXX");
    root_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// The tree, made once per run and removed at exit.
class DiskTree {
 public:
  DiskTree() { fill_tree(dir_.root()); }

  const std::string& root() const { return dir_.root(); }

 private:
  ScratchDir dir_;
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
