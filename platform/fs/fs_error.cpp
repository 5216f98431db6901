/*
 * Turns errno values into FsError values, and error kinds into names and back. For a failed call
 * os_error joins two halves: os_error_description supplies the text and fs_error_kind_for_errno
 * the kind, with the path added as display text. The names come from one constant table, indexed
 * by kind in one direction and searched by wire name in the other.
 */
#include "platform/fs/fs_error.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/rel_path.h"

namespace platform {
namespace {

struct KindNames {
  FsErrorKind kind;
  std::string_view wire;
  std::string_view variant;
};

// Row order must follow the byte values of FsErrorKind, since names_of uses the kind as an index:
// PathTooLong is 8 and sits in the ninth row. A new kind needs its row at the matching position
// and a larger kFsErrorKindCount.
constexpr std::array<KindNames, kFsErrorKindCount> kKindNames{{
    {FsErrorKind::NotFound, "not_found", "NotFound"},
    {FsErrorKind::AlreadyExists, "already_exists", "AlreadyExists"},
    {FsErrorKind::NotADirectory, "not_a_directory", "NotADirectory"},
    {FsErrorKind::IsADirectory, "is_a_directory", "IsADirectory"},
    {FsErrorKind::DirNotEmpty, "dir_not_empty", "DirNotEmpty"},
    {FsErrorKind::Locked, "locked", "Locked"},
    {FsErrorKind::PermissionDenied, "permission_denied", "PermissionDenied"},
    {FsErrorKind::InvalidName, "invalid_name", "InvalidName"},
    {FsErrorKind::PathTooLong, "path_too_long", "PathTooLong"},
    {FsErrorKind::NoSpace, "no_space", "NoSpace"},
    {FsErrorKind::Symlink, "symlink", "Symlink"},
    {FsErrorKind::Other, "other", "Other"},
}};

const KindNames& names_of(FsErrorKind kind) {
  // A byte cast to the enum without a check, say 200, lies past the table and reads as Other
  // instead of indexing out of range.
  return kKindNames[static_cast<std::size_t>(kind) < kKindNames.size()
                        ? static_cast<std::size_t>(kind)
                        : static_cast<std::size_t>(FsErrorKind::Other)];
}

}  // namespace

std::string_view wire_name(FsErrorKind kind) { return names_of(kind).wire; }

// The match is exact, so case and spaces count, and a variant name such as "NotFound" gives
// nullopt.
std::optional<FsErrorKind> fs_error_kind_from_wire(std::string_view text) {
  for (const KindNames& n : kKindNames) {
    if (n.wire == text) return n.kind;
  }
  return std::nullopt;
}

std::string_view variant_name(FsErrorKind kind) { return names_of(kind).variant; }

void render_to(std::string& out, FsErrorKind kind) { out += variant_name(kind); }

void render_to(std::string& out, const FsError& error) {
  out += variant_name(error.kind);
  out += ": ";
  out += error.message;
}

FsErrorKind fs_error_kind_for_errno(int errnum) {
  switch (errnum) {
    case ENOENT:
      return FsErrorKind::NotFound;
    case EEXIST:
      return FsErrorKind::AlreadyExists;
    case ENOTDIR:
      return FsErrorKind::NotADirectory;
    case EISDIR:
      return FsErrorKind::IsADirectory;
    case ENOTEMPTY:
      return FsErrorKind::DirNotEmpty;
    case EBUSY:
    case ETXTBSY:
      return FsErrorKind::Locked;
    case EACCES:
    case EPERM:
    case EROFS:
      return FsErrorKind::PermissionDenied;
    case EILSEQ:
      return FsErrorKind::InvalidName;
    case ENAMETOOLONG:
      return FsErrorKind::PathTooLong;
    case ENOSPC:
    case EDQUOT:
      return FsErrorKind::NoSpace;
    default:
      return FsErrorKind::Other;
  }
}

std::string os_error_description(int errnum) {
  // strerrordesc_np ignores the locale, so a message reads the same on every machine.
  const char* text = strerrordesc_np(errnum);
  // strerrordesc_np returns null for a number it does not know; 99999 then reads "Unknown error
  // 99999 (os error 99999)".
  if (text == nullptr) return fmt::format("Unknown error {} (os error {})", errnum, errnum);
  return fmt::format("{} (os error {})", text, errnum);
}

FsError os_error(int errnum, std::string_view path) {
  return FsError{fmt::format("{}: {}", os_error_description(errnum), display_text(path)),
                 fs_error_kind_for_errno(errnum)};
}

}  // namespace platform
