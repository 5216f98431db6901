/*
 * Builds the account view from the account's status and, when known, the server's info. The kind
 * is settled first because the delete confirmation depends on it; the quota total and the checked
 * purchase address then decide together whether the purchase offer shows. Web links are checked
 * before the module counts are gathered, since a count is kept only if its link was. The functions
 * share no state.
 */
#include "service/views/account_summary.h"

#include <algorithm>
#include <string>

#include "platform/text/unicode.h"
#include "protocol/web_url.h"
#include "service/signin/version.h"
#include "service/text.h"

namespace service {
namespace {

// The bound is inclusive: 80 used of 100 shows the offer, 79 does not.
constexpr double kPurchaseOfferShare = 0.8;

}  // namespace

// The evidence is tried from strongest to weakest: the stated account type, an organization name,
// a tenant id, and last the server's version. A null server is allowed and leaves the kind Unknown
// if nothing earlier settled it.
AccountKind account_kind_of(const protocol::AccountStatus& account,
                            const protocol::ServerInfo* server) {
  if (account.account_type) {
    switch (account.account_type->value()) {
      case protocol::AccountType::Personale:
        return AccountKind::Personal;
      case protocol::AccountType::Aziendale:
        return AccountKind::Business;
      case protocol::AccountType::Pa:
        return AccountKind::PublicAdmin;
    }
  }
  if (trimmed_or_absent(account.organization)) return AccountKind::Organization;
  // A tenant id of "0" counts as no tenant, just like an empty one.
  if (!account.tenant.id.empty() && account.tenant.id != "0") return AccountKind::Organization;
  if (server == nullptr) return AccountKind::Unknown;
  return version_at_least(server->server_version, kPersonalAccountsSince) ? AccountKind::Personal
                                                                          : AccountKind::Unknown;
}

std::vector<protocol::WebLink> checked_web_links(std::span<const protocol::WebLink> links) {
  std::vector<protocol::WebLink> kept;
  for (const protocol::WebLink& link : links) {
    // The address is checked before the kind is compared, so a rejected link doesn't keep out a
    // later good one of the same kind. Among good links of one kind the first wins.
    std::optional<std::string> url = protocol::checked_web_url(link.url);
    if (!url) continue;
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const protocol::WebLink& other) {
      return other.kind == link.kind;
    });
    if (seen) continue;
    kept.push_back({link.kind, std::move(*url)});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const protocol::WebLink& a, const protocol::WebLink& b) {
                     return a.kind.ordinal() < b.kind.ordinal();
                   });
  return kept;
}

std::vector<std::pair<protocol::WebLinkKind, std::uint64_t>> collect_linked_counts(
    const protocol::ModuleCounts& counts, std::span<const protocol::WebLink> links) {
  std::vector<std::pair<protocol::WebLinkKind, std::uint64_t>> kept;
  for (const auto& [kind, count] : counts) {
    const bool linked = std::any_of(links.begin(), links.end(), [&](const protocol::WebLink& link) {
      return link.kind == kind;
    });
    // A count without a link of its kind is dropped; a link without a count adds nothing.
    if (linked) kept.emplace_back(kind, count);
  }
  return kept;
}

AccountSummaryView account_summary_view(const protocol::AccountStatus& account,
                                        const std::optional<protocol::ServerInfo>& server) {
  const protocol::ServerInfo* info = server ? &*server : nullptr;
  AccountSummaryView view;
  view.kind = account_kind_of(account, info);
  view.display_name = std::string(platform::unicode::trim_white_space(account.display_name));
  view.email = account.email;
  view.organization = trimmed_or_absent(account.organization);
  view.shared = account.shared_enabled(info);
  view.workspaces = account.workspaces_enabled(info);
  view.quota_used = account.quota.used;
  // A zero total is treated as no total, which also keeps the division below from dividing by
  // zero.
  if (!account.quota.unlimited && account.quota.total && *account.quota.total != 0) {
    view.quota_total = account.quota.total;
  }
  if (account.storage_purchase_url) {
    view.purchase_url = protocol::checked_web_url(*account.storage_purchase_url);
  }
  view.show_purchase =
      view.purchase_url && view.quota_total &&
      static_cast<double>(view.quota_used) / static_cast<double>(*view.quota_total) >=
          kPurchaseOfferShare;
  // An Unknown kind leaves this false, so the confirmation is optional just for accounts settled
  // as Personal.
  view.delete_confirm_optional = view.kind == AccountKind::Personal;
  view.trash = account.trash_enabled();
  view.web_links = checked_web_links(account.web_links);
  view.old_links = account.share_review.value_or(0);
  view.restore_point =
      account.lists_module(protocol::account_feature::kRestorePointModule).value_or(false);
  view.root_web_url = account.root_web_url;
  // This reads the checked links in the view, not the account's raw ones, so it must come after
  // they are set.
  for (const auto& [kind, count] : collect_linked_counts(account.module_counts, view.web_links)) {
    view.module_counts.emplace(kind, count);
  }
  return view;
}

}  // namespace service
