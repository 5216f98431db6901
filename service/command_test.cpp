#include "service/command.h"

#include <string>

#include <gtest/gtest.h>

namespace service {
namespace {
namespace command_test {

// Log lines name the settings' type and its three members in order, the patterns quoted as the
// rest of the log quotes texts.
TEST(ProtectionSettingsText, NamesTheTypeAndTheThreeMembersInOrder) {
  struct Case {
    ProtectionSettings settings;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "ProtectionSettings { delete_threshold: 0, confirm_deletes: false, exclusions: [] }"},
      {{50, true, {"*.tmp", "a \"b\"\n"}},
       "ProtectionSettings { delete_threshold: 50, confirm_deletes: true, "
       "exclusions: [\"*.tmp\", \"a \\\"b\\\"\\n\"] }"},
      {{18446744073709551615u, false, {"~$*"}},
       "ProtectionSettings { delete_threshold: 18446744073709551615, confirm_deletes: false, "
       "exclusions: [\"~$*\"] }"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::render::to_text(c.settings), c.expected);
}

}  // namespace command_test
}  // namespace
}  // namespace service
