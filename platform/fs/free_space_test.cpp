/*
 * Checks free_space against a direct statvfs call on a scratch directory and against a path that
 * does not exist, then drives available_bytes through a table of products up to the point of
 * saturation.
 */
#include "platform/fs/free_space.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"

namespace platform {
namespace {
namespace fs_free_space_test {

using std_fs::test::ScratchDir;
using ::testing_support::IsOk;

TEST(FreeSpace, ReadsTheBlocksLeftToTheUser) {
  ScratchDir dir;
  auto free = free_space(dir.path());
  ASSERT_THAT(free, IsOk());
  struct statvfs facts {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &facts), 0);
  // Other programs write meanwhile: the two readings agree within a generous margin.
  const std::uint64_t direct = std::uint64_t{facts.f_bavail} * facts.f_frsize;
  // 64 << 20 is 64 MiB. It is added to one side or the other rather than subtracted, since an
  // unsigned difference could wrap on a nearly full disk.
  const std::uint64_t margin = std::uint64_t{64} << 20;
  EXPECT_LE(*free, direct + margin);
  EXPECT_GE(*free + margin, direct);
}

TEST(FreeSpace, AMissingPathIsTheSystemsError) {
  ScratchDir dir;
  const std::string missing = dir.path() + "/nessuna/cartella";
  auto free = free_space(missing);
  ASSERT_FALSE(free.has_value());
  EXPECT_EQ(free.error().kind, FsErrorKind::NotFound);
  EXPECT_NE(free.error().message.find(missing), std::string::npos) << free.error().message;
}

// The boundary is kMax / 4096: that many blocks still multiply exactly, one more gives kMax. The
// row with size zero reaches the product without a division.
TEST(FreeSpace, TheProductSaturates) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t blocks, size, bytes;
  } cases[] = {
      {0, 4096, 0},
      {10, 0, 0},
      {3, 4096, 12288},
      {kMax / 4096, 4096, (kMax / 4096) * 4096},
      {kMax / 4096 + 1, 4096, kMax},
      {kMax, kMax, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(available_bytes(c.blocks, c.size), c.bytes) << c.blocks << " × " << c.size;
  }
}

}  // namespace fs_free_space_test
}  // namespace
}  // namespace platform
