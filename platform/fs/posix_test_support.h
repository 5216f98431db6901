// Test support for the real file system, included by its tests only: a scratch folder that
// removes itself, and a way to run a piece of a test in a child process that may give up its
// privileges (tests run as root, which ignores permission bits) or enter a private mount
// namespace (so that a test can mount without touching the machine).
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::std_fs::test {

// Sets the process's umask for the life of this object: tests of the modes files are created
// with run under a permissive one, to show the modes do not lean on the umask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// The permission bits of the entry at `path` (not followed when a link); none when missing.
inline std::optional<mode_t> mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

// A fresh folder under the system's temporary folder, removed with all it holds at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velucarta-fs-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) {
      std::abort();
    }
    path_ = made;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code error;
    // Folders left without write permission would keep their entries: give it back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) {
        ::chmod(it->path().c_str(), 0755);
      }
    }
    std::filesystem::remove_all(path_, error);
  }

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
  }

  void mkdir(std::string_view relative) const {
    std::filesystem::create_directories(*this / relative);
  }
  // Creates the missing folders on the way.
  void write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path file = *this / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  void symlink(std::string_view relative, const std::string& target) const {
    std::filesystem::create_symlink(target, *this / relative);
  }
  void fifo(std::string_view relative) const { ::mkfifo((*this / relative).c_str(), 0644); }

  std::optional<std::string> read(std::string_view relative) const {
    std::ifstream in(*this / relative, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // True when something (a dangling link included) is at `relative`.
  bool exists(std::string_view relative) const {
    struct stat st {};
    return ::lstat((*this / relative).c_str(), &st) == 0;
  }
  std::uint32_t mode(std::string_view relative) const {
    struct stat st {};
    ::lstat((*this / relative).c_str(), &st);
    return st.st_mode & 07777;
  }
  ino_t inode(std::string_view relative) const {
    struct stat st {};
    ::lstat((*this / relative).c_str(), &st);
    return st.st_ino;
  }

 private:
  std::string path_;
};

// Points HOME and XDG_DATA_HOME (where the trash lives) at a scratch home, inside the system's
// temporary folder like the scratch roots, for as long as it lives; then puts them back.
class ScratchHome {
 public:
  ScratchHome() {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;
  ~ScratchHome() {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

  const ScratchDir& dir() const { return home_; }

 private:
  ScratchDir home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What a child gives back: empty when all was well, else what went wrong. A text starting with
// kSkip means the machine refused what the test needs (mounting, for one).
inline constexpr std::string_view kSkip = "SKIP: ";

// Runs `body` in a forked child and returns its verdict. The child never returns into the
// test framework: it reports through a pipe and ends with _exit.
inline std::string in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return "pipe failed";
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    return "fork failed";
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string verdict = body();
    std::size_t written = 0;
    while (written < verdict.size()) {
      ssize_t put = ::write(pipe_fds[1], verdict.data() + written, verdict.size() - written);
      if (put <= 0) {
        break;
      }
      written += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string verdict;
  char buffer[512];
  for (;;) {
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    verdict.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child did not end normally: " + verdict;
  }
  return verdict;
}

// Gives up root for good in the calling (child) process: the user and group "nobody".
inline std::string drop_privileges() {
  constexpr uid_t kNobody = 65534;
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) {
    return std::string(kSkip) + "cannot drop privileges: " + std::strerror(errno);
  }
  return {};
}

// Enters a mount namespace of the calling (child) process's own, in which mounts stay private.
inline std::string enter_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::string(kSkip) + "no private mount namespace: " + std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string(kSkip) + "cannot make mounts private: " + std::strerror(errno);
  }
  return {};
}

// Mounts (in the private namespace) a bind of `source` on `target`, or a tmpfs of `size`
// bytes when `source` is empty.
inline std::string mount_at(const std::string& source, const std::string& target,
                            std::size_t size = 0) {
  int rc = source.empty() ? ::mount("tmpfs", target.c_str(), "tmpfs", 0,
                                    ("size=" + std::to_string(size == 0 ? 1 << 20 : size)).c_str())
                          : ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
  if (rc != 0) {
    return std::string(kSkip) + "mount refused: " + std::strerror(errno);
  }
  return {};
}

// Collects failures inside a child, where the test framework's own checks do not reach.
class ChildChecks {
 public:
  template <typename A, typename B>
  void equal(const A& actual, const B& expected, std::string_view what) {
    if (!(actual == expected)) {
      std::ostringstream out;
      out << what << ": got " << actual << ", expected " << expected << "\n";
      failures_ += out.str();
    }
  }
  void that(bool condition, std::string_view what) {
    if (!condition) {
      failures_ += std::string(what) + "\n";
    }
  }
  const std::string& verdict() const { return failures_; }

 private:
  std::string failures_;
};

}  // namespace platform::std_fs::test

// Runs the child's verdict through the test: a refusal of the machine skips, anything else
// fails with the child's own words.
#define VELUCARTA_EXPECT_CHILD_OK(verdict_expression)                     \
  do {                                                                    \
    const std::string velucarta_verdict = (verdict_expression);           \
    if (velucarta_verdict.starts_with(::platform::std_fs::test::kSkip)) { \
      GTEST_SKIP() << velucarta_verdict;                                  \
    }                                                                     \
    EXPECT_EQ(velucarta_verdict, "");                                     \
  } while (false)
