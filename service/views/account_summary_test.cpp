/*
 * Builds small account records, runs them through account_summary_view and compares the members of
 * the view that comes back; one test calls collect_linked_counts directly. The tables change a few
 * inputs per row and leave the rest of the record at its defaults, so a failing row points to one
 * rule. Rows with a text of their own print it on failure. Where the server plays no part in a
 * rule, std::nullopt is passed for it, which also shows that the summary can be built without
 * server information.
 */
#include "service/views/account_summary.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace service {
namespace {
namespace views_account_summary_test {

using protocol::AccountStatus;
using protocol::AccountType;
using protocol::ServerInfo;
using protocol::WebLink;
using protocol::WebLinkKind;

// No version gives no ServerInfo at all, not one with an empty version, so a row can stand for
// server information that was never read. The other members of the result keep their defaults.
std::optional<ServerInfo> server_of(std::optional<std::string> version) {
  if (!version) return std::nullopt;
  ServerInfo info;
  info.server_version = *version;
  return info;
}

// The first row carries an organisation and a tenant as well as a type and still expects Personal,
// which pins down that the type wins over both.
TEST(AccountSummaryView, KindAndTheDeletionConfirmation) {
  struct Case {
    const char* what;
    std::optional<AccountType> type;
    std::optional<std::string> organization;
    std::string tenant;
    std::optional<std::string> server_version;
    AccountKind kind;
  };
  // A tenant id of "0" or "" counts as no tenant, and an organisation of blanks as no
  // organisation; such rows fall through to the server version. "1.100.2" is later than "1.25.0"
  // only if the parts are compared as numbers (100 > 25), since as plain text it would sort
  // earlier. "1.25.0-rc1" ranks below "1.25.0", so it does not reach the threshold.
  const Case cases[] = {
      {"personal type", AccountType::Personale, "Studio", "t1", std::nullopt,
       AccountKind::Personal},
      {"business type", AccountType::Aziendale, std::nullopt, "0", "1.25.0", AccountKind::Business},
      {"public administration type", AccountType::Pa, std::nullopt, "0", std::nullopt,
       AccountKind::PublicAdmin},
      {"organisation, untrimmed", std::nullopt, "  Studio  ", "0", "1.25.0",
       AccountKind::Organization},
      {"tenant", std::nullopt, std::nullopt, "t1", "1.25.0", AccountKind::Organization},
      {"blank organisation, tenant 0, new server", std::nullopt, " \t ", "0", "1.25.0",
       AccountKind::Personal},
      {"empty tenant, new server", std::nullopt, std::nullopt, "", "1.25.0", AccountKind::Personal},
      {"later server", std::nullopt, std::nullopt, "0", "1.100.2", AccountKind::Personal},
      {"earlier server", std::nullopt, std::nullopt, "0", "1.24.9", AccountKind::Unknown},
      {"pre-release of the threshold", std::nullopt, std::nullopt, "0", "1.25.0-rc1",
       AccountKind::Unknown},
      {"no server information", std::nullopt, std::nullopt, "0", std::nullopt,
       AccountKind::Unknown},
      {"no server information, empty tenant", std::nullopt, std::nullopt, "", std::nullopt,
       AccountKind::Unknown},
  };
  for (const Case& c : cases) {
    AccountStatus account;
    account.account_type = c.type;
    account.organization = c.organization;
    account.tenant.id = c.tenant;
    const AccountSummaryView view = account_summary_view(account, server_of(c.server_version));
    EXPECT_EQ(view.kind, c.kind) << c.what;
    // The flag has no column of its own because it follows from the kind: it is expected for
    // Personal and for no other kind, Unknown included.
    EXPECT_EQ(view.delete_confirm_optional, c.kind == AccountKind::Personal) << c.what;
  }
}

// The offer depends on the used share, the total and the link together, so the rows spoil one of
// these at a time while the others would allow it.
TEST(AccountSummaryView, QuotaAndThePurchaseOffer) {
  constexpr const char* kBuy = "https://archivio.example/acquista";
  struct Case {
    const char* what;
    std::uint64_t used;
    std::optional<std::uint64_t> total;
    bool unlimited;
    std::optional<std::string> purchase_url;
    // What the view should give, as opposed to `total`, which is what the record holds: an
    // unlimited, absent or zero total is expected to come out as no total.
    std::optional<std::uint64_t> quota_total;
    // The checked link stays in the view even where the offer is not shown, as in the row with 79
    // of 100; a refused link disappears.
    std::optional<std::string> shown_url;
    bool show_purchase;
  };
  // 80 of 100 sits exactly on the limit and counts, 79 of 100 does not. 8 of 10 is the same share
  // with small numbers, where a rounding error in floating point could push the result to the
  // wrong side. The row with blanks around the link expects the trimmed address.
  const Case cases[] = {
      {"80 of 100", 80, 100, false, kBuy, 100, kBuy, true},
      {"79 of 100", 79, 100, false, kBuy, 100, kBuy, false},
      {"exactly the share in doubles", 8, 10, false, kBuy, 10, kBuy, true},
      {"all used", 100, 100, false, kBuy, 100, kBuy, true},
      {"unlimited", 100, 100, true, kBuy, std::nullopt, kBuy, false},
      {"no total", 100, std::nullopt, false, kBuy, std::nullopt, kBuy, false},
      {"total 0", 100, 0, false, kBuy, std::nullopt, kBuy, false},
      {"no purchase link", 90, 100, false, std::nullopt, 100, std::nullopt, false},
      {"refused purchase link", 90, 100, false, "http://archivio.example/acquista", 100,
       std::nullopt, false},
      {"purchase link with blanks", 90, 100, false, "  https://archivio.example/acquista ", 100,
       kBuy, true},
  };
  for (const Case& c : cases) {
    AccountStatus account;
    account.quota.used = c.used;
    account.quota.total = c.total;
    account.quota.unlimited = c.unlimited;
    account.storage_purchase_url = c.purchase_url;
    const AccountSummaryView view = account_summary_view(account, std::nullopt);
    EXPECT_EQ(view.quota_used, c.used) << c.what;
    EXPECT_EQ(view.quota_total, c.quota_total) << c.what;
    EXPECT_EQ(view.purchase_url, c.shown_url) << c.what;
    EXPECT_EQ(view.show_purchase, c.show_purchase) << c.what;
  }
}

TEST(AccountSummaryView, WebLinksAreCheckedFirstOfAKindAndOrderedWithTheirCounts) {
  AccountStatus account;
  // The refused Activity link stands before the valid one, so "first of a kind" has to mean the
  // first that passes the check. Trash has two valid links, of which the earlier must win. Trash
  // also comes before SharedByMe here but after it in the expected result, so the input order
  // cannot pass for the kind order.
  account.web_links = {
      {WebLinkKind::Trash, "https://web.example/cestino"},
      {WebLinkKind::Activity, "javascript:alert(1)"},
      {WebLinkKind::Devices, "http://web.example/dispositivi"},
      {WebLinkKind::Activity, " https://web.example/attivita "},
      {WebLinkKind::Trash, "https://web.example/cestino-2"},
      {WebLinkKind::SharedByMe, "https://web.example/condivisi"},
  };
  // Activity has a counter of 0 and must still be kept: what decides is whether the kind kept a
  // link, not whether the number is above zero.
  account.module_counts = {
      {WebLinkKind::Trash, 3},
      {WebLinkKind::Activity, 0},
      {WebLinkKind::Devices, 5},       // its only link was refused
      {WebLinkKind::RestorePoint, 2},  // no link at all
  };
  const AccountSummaryView view = account_summary_view(account, std::nullopt);
  // ElementsAre checks the order and the number of links as well as their contents, so a surplus
  // link fails the test too.
  EXPECT_THAT(view.web_links, testing::ElementsAre(
                                  WebLink{WebLinkKind::SharedByMe, "https://web.example/condivisi"},
                                  WebLink{WebLinkKind::Activity, "https://web.example/attivita"},
                                  WebLink{WebLinkKind::Trash, "https://web.example/cestino"}));
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(view.module_counts,
            (protocol::ModuleCounts{{WebLinkKind::Activity, 0}, {WebLinkKind::Trash, 3}}));
}

// Counters and links both name EmailPec before Activity, while the result must have Activity
// first. Approvals has a counter but no link and drops out.
TEST(CollectLinkedCounts, KeepsTheLinkedKindsInKindOrder) {
  const protocol::ModuleCounts counts{
      {WebLinkKind::EmailPec, 1}, {WebLinkKind::Activity, 2}, {WebLinkKind::Approvals, 3}};
  const std::vector<WebLink> links{{WebLinkKind::EmailPec, "https://w.example/pec"},
                                   {WebLinkKind::Activity, "https://w.example/a"}};
  using Pair = std::pair<WebLinkKind, std::uint64_t>;
  EXPECT_THAT(collect_linked_counts(counts, links),
              testing::ElementsAre(Pair{WebLinkKind::Activity, 2}, Pair{WebLinkKind::EmailPec, 1}));
  // Without links no kind qualifies, so all three counters go.
  EXPECT_TRUE(collect_linked_counts(counts, {}).empty());
}

TEST(AccountSummaryView, RestorePointNeedsTheModulesList) {
  struct Case {
    std::optional<std::vector<std::string>> modules;
    bool restore_point;
  };
  // An absent list and an empty one both leave the module off, and so does a list that names only
  // another module.
  const Case cases[] = {
      {std::nullopt, false},
      {std::vector<std::string>{}, false},
      {std::vector<std::string>{"plesk_backup"}, false},
      {std::vector<std::string>{"plesk_backup", "restore_point"}, true},
  };
  for (const Case& c : cases) {
    AccountStatus account;
    account.modules = c.modules;
    // The link alone never turns the module on.
    account.web_links = {{WebLinkKind::RestorePoint, "https://web.example/ripristino"}};
    // The message gives the number of modules to identify the row; 99 stands for the absent list,
    // which would otherwise look like the empty one with its 0.
    EXPECT_EQ(account_summary_view(account, std::nullopt).restore_point, c.restore_point)
        << (c.modules ? c.modules->size() : 99);
  }
}

TEST(AccountSummaryView, TheOtherMembers) {
  AccountStatus account;
  // The display name and the organisation are expected trimmed, whereas the e-mail address must
  // come through unchanged, with its leading blank and capital letter.
  account.display_name = "  Anna Bianchi ";
  account.email = " Anna@Example.it";
  account.organization = " Studio Rossi ";
  account.features = {"workspaces"};
  account.share_review = 4;
  account.root_web_url = "https://web.example/drive";
  ServerInfo server;
  // The server lists "shared" but the account does not, so `shared` must stay false: the server's
  // list alone does not turn a feature on. Neither list names the trash, hence false for it below.
  server.features = {"shared", "workspaces"};
  const AccountSummaryView view = account_summary_view(account, server);
  EXPECT_EQ(view.display_name, "Anna Bianchi");
  EXPECT_EQ(view.email, " Anna@Example.it");
  EXPECT_EQ(view.organization, "Studio Rossi");
  EXPECT_FALSE(view.shared);  // the account's features leave shares out
  EXPECT_TRUE(view.workspaces);
  EXPECT_FALSE(view.trash);
  // The number comes from the account's `share_review`.
  EXPECT_EQ(view.old_links, 4u);
  EXPECT_EQ(view.root_web_url, "https://web.example/drive");

  // A nearly empty record shows the defaults; its organisation of blanks must come out as none,
  // not as an empty text.
  AccountStatus bare;
  bare.organization = "   ";
  const AccountSummaryView defaults = account_summary_view(bare, std::nullopt);
  EXPECT_EQ(defaults.organization, std::nullopt);
  EXPECT_EQ(defaults.old_links, 0u);
  EXPECT_TRUE(defaults.trash);  // an older server that lists no features has the trash
  EXPECT_TRUE(defaults.web_links.empty());
  EXPECT_TRUE(defaults.module_counts.empty());
}

}  // namespace views_account_summary_test
}  // namespace
}  // namespace service
