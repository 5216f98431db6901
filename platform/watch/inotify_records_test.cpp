#include "platform/watch/inotify_records.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include "platform/watch/watch_test_support.h"

namespace platform {
namespace {
namespace watch_inotify_records_test {

using watch_test::inotify_bytes;
using watch_test::TestRecord;

TEST(InotifyRecords, DecodesEachRecordWithItsNameUpToItsPadding) {
  const std::string bytes = inotify_bytes({{1, IN_CREATE, 0, "a.txt", 16},
                                           {1, IN_MOVED_FROM | IN_ISDIR, 7, "cartella", 8},
                                           {2, IN_DELETE_SELF, 0, "", 0},
                                           {-1, IN_Q_OVERFLOW, 0, "", 0}});
  const auto records = decode_inotify_records(bytes);
  ASSERT_TRUE(records.has_value());
  const std::size_t header = sizeof(inotify_event);
  EXPECT_EQ(*records, (std::vector<InotifyRecord>{
                          {1, IN_CREATE, 0, "a.txt", 0},
                          {1, IN_MOVED_FROM | IN_ISDIR, 7, "cartella", header + 16},
                          {2, IN_DELETE_SELF, 0, "", 2 * header + 24},
                          {-1, IN_Q_OVERFLOW, 0, "", 3 * header + 24},
                      }));
  EXPECT_THAT(decode_inotify_records(""), ::testing::Optional(::testing::IsEmpty()));
}

TEST(InotifyRecords, ANameFillingItsWholeLengthEndsThere) {
  // No NUL inside the record: the name is all of its bytes, never the next record's.
  const std::string bytes =
      inotify_bytes({{1, IN_CREATE, 0, "abcdefgh", 8}, {1, IN_DELETE, 0, "b", 4}});
  const auto records = decode_inotify_records(bytes);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].name, "abcdefgh");
  EXPECT_EQ((*records)[1].name, "b");
}

TEST(InotifyRecords, BytesThatDoNotEndOnARecordAreRefused) {
  const std::string whole =
      inotify_bytes({{1, IN_CREATE, 0, "a.txt", 16}, {1, IN_DELETE, 0, "b", 16}});
  const std::size_t header = sizeof(inotify_event);
  // Every cut inside the second record: in its header, and in its name.
  for (std::size_t keep = header + 16 + 1; keep < whole.size(); ++keep) {
    EXPECT_EQ(decode_inotify_records(whole.substr(0, keep)), std::nullopt) << keep;
  }
  // A cut at the end of the first record leaves one whole record.
  EXPECT_EQ(decode_inotify_records(whole.substr(0, header + 16)).value().size(), 1u);
  // A length that no buffer can hold.
  EXPECT_EQ(decode_inotify_records(inotify_bytes({{1, IN_CREATE, 0, "", 0xFFFFFFFFu}}, 16)),
            std::nullopt);
}

}  // namespace watch_inotify_records_test
}  // namespace
}  // namespace platform
