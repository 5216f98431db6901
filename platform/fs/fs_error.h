// The one error type of every file-system operation. Its message is complete on its own (it
// names the absolute path concerned) and is what logs and events carry; callers decide what to
// do from the kind alone, never by reading the message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The byte values are stable: they are stored and sent as they are.
enum class FsErrorKind : std::uint8_t {
  NotFound = 0,
  AlreadyExists = 1,
  NotADirectory = 2,
  IsADirectory = 3,
  DirNotEmpty = 4,
  Locked = 5,
  PermissionDenied = 6,
  InvalidName = 7,
  PathTooLong = 8,
  NoSpace = 9,
  Symlink = 10,  // never produced by a file system; kept for reporting links to the user
  Other = 11,
};

inline constexpr std::size_t kFsErrorKindCount = 12;

// The serialised name ("not_found" ...) and back; one table serves both directions.
std::string_view wire_name(FsErrorKind kind);
std::optional<FsErrorKind> fs_error_kind_from_wire(std::string_view text);

// The variant name as diagnostics show it ("NotFound" ...).
std::string_view variant_name(FsErrorKind kind);
void render_to(std::string& out, FsErrorKind kind);

struct FsError {
  std::string message;
  FsErrorKind kind = FsErrorKind::Other;

  friend bool operator==(const FsError&, const FsError&) = default;
};

// Diagnostic form "{kind}: {message}", for example "NotFound: non trovato: /srv/a.txt".
void render_to(std::string& out, const FsError& error);

template <typename T>
using FsResult = std::expected<T, FsError>;

// The kind of an errno value: missing entries NotFound, EEXIST AlreadyExists, ENOTDIR
// NotADirectory, EISDIR IsADirectory, ENOTEMPTY DirNotEmpty, EBUSY and ETXTBSY Locked, EACCES,
// EPERM and EROFS PermissionDenied, EILSEQ InvalidName, ENAMETOOLONG PathTooLong, ENOSPC and
// EDQUOT NoSpace, everything else (ELOOP from a link met on the way included) Other.
FsErrorKind fs_error_kind_for_errno(int errnum);

// The operating system's own description of an errno value, independent of the locale, with
// its number: "No such file or directory (os error 2)".
std::string os_error_description(int errnum);

// The generic error of a failed system call on `path` (absolute, raw bytes):
// "{description}: {path}", kind from fs_error_kind_for_errno.
FsError os_error(int errnum, std::string_view path);

}  // namespace platform
