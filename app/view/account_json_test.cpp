/*
 * Compares the account and quota writers with complete JSON texts, so a renamed, missing or extra
 * member shows up. One test covers an account with almost nothing set and one with everything set,
 * the other the names of the quota scopes.
 */
#include "app/view/account_json.h"

#include <gtest/gtest.h>

#include "app/view/command_answers.h"
#include "testing/golden_json.h"

namespace app::view {
namespace {
namespace view_account_json_test {

using protocol::QuotaScope;
using protocol::WorkspaceRole;
using ::test_support::expect_golden;
using ::test_support::expect_golden_text;

TEST(AccountJson, GoldenAccounts) {
  service::AccountView bare;
  bare.email = "anna@example.com";
  bare.display_name = "Anna";
  bare.tenant_name = "";
  bare.quota_used = 0;
  const char* bare_golden =
      R"({"email":"anna@example.com","display_name":"Anna","tenant_name":"","sync_enabled":false,"quota_used":0,"quota_total":null,"organization":null,"groups":[],"quota":{"used":0,"total":null,"scope":null,"files":null,"versions":null,"trash":null,"unlimited":false,"configured":null},"features":[]})";
  expect_golden(write_account(bare), bare_golden, "no organisation, no total, no groups");
  // The text answer of the sign-in commands must match the same golden as the object from
  // write_account.
  expect_golden_text(write_account_json(bare), bare_golden, "the account answer");

  service::AccountView full;
  full.email = "marco@studio.example";
  // The quotes in the name must come out escaped; the golden is a raw string, so its backslashes
  // are part of the JSON.
  full.display_name = "Marco \"M\" Rossi";
  full.tenant_name = "Studio Rossi";
  full.sync_enabled = true;
  full.quota_used = 1073741824;
  // 10 GiB, above what 32 bits can hold, so a narrowed total would show.
  full.quota_total = 10737418240;
  full.organization = "Studio Rossi S.r.l.";
  // An unknown role and an absent one differ: the first is written as "unknown", the second as
  // null.
  full.groups = {{"g1", "Soci", WorkspaceRole::Admin, "Amministratore"},
                 {"g2", "Ospiti", WorkspaceRole::Unknown, std::nullopt},
                 {"g3", "Tutti", std::nullopt, std::nullopt}};
  // Filled by position: used, total, scope, files, versions, trash, unlimited, configured.
  full.quota = {1073741824, 10737418240, QuotaScope::Organization, 120, 30, 5, false, true};
  full.features = {"shared", "workspaces"};
  expect_golden(
      write_account(full),
      R"({"email":"marco@studio.example","display_name":"Marco \"M\" Rossi","tenant_name":"Studio Rossi","sync_enabled":true,"quota_used":1073741824,"quota_total":10737418240,"organization":"Studio Rossi S.r.l.","groups":[{"id":"g1","name":"Soci","role":"admin","role_label":"Amministratore"},{"id":"g2","name":"Ospiti","role":"unknown","role_label":null},{"id":"g3","name":"Tutti","role":null,"role_label":null}],"quota":{"used":1073741824,"total":10737418240,"scope":"organization","files":120,"versions":30,"trash":5,"unlimited":false,"configured":true},"features":["shared","workspaces"]})",
      "every member set");
}

TEST(AccountJson, QuotaScopesIncludingTheCatchAll) {
  const std::pair<QuotaScope, const char*> cases[] = {
      {QuotaScope::User, "user"},
      {QuotaScope::Organization, "organization"},
      {QuotaScope::None, "none"},
      {QuotaScope::match_name("team"), "unknown"},
  };
  for (const auto& [scope, name] : cases) {
    protocol::Quota quota;
    quota.scope = scope;
    // Both flags are the reverse of those in the full account above, so a writer that swapped or
    // fixed them would fail one of the two tests.
    quota.unlimited = true;
    quota.configured = false;
    expect_golden(
        write_quota(quota),
        std::string(R"({"used":0,"total":null,"scope":")") + name +
            R"(","files":null,"versions":null,"trash":null,"unlimited":true,"configured":false})",
        name);
  }
}

}  // namespace view_account_json_test
}  // namespace
}  // namespace app::view
