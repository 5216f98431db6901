// The one diagnostic log of the whole process: "velucarta.log" in the folder the application
// names at start, one line per call ("{UTC timestamp} {level} {message}"), rotated by size into
// at most four older copies ("velucarta.log.1", newest, to ".4"). Logging never fails where a
// caller can see it: before `init` succeeds, or when the file cannot be opened or written, the
// line is dropped.
//
// Every thread may log. One process-wide lock is held for the whole of a line, rotation and file
// access included, so lines never interleave and a rotation is never seen half done; no other
// lock is taken under it, so logging is safe while holding any other lock of the system. The
// file is opened and closed for every line, so other programs may read, copy or move it at any
// time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/fs_error.h"

namespace service::logfile {

inline constexpr std::string_view kFileName = "velucarta.log";

// The level words; `write_line` writes whatever word it is given.
inline constexpr std::string_view kInfo = "INFO";
inline constexpr std::string_view kWarning = "AVVISO";
inline constexpr std::string_view kError = "ERRORE";

// A file of this size or more is rotated before the next line is written.
inline constexpr std::uint64_t kRotateAtBytes = 2'097'152;

// Creates `dir` and its missing parents, then makes "{dir}/velucarta.log" the log path
// (replacing an earlier one). On failure nothing changes. Neither creates nor opens the file.
[[nodiscard]] platform::FsResult<void> init(std::string_view dir);

// Appends one line. A carriage return or line feed inside the message is written as one blank.
void write_line(std::string_view level, std::string_view message);
void info(std::string_view message);
void warn(std::string_view message);

// A copy of the log path; none before a successful `init`.
std::optional<std::string> current_path();

// A wall-clock instant as the log stamps it.
struct UnixInstant {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const UnixInstant&, const UnixInstant&) = default;
};

// The instant of a clock reading; a reading before 1970 counts as 1970-01-01T00:00:00Z.
UnixInstant unix_instant(std::chrono::system_clock::time_point time);

// "2026-03-05T14:07:09.042Z": the year has at least four digits and is never cut, the
// milliseconds are truncated.
std::string timestamp(UnixInstant instant);

}  // namespace service::logfile
