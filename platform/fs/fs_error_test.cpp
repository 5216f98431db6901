/*
 * Pins the names, byte values, errno mapping and message texts of the file-system errors. The
 * expected values are written out as literals, so a changed name or number shows up here as a
 * failure instead of passing unnoticed into stored data. The last test covers the rendering of
 * FsMeta, which is a record and not an error.
 */
#include "platform/fs/fs_error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "platform/text/render.h"

namespace platform {
namespace {
namespace fs_fs_error_test {

TEST(FsErrorKind, OneTableOfNamesServesBothWays) {
  const struct {
    FsErrorKind kind;
    int byte;
    const char* wire;
    const char* variant;
  } cases[] = {
      {FsErrorKind::NotFound, 0, "not_found", "NotFound"},
      {FsErrorKind::AlreadyExists, 1, "already_exists", "AlreadyExists"},
      {FsErrorKind::NotADirectory, 2, "not_a_directory", "NotADirectory"},
      {FsErrorKind::IsADirectory, 3, "is_a_directory", "IsADirectory"},
      {FsErrorKind::DirNotEmpty, 4, "dir_not_empty", "DirNotEmpty"},
      {FsErrorKind::Locked, 5, "locked", "Locked"},
      {FsErrorKind::PermissionDenied, 6, "permission_denied", "PermissionDenied"},
      {FsErrorKind::InvalidName, 7, "invalid_name", "InvalidName"},
      {FsErrorKind::PathTooLong, 8, "path_too_long", "PathTooLong"},
      {FsErrorKind::NoSpace, 9, "no_space", "NoSpace"},
      {FsErrorKind::Symlink, 10, "symlink", "Symlink"},
      {FsErrorKind::Other, 11, "other", "Other"},
  };
  // Ties the row count to the constant: once kFsErrorKindCount is raised for a new kind, this does
  // not compile until the kind has a row.
  static_assert(std::size(cases) == kFsErrorKindCount);
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.byte);
    EXPECT_EQ(wire_name(c.kind), c.wire);
    EXPECT_EQ(fs_error_kind_from_wire(c.wire), c.kind);
    EXPECT_EQ(variant_name(c.kind), c.variant);
    // Rendering a bare kind gives the variant name, not the wire name.
    EXPECT_EQ(render::to_text(c.kind), c.variant);
  }
  // Four of these are near misses of "not_found": the variant spelling, a space for the
  // underscore, a capital and a trailing space. The lookup compares whole strings, so they give
  // nullopt.
  for (const char* unknown : {"", "NotFound", "not found", "Not_found", "not_found "}) {
    EXPECT_FALSE(fs_error_kind_from_wire(unknown).has_value()) << unknown;
  }
}

TEST(FsError, RendersAsKindThenMessage) {
  EXPECT_EQ(render::to_text(FsError{"non trovato: /a/b.txt", FsErrorKind::NotFound}),
            "NotFound: non trovato: /a/b.txt");
  EXPECT_EQ(render::to_text(FsError{"", FsErrorKind::NoSpace}), "NoSpace: ");
}

// The rows from ELOOP on have no case of their own and fall to the default. The two plain numbers
// show that even 0, which is no error, and a number without a meaning give Other.
TEST(FsError, ErrnoValuesMapToKinds) {
  const struct {
    int err;
    FsErrorKind kind;
  } cases[] = {
      {ENOENT, FsErrorKind::NotFound},
      {EEXIST, FsErrorKind::AlreadyExists},
      {ENOTDIR, FsErrorKind::NotADirectory},
      {EISDIR, FsErrorKind::IsADirectory},
      {ENOTEMPTY, FsErrorKind::DirNotEmpty},
      {EBUSY, FsErrorKind::Locked},
      {ETXTBSY, FsErrorKind::Locked},
      {EACCES, FsErrorKind::PermissionDenied},
      {EPERM, FsErrorKind::PermissionDenied},
      {EROFS, FsErrorKind::PermissionDenied},
      {EILSEQ, FsErrorKind::InvalidName},
      {ENAMETOOLONG, FsErrorKind::PathTooLong},
      {ENOSPC, FsErrorKind::NoSpace},
      {EDQUOT, FsErrorKind::NoSpace},
      {ELOOP, FsErrorKind::Other},
      {EXDEV, FsErrorKind::Other},
      {EIO, FsErrorKind::Other},
      {EINVAL, FsErrorKind::Other},
      {0, FsErrorKind::Other},
      {99999, FsErrorKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(fs_error_kind_for_errno(c.err), c.kind) << c.err;
}

TEST(FsError, OsErrorsNameTheFailureAndThePath) {
  // The numbers 2, 13 and 28 are the Linux values of ENOENT, EACCES and ENOSPC, and the texts are
  // the C library's own, so the expectations hold for that platform.
  EXPECT_EQ(os_error_description(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_description(99999), "Unknown error 99999 (os error 99999)");
  EXPECT_EQ(os_error(EACCES, "/home/anna/è.txt"),
            (FsError{"Permission denied (os error 13): /home/anna/è.txt",
                     FsErrorKind::PermissionDenied}));
  // A path that is not UTF-8 is shown so that the message is.
  EXPECT_EQ(os_error(ENOSPC, "/mnt/\xff").message,
            "No space left on device (os error 28): /mnt/\uFFFD");
}

TEST(FsMeta, RendersAsARecord) {
  // mtime_ns is signed: -5 must keep its sign, and the next record uses the largest signed 64-bit
  // value.
  EXPECT_EQ(render::to_text(FsMeta{FsEntryKind::File, 3, -5, 7, true}),
            "FsMeta { kind: File, size: 3, mtime_ns: -5, file_id: 7, readonly: true }");
  EXPECT_EQ(render::to_text(FsMeta{FsEntryKind::Dir, 0, 9223372036854775807, 0, false}),
            "FsMeta { kind: Dir, size: 0, mtime_ns: 9223372036854775807, file_id: 0, "
            "readonly: false }");
  EXPECT_EQ(render::to_text(std::optional<FsMeta>{}), "None");
}

}  // namespace fs_fs_error_test
}  // namespace
}  // namespace platform
