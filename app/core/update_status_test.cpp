/*
 * Pins the exact JSON text of an update status, empty and filled, and the platform keys given for
 * each kind of packaging. The JSON is compared as one compact string, so a change in member order,
 * in a null or in an empty text fails the test even when the values are right. The platform key
 * test expects to run on Linux.
 */
#include "app/core/update_status.h"

#include <string>

#include <gtest/gtest.h>

#include "app/core/platform_keys.h"
#include "protocol/compact_json.h"

namespace app::updates {
namespace {
namespace core_update_status_test {

TEST(UpdateStatus, WritesItsMembersInOrder) {
  EXPECT_EQ(protocol::compact_json(view::write_update_status(UpdateStatus{})),
            R"({"enabled":false,"checking":false,"last_check":null,"result":"","version":null,)"
            R"("notes":{},"channel":"","manual":false})");
  // Built whole: g++ 12 at -O1 warns of an uninitialised read when an optional text is assigned.
  const UpdateStatus found{.enabled = true,
                           .checking = true,
                           .last_check = 1798761600123,
                           .result = UpdateResult::Available,
                           .version = std::string("1.8.0-beta.1"),
                           .notes = {{"it", "Correzioni"}, {"en", "Fixes"}},
                           .channel = UpdateChannel::Beta,
                           .manual = false};
  // The notes are given as it, en but come out as en, it: the map sorts them by language, while
  // the status members keep the order they are written in.
  EXPECT_EQ(protocol::compact_json(view::write_update_status(found)),
            R"({"enabled":true,"checking":true,"last_check":1798761600123,"result":"available",)"
            R"("version":"1.8.0-beta.1","notes":{"en":"Fixes","it":"Correzioni"},)"
            R"("channel":"beta","manual":false})");
}

TEST(PlatformKeys, AnAppImageLooksUpItsOwnKeyFirst) {
  const std::string key = platform_key();
  ASSERT_TRUE(key.starts_with("linux-")) << key;
  EXPECT_GT(key.size(), std::string("linux-").size());
  // The order is part of the result: the AppImage's own key, then the plain one.
  EXPECT_EQ(platform_keys(Packaging::AppImage), (std::vector<std::string>{key + "-appimage", key}));
  for (const Packaging other : {Packaging::Deb, Packaging::Rpm, Packaging::Unknown}) {
    EXPECT_EQ(platform_keys(other), std::vector<std::string>{key});
  }
}

}  // namespace core_update_status_test
}  // namespace
}  // namespace app::updates
