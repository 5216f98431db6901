/*
 * Works out which file the process runs from and whether an update may overwrite it. Detection
 * tries the AppImage variable first, then the package's file list, and otherwise reports an
 * unknown packaging. The inputs arrive through a CopyProbe, and a failed file system call gives a
 * weaker answer, not an error.
 */
#include "app/core/running_copy.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace app::updates {

namespace {

// stat follows links, so a link and its target compare as one file; a path that cannot be examined
// gives false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<std::string> link_target(const std::string& link) {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without saying so, so a result that fills all 4096 bytes may be
  // incomplete and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) == buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  return program_from_link(
      buffer, [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; });
}

bool listed_in(const std::string& list, const std::string& program) {
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    // The whole line must match: a listed parent folder or a prefix of the path does not count.
    if (line == program) return true;
  }
  return false;
}

}  // namespace

CopyProbe CopyProbe::of_system() {
  CopyProbe probe;
  if (const char* value = std::getenv("APPIMAGE"); value != nullptr && *value != '\0') {
    probe.appimage = value;
  }
  return probe;
}

std::optional<std::string> program_from_link(
    std::string link, const std::function<bool(const std::string&)>& exists) {
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is dropped only when no file has the full name, because a real file name may end
  // this way.
  if (link.ends_with(kDeleted) && !exists(link)) {
    link.resize(link.size() - kDeleted.size());
    // The program was replaced while it ran (an update): its successor starts next time.
    if (!exists(link)) return std::nullopt;
  }
  return link;
}

RunningCopy detect_running_copy(const CopyProbe& probe) {
  if (probe.appimage && same_file(*probe.appimage, probe.self_exe)) {
    // The file itself, not a link to it, is what an update replaces.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(*probe.appimage, error);
    if (!error) return RunningCopy{.program = file.string(), .packaging = Packaging::AppImage};
  }
  const std::optional<std::string> program = link_target(probe.self_exe);
  if (program && listed_in(probe.dpkg_list, *program)) {
    return RunningCopy{.program = program, .packaging = Packaging::Deb};
  }
  return RunningCopy{.program = program, .packaging = Packaging::Unknown};
}

bool can_replace(const RunningCopy& copy) {
  if (!copy.program || copy.packaging == Packaging::Deb || copy.packaging == Packaging::Rpm) {
    return false;
  }
  struct stat info {};
  // lstat does not follow links, so a program path that is itself a link is refused.
  if (::lstat(copy.program->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::string folder = std::filesystem::path(*copy.program).parent_path().string();
  return !folder.empty() && ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace app::updates
