/*
 * Checks that different spellings of one folder give one canonical path, and that names which are
 * no folder give the matching errno. A second test works on an open descriptor and renames the
 * folder beneath it.
 */
#include "platform/fs/canonical_path.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"

namespace platform::std_fs {
namespace {
namespace fs_canonical_path_test {

using test::ScratchDir;

TEST(CanonicalFolder, ResolvesLinksAndRefusesWhatIsNoFolder) {
  ScratchDir dir;
  dir.mkdir("real/inner");
  dir.symlink("linked", dir / "real");
  dir.write("file", "x");
  dir.fifo("pipe");
  dir.symlink("dangling", dir / "nowhere");
  // The reference for the spellings below. They are compared with this result, not with the
  // scratch path, which may itself run through links.
  auto real = canonical_folder(dir / "real/inner");
  ASSERT_TRUE(real.has_value());
  EXPECT_TRUE(real->starts_with("/"));
  EXPECT_EQ(canonical_folder(dir / "linked/inner"), real);
  EXPECT_EQ(canonical_folder(dir / "linked//./inner/"), real);
  EXPECT_EQ(canonical_folder(dir / "real/inner/../inner"), real);
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {dir / "missing", ENOENT}, {dir / "dangling", ENOENT}, {"", ENOENT},
      {dir / "file", ENOTDIR},   {dir / "pipe", ENOTDIR},  // never opened for reading: no hang
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_folder(c.path), std::unexpected(c.err)) << c.path;
  }
}

TEST(PathOf, FollowsAFolderThatMoves) {
  ScratchDir dir;
  dir.mkdir("before");
  const UniqueFd fd(::open((dir / "before").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::rename((dir / "before").c_str(), (dir / "after").c_str()), 0);
  // The descriptor was opened under the old name, yet the kernel reports the folder's present one.
  EXPECT_EQ(path_of(fd.get()), canonical_folder(dir / "after"));
  // There is no /proc/self/fd/-1, so the error is readlink's ENOENT, not EBADF.
  EXPECT_EQ(path_of(-1), std::unexpected(ENOENT));
}

}  // namespace fs_canonical_path_test
}  // namespace
}  // namespace platform::std_fs
