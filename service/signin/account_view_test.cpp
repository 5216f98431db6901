/*
 * Checks which parts of an account record reach the view as they are, which are trimmed and which
 * are left out, and when two lists of groups count as equal. The table tests change one part of a
 * common base record, convert it and compare the result with the expected value.
 */
#include "service/signin/account_view.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace service {
namespace {
namespace signin_account_view_test {

using protocol::AccountGroup;
using protocol::WorkspaceRole;

// An account record as a test builds it, not necessarily as the decoder would.
protocol::AccountStatus account() {
  // The blanks around the display name are deliberate: they let a test tell a text passed on as it
  // is from a trimmed one. `unlimited` keeps its default, and the first test needs that to be
  // false to see the total.
  protocol::AccountStatus status;
  status.email = "anna@example.test";
  status.display_name = " Anna Rossi ";
  status.tenant = {"42", "Studio Rossi"};
  status.sync_enabled = true;
  status.quota.used = 1'500;
  status.quota.total = 10'000;
  status.quota.files = 12;
  status.features = {"trash", "shared"};
  status.root_id = "root-7";
  return status;
}

TEST(AccountView, CarriesTheRecordsMembers) {
  const AccountView view = account_view(account());
  EXPECT_EQ(view.email, "anna@example.test");
  // Only the organization and the groups' texts are trimmed; the display name keeps its blanks.
  EXPECT_EQ(view.display_name, " Anna Rossi ");
  EXPECT_EQ(view.tenant_name, "Studio Rossi");
  EXPECT_TRUE(view.sync_enabled);
  EXPECT_EQ(view.quota_used, 1'500u);
  EXPECT_EQ(view.quota_total, 10'000u);
  // `account()` builds an equal record on each call, so a fresh one can stand for the one the view
  // took over.
  EXPECT_EQ(view.quota, account().quota);
  EXPECT_EQ(view.features, (std::vector<std::string>{"trash", "shared"}));

  protocol::AccountStatus without_tenant = account();
  // The view's tenant name is a plain string, so a record that names no tenant shows as empty
  // text, not as an absent value.
  without_tenant.tenant = protocol::default_zero_text();
  EXPECT_EQ(account_view(std::move(without_tenant)).tenant_name, "");
}

TEST(AccountView, AnUnlimitedQuotaHasNoTotalWhateverTheServerSent) {
  struct Case {
    std::optional<std::uint64_t> total;
    bool unlimited;
    std::optional<std::uint64_t> view_total;
  };
  // The rows pair a sent and a missing total with both values of `unlimited`. Only the first,
  // 10'000 on a limited quota, gives a total; the third sends the same 10'000 and must lose it.
  const Case cases[] = {
      {10'000, false, 10'000},
      {std::nullopt, false, std::nullopt},
      {10'000, true, std::nullopt},
      {std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    protocol::AccountStatus status = account();
    status.quota.total = c.total;
    status.quota.unlimited = c.unlimited;
    // Copied now because the record is moved into the view on the next line.
    const protocol::Quota sent = status.quota;
    const AccountView view = account_view(std::move(status));
    EXPECT_EQ(view.quota_total, c.view_total) << "unlimited " << c.unlimited;
    // The detailed record goes on as it came, total included.
    EXPECT_EQ(view.quota, sent);
  }
}

TEST(AccountView, TheOrganizationIsTrimmedAndABlankOneIsAbsent) {
  struct Case {
    std::optional<std::string> sent;
    std::optional<std::string> shown;
  };
  // The third row has a no-break space in front, an em space behind and an ideographic space
  // between the words. The outer two go and the inner one stays, so trimming covers Unicode white
  // space but touches only the ends. Blank, empty and missing texts all end up absent.
  const Case cases[] = {
      {"Studio Rossi", "Studio Rossi"},
      {"  Studio Rossi\t", "Studio Rossi"},
      {"\u00a0Studio\u3000Rossi\u2003", "Studio\u3000Rossi"},
      {" \t\n", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    protocol::AccountStatus status = account();
    status.organization = c.sent;
    EXPECT_EQ(account_view(std::move(status)).organization, c.shown) << c.sent.value_or("(none)");
  }
}

TEST(GroupViews, NamesAndLabelsAreCleanedAndTheOrderKept) {
  // Six groups go in and four come out. "g2" is dropped for its blank name although its label is
  // good, and "g4" for its empty one; "g3" stays and loses only its blank label. The id " g6 "
  // keeps its blanks, since ids are not trimmed, and "Zeta" stays ahead of "Alfa", so nothing
  // sorts by name.
  const std::vector<AccountGroup> sent = {
      {"g1", "  Team A ", WorkspaceRole::Admin, " Capo "},
      {"g2", " \u00a0\t", WorkspaceRole::Editor, "Redattore"},
      {"g3", "Ufficio", std::nullopt, "   "},
      {"g4", "", std::nullopt, std::nullopt},
      {"g5", "\u3000Zeta", WorkspaceRole::Unknown, std::nullopt},
      {" g6 ", "Alfa", WorkspaceRole::Contributor, "Autore"},
  };
  const std::vector<GroupView> expected = {
      {"g1", "Team A", WorkspaceRole::Admin, "Capo"},
      {"g3", "Ufficio", std::nullopt, std::nullopt},
      {"g5", "Zeta", WorkspaceRole::Unknown, std::nullopt},
      {" g6 ", "Alfa", WorkspaceRole::Contributor, "Autore"},
  };
  EXPECT_EQ(group_views_from(sent), expected);

  // The same list sent through `account_view` must give the same groups as the direct call.
  protocol::AccountStatus status = account();
  status.groups = sent;
  EXPECT_EQ(account_view(std::move(status)).groups, expected);
  // A clean list comes back unchanged.
  std::vector<AccountGroup> clean;
  // The expected views are turned back into server groups, so the second pass starts from texts
  // that are already trimmed.
  for (const GroupView& view : expected) {
    clean.push_back({view.id, view.name, view.role, view.role_label});
  }
  EXPECT_EQ(group_views_from(clean), expected);
}

TEST(GroupViews, SliceEqualityNeedsTheSameGroupsInTheSameOrder) {
  const GroupView a{"g1", "Team A", WorkspaceRole::Admin, "Capo"};
  const GroupView b{"g2", "Team B", std::nullopt, std::nullopt};
  // Gives a copy of `a` with one change applied, so each row that uses it differs from `a` in a
  // single member.
  const auto changed = [&](auto change) {
    GroupView copy = a;
    change(copy);
    return copy;
  };
  struct Case {
    std::string label;
    std::vector<GroupView> left;
    std::vector<GroupView> right;
    bool equal;
  };
  // The "one more" and "one less" rows share their first group, so a comparison that stopped at
  // the shorter list would fail them. "another label" differs only in case, "Capo" against "capo",
  // and must still count as a change.
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"the same", {a, b}, {a, b}, true},
      {"reordered", {a, b}, {b, a}, false},
      {"one more", {a}, {a, b}, false},
      {"one less", {a, b}, {a}, false},
      {"another id", {a}, {changed([](GroupView& g) { g.id = "g9"; })}, false},
      {"another name", {a}, {changed([](GroupView& g) { g.name = "Team Z"; })}, false},
      {"another role", {a}, {changed([](GroupView& g) { g.role = WorkspaceRole::Editor; })}, false},
      {"role dropped", {a}, {changed([](GroupView& g) { g.role.reset(); })}, false},
      {"another label", {a}, {changed([](GroupView& g) { g.role_label = "capo"; })}, false},
      {"label dropped", {a}, {changed([](GroupView& g) { g.role_label.reset(); })}, false},
      {"both without role and label", {b}, {b}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupView::slice_eq(c.left, c.right), c.equal) << c.label;
    // Equality must not depend on which list comes first.
    EXPECT_EQ(GroupView::slice_eq(c.right, c.left), c.equal) << c.label << ", swapped";
  }
}

}  // namespace signin_account_view_test
}  // namespace
}  // namespace service
