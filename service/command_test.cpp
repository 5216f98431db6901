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

// Every case renders under its own name, in the order of the cases; data in braces with the
// member names, texts quoted and escaped as elsewhere in the log.
TEST(CommandDebugText, NamesTheCaseAndItsData) {
  using C = CommandCases;
  struct Case {
    Command command;
    std::string expected;
  };
  const Case cases[] = {
      {C::SyncNow{}, "SyncNow"},
      {C::Pause{}, "Pause"},
      {C::Resume{}, "Resume"},
      {C::ResolveMassChange{"mc-1", true}, "ResolveMassChange { id: \"mc-1\", accept: true }"},
      {C::RetryUploads{}, "RetryUploads"},
      {C::RetryFailedItems{}, "RetryFailedItems"},
      {C::SetSelection{{"Foto", "a\"b"}, {{"w2", false}, {"w1", true}}},
       "SetSelection { online_only: [\"Foto\", \"a\\\"b\"], workspaces: {\"w1\": true, "
       "\"w2\": false} }"},
      {C::SetSelection{}, "SetSelection { online_only: [], workspaces: {} }"},
      {C::SetWorkspaceSelected{"w1", false},
       "SetWorkspaceSelected { id: \"w1\", selected: false }"},
      {C::SetShareSelected{"s1", true}, "SetShareSelected { id: \"s1\", selected: true }"},
      {C::SetPleskBackupSelected{true}, "SetPleskBackupSelected { selected: true }"},
      {C::PleskBackupChoice{false}, "PleskBackupChoice { keep: false }"},
      {C::LegalPageOpened{}, "LegalPageOpened"},
      {C::SetProtection{{5, true, {"*.tmp"}}},
       "SetProtection { protection: ProtectionSettings { delete_threshold: 5, confirm_deletes: "
       "true, exclusions: [\"*.tmp\"] } }"},
      {C::ResolveUploadGuard{true}, "ResolveUploadGuard { resume: true }"},
      {C::Shutdown{}, "Shutdown"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.command.debug_text(), c.expected) << c.command.name();
}

}  // namespace command_test
}  // namespace
}  // namespace service
