#include "app/commands/settings_commands.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/bridge/app_state.h"
#include "app/settings/settings.h"
#include "testing/expected_matchers.h"
#include "testing/scratch_app.h"

namespace app::commands {
namespace {
namespace commands_settings_commands_test {

void store(const App& app, std::optional<std::string> server, std::optional<std::string> email) {
  ASSERT_THAT(Settings::update(app,
                               [&](Settings& s) {
                                 s.server_url = server;
                                 s.email = email;
                               }),
              testing_support::IsOk());
}

void set_pending(const App& app, std::optional<PendingAccount> pending) {
  app.state().pending_account.with([&](std::optional<PendingAccount>& slot) { slot = pending; });
}

TEST(KeychainAccount, TheStoredAccountWinsOverAPendingOne) {
  test::ScratchApp scratch;
  store(scratch.app, "https://a.example", "me@a.example");
  set_pending(scratch.app, PendingAccount{"https://b.example", "other@b.example"});
  EXPECT_EQ(keychain_account(scratch.app), (PendingAccount{"https://a.example", "me@a.example"}));
}

TEST(KeychainAccount, AHalfStoredAccountGivesThePendingOne) {
  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> email;
  };
  for (const Case& c : {Case{"https://a.example", std::nullopt}, Case{std::nullopt, "me@a.example"},
                        Case{std::nullopt, std::nullopt}}) {
    test::ScratchApp scratch;
    store(scratch.app, c.server, c.email);
    EXPECT_EQ(keychain_account(scratch.app), std::nullopt);
    set_pending(scratch.app, PendingAccount{"https://b.example", "other@b.example"});
    EXPECT_EQ(keychain_account(scratch.app),
              (PendingAccount{"https://b.example", "other@b.example"}));
  }
}

TEST(KeychainAccount, EmptyStoredTextsStillCountAsStored) {
  test::ScratchApp scratch;
  store(scratch.app, "", "");
  set_pending(scratch.app, PendingAccount{"https://b.example", "other@b.example"});
  EXPECT_EQ(keychain_account(scratch.app), (PendingAccount{"", ""}));
}

}  // namespace commands_settings_commands_test
}  // namespace
}  // namespace app::commands
