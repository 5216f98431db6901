#include "service/logfile.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/proxy/decide.h"
#include "platform/fs/own_folder.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/whole_file.h"

namespace service::logfile {
namespace {

struct LogState {
  std::mutex lock;  // the log lock: guards `path` and every access to the files
  std::optional<std::string> path;
};

// Never destroyed: a detached thread may still log while the process exits.
LogState& state() {
  static LogState* const log = new LogState;
  return *log;
}

// The civil date of a day count from 1970-01-01 in the proleptic Gregorian calendar, valid for
// every count an unsigned 64-bit second total can give.
struct CivilDate {
  std::uint64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::uint64_t days) {
  const std::uint64_t z = days + 719'468;  // days since 0000-03-01
  const std::uint64_t era = z / 146'097;
  const std::uint64_t doe = z - era * 146'097;
  const std::uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Copy N of the log: the log path with ".N" appended.
std::string copy_name(const std::string& path, int n) { return path + "." + std::to_string(n); }

void rotate_if_full(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < kRotateAtBytes) {
    return;
  }
  // Each failure is ignored (the first rotation has no older copies); when the last rename
  // fails the line goes to the old file and the next line tries again.
  for (int n = 3; n >= 1; --n) {
    ::rename(copy_name(path, n).c_str(), copy_name(path, n + 1).c_str());
  }
  ::rename(path.c_str(), copy_name(path, 1).c_str());
}

// Opens the log for appending. Only a regular file is written: a link planted at the name is
// never followed, and a FIFO neither blocks the open (so every thread waiting on the log lock)
// nor receives the line.
platform::std_fs::UniqueFd open_for_append(const std::string& path) {
  platform::std_fs::UniqueFd fd(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd.reset();
  }
  return fd;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return;  // the rest of the line is lost, as a failed write loses it
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

platform::FsResult<void> init(std::string_view dir) {
  // The folder is the service's own, like the file, and only its owner may look inside. There is
  // no log yet to tell of a folder left as it is.
  if (auto made = platform::std_fs::make_own_folder(std::string(dir)); !made) {
    return std::unexpected(std::move(made.error()));
  }
  std::string path = platform::std_fs::path_in(dir, kFileName);
  {
    std::lock_guard guard(state().lock);
    state().path = std::move(path);
  }
  // The proxy decisions report through this hook: the server client may not call the service.
  http::proxy::set_log_hook([](const std::string& message) { info(message); });
  return {};
}

void write_line(std::string_view level, std::string_view message) {
  LogState& log = state();
  std::lock_guard guard(log.lock);
  if (!log.path) {
    return;
  }
  rotate_if_full(*log.path);
  const UnixInstant now = unix_instant(std::chrono::system_clock::now());

  std::string line = timestamp(now);
  line.reserve(line.size() + level.size() + message.size() + 3);
  line += ' ';
  line += level;
  line += ' ';
  for (const char c : message) {
    line += (c == '\r' || c == '\n') ? ' ' : c;
  }
  line += '\n';

  const platform::std_fs::UniqueFd fd = open_for_append(*log.path);
  if (fd.valid()) {
    write_all(fd.get(), line);
  }
}

void info(std::string_view message) { write_line(kInfo, message); }

void warn(std::string_view message) { write_line(kWarning, message); }

std::optional<std::string> current_path() {
  std::lock_guard guard(state().lock);
  return state().path;
}

UnixInstant unix_instant(std::chrono::system_clock::time_point time) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  if (since_epoch.count() < 0) {
    return {};
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  return {static_cast<std::uint64_t>(seconds.count()),
          static_cast<std::uint32_t>((since_epoch - seconds).count())};
}

std::string timestamp(UnixInstant instant) {
  const CivilDate date = civil_from_days(instant.seconds / 86'400);
  const std::uint64_t second_of_day = instant.seconds % 86'400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                     second_of_day / 3'600, second_of_day % 3'600 / 60, second_of_day % 60,
                     instant.nanoseconds / 1'000'000);
}

}  // namespace service::logfile
