/*
 * Checks the layout's file from three sides: what loading falls back to, which texts the reader
 * accepts, and the exact bytes that saving produces. The texts go straight to from_json where the
 * verdict itself matters, because load turns a rejected text into the defaults.
 */
#include "service/state/plesk_layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"

namespace service::state {
namespace {
namespace state_plesk_layout_test {

using platform::std_fs::test::ScratchDir;
using testing_support::IsOk;

TEST(PleskLayout, MissingOrBrokenFileGivesTheDefaults) {
  ScratchDir dir;
  const PleskLayout missing = PleskLayout::load(dir.path());
  EXPECT_EQ(missing, PleskLayout{});
  EXPECT_EQ(missing.folder_name, std::nullopt);
  EXPECT_FALSE(missing.deselected || missing.created || missing.ask_continue ||
               missing.ask_notified);
  EXPECT_EQ(missing.version, 0u);

  dir.write("backup-plesk.json", R"({"version":1})");
  PleskLayout one;
  one.version = 1;
  EXPECT_EQ(PleskLayout::load(dir.path()), one);
  // One member of the wrong type discards the whole file: the valid version 1 is lost as well, and
  // the result has version 0.
  dir.write("backup-plesk.json", R"({"version":1,"deselected":"yes"})");
  EXPECT_EQ(PleskLayout::load(dir.path()), PleskLayout{});
}

TEST(PleskLayout, ReadingRules) {
  struct Case {
    std::string text;
    bool usable;
  };
  // The version must fit 32 unsigned bits: 4294967295 is the largest, and one more is refused, not
  // wrapped. 1.0 is refused although it is whole. Null suits the optional members but not the
  // defaulted ones. Unknown members are skipped, while a repeated member or text after the object
  // is an error.
  const std::vector<Case> cases = {
      {R"({"version":4294967295})", true},
      {R"({"version":1.0})", false},
      {R"({"version":-1})", false},
      {R"({"version":4294967296})", false},
      {R"({"version":null})", false},
      {R"({"folder_id":null,"folder_name":null,"unknown":{"a":[]}})", true},
      {R"({"folder_id":"../x"})", true},  // an id, not a folder
      {R"({"created":true,"created":true})", false},
      {R"({"version":1} [])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PleskLayout::from_json(c.text).has_value(), c.usable) << c.text;
  }
  // Every folder member is one path component.
  for (const char* member :
       {"folder_name", "aside_name", "pending_removal", "archive_name", "pending_archive"}) {
    // The doubled backslash leaves the escape for the JSON reader to turn into a NUL; a raw NUL
    // would end the C string early.
    for (const char* bad : {"", ".", "..", "a/b", "a\\u0000b"}) {
      const std::string text = std::string(R"({")") + member + R"(":")" + bad + R"("})";
      EXPECT_FALSE(PleskLayout::from_json(text).has_value()) << text;
    }
    const std::string good = std::string(R"({")") + member + R"(":"Backup Plesk"})";
    EXPECT_THAT(PleskLayout::from_json(good), IsOk()) << good;
  }
}

TEST(PleskLayout, SavesEveryMemberInItsOrder) {
  ScratchDir dir;
  PleskLayout layout;
  layout.folder_name = "Backup Plesk";
  layout.folder_id = "77";
  layout.created = true;
  layout.version = 1;
  layout.archive_name = "Non pi\xC3\xB9 sincronizzati";
  ASSERT_THAT(PleskLayout::save(layout, dir.path()), IsOk());
  // Compared byte by byte: two-space indent, nulls written out, the accented letter as plain UTF-8
  // and no newline at the end.
  EXPECT_EQ(dir.read("backup-plesk.json"),
            "{\n  \"folder_name\": \"Backup Plesk\",\n  \"aside_name\": null,\n"
            "  \"deselected\": false,\n  \"folder_id\": \"77\",\n  \"created\": true,\n"
            "  \"pending_removal\": null,\n  \"version\": 1,\n  \"ask_continue\": false,\n"
            "  \"ask_notified\": false,\n  \"archive_name\": \"Non pi\xC3\xB9 sincronizzati\",\n"
            "  \"pending_archive\": null\n}");
  EXPECT_EQ(PleskLayout::load(dir.path()), layout);
}

}  // namespace state_plesk_layout_test
}  // namespace
}  // namespace service::state
