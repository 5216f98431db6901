/*
 * Checks how an account's features and modules lists, together with the server's own features,
 * switch trash, shared, workspaces and the backup module on or off. Most tests walk a table: each
 * row is turned into an `AccountStatus` and, where the server has a say, an optional `ServerInfo`
 * handed over as a pointer, and one answer is compared with the expected one. The rows keep an
 * absent list, an empty list and a list without the name apart, since the answers differ between
 * them.
 */
#include "protocol/account_status.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/server_info.h"

namespace protocol {
namespace {
namespace account_status_test {

using Names = std::vector<std::string>;

// Leaving out `modules` means no modules list at all, which is not the same as passing `Names{}`,
// a list that names nothing.
AccountStatus account(Names features, std::optional<Names> modules = std::nullopt) {
  AccountStatus status;
  status.features = std::move(features);
  status.modules = std::move(modules);
  return status;
}

// A server description with these features, or none at all.
std::optional<ServerInfo> server(std::optional<Names> features) {
  // No list gives no server at all, while an empty list gives a server that offers nothing.
  if (!features) return std::nullopt;
  ServerInfo info;
  info.features = std::move(*features);
  return info;
}

// The pointer reaches into the optional it is given, so that optional must outlive its use; the
// tests hold it in a local for this.
const ServerInfo* given(const std::optional<ServerInfo>& info) { return info ? &*info : nullptr; }

const std::optional<Names> kNoServer = std::nullopt;

// An empty features list leaves trash on; a list with entries must hold the exact text, so "Trash"
// and " trash" both count as leaving it out.
TEST(AccountFeatures, TrashIsOnUnlessAFeaturesListLeavesItOut) {
  struct Case {
    Names features;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"trash"}, true},
      {{"workspaces", "trash"}, true},
      {{"workspaces"}, false},
      {{"Trash"}, false},
      {{" trash"}, false},
  };
  for (const Case& c : cases) {
    // The expectation reads the same for each row, so the trace is what tells which row failed.
    SCOPED_TRACE(::testing::PrintToString(c.features));
    EXPECT_EQ(account(c.features).trash_enabled(), c.expected);
  }
}

// Both sides must agree: {"trash"} against a server with "shared" is off because the account's
// list omits it, while an empty list leaves the choice to the server.
TEST(AccountFeatures, SharedNeedsTheServerAndNoFeaturesListLeavingItOut) {
  struct Case {
    Names features;
    std::optional<Names> server_features;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, kNoServer, false},
      {{}, Names{}, false},
      {{}, Names{"shared"}, true},
      {{"shared"}, Names{"shared"}, true},
      {{"trash", "shared"}, Names{"workspaces", "shared"}, true},
      {{"shared"}, kNoServer, false},
      {{"shared"}, Names{"workspaces"}, false},
      {{"trash"}, Names{"shared"}, false},
      {{"Shared"}, Names{"shared"}, false},
      {{}, Names{"Shared"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.features) + " server " +
                 ::testing::PrintToString(c.server_features));
    const std::optional<ServerInfo> info = server(c.server_features);
    EXPECT_EQ(account(c.features).shared_enabled(given(info)), c.expected);
  }
}

TEST(AccountFeatures, WorkspacesFollowTheFeaturesListElseTheServer) {
  struct Case {
    Names features;
    std::optional<Names> server_features;
    bool expected;
  };
  const std::vector<Case> cases = {
      // An empty features list: the server decides, and without it nothing is on.
      {{}, kNoServer, false},
      {{}, Names{}, false},
      {{}, Names{"workspaces"}, true},
      {{}, Names{"shared"}, false},
      // A features list decides alone, whatever the server says.
      {{"workspaces"}, kNoServer, true},
      {{"workspaces"}, Names{}, true},
      {{"trash"}, Names{"workspaces"}, false},
      {{"Workspaces"}, Names{"workspaces"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.features) + " server " +
                 ::testing::PrintToString(c.server_features));
    const std::optional<ServerInfo> info = server(c.server_features);
    EXPECT_EQ(account(c.features).workspaces_enabled(given(info)), c.expected);
  }
}

// One server, two accounts: the single entry "trash" makes the list non-empty, so it decides alone
// and workspaces go from on to off.
TEST(AccountFeatures, TrashAndWorkspacesOnAnOlderAndANewerServer) {
  const std::optional<ServerInfo> info = server(Names{"workspaces"});
  const AccountStatus older = account({});
  EXPECT_TRUE(older.workspaces_enabled(given(info)));
  EXPECT_TRUE(older.trash_enabled());
  const AccountStatus newer = account({"trash"});
  EXPECT_FALSE(newer.workspaces_enabled(given(info)));
  EXPECT_TRUE(newer.trash_enabled());
}

// An absent modules list does not restrict, but an empty one turns the module off; the modules
// list alone never turns it on.
TEST(AccountFeatures, PleskBackupNeedsTheFeatureAndNoModulesListLeavingItOut) {
  struct Case {
    Names features;
    std::optional<Names> modules;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"plesk_backup"}, std::nullopt, true},
      {{"plesk_backup"}, Names{}, false},
      {{"plesk_backup"}, Names{"plesk_backup"}, true},
      {{"plesk_backup"}, Names{"restore_point"}, false},
      {{}, std::nullopt, false},
      {{}, Names{"plesk_backup"}, false},
      {{"trash"}, Names{"plesk_backup"}, false},
      {{"Plesk_backup"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.features) + " modules " +
                 ::testing::PrintToString(c.modules));
    EXPECT_EQ(account(c.features, c.modules).plesk_backup_enabled(), c.expected);
  }
}

// The answer has three states: none without a list, otherwise whether the exact name is in it, so
// a trailing blank gives false.
TEST(AccountFeatures, ListsModuleIsUnknownWithoutAModulesList) {
  struct Case {
    std::optional<Names> modules;
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},    {Names{}, false},
      {Names{"restore_point"}, true},  {Names{"plesk_backup", "restore_point"}, true},
      {Names{"Restore_point"}, false}, {Names{"restore_point "}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.modules));
    EXPECT_EQ(account({}, c.modules).lists_module(account_feature::kRestorePointModule),
              c.expected);
  }
}

}  // namespace account_status_test
}  // namespace
}  // namespace protocol
