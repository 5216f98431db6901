/*
 * Turns the server's account record into the view the front end shows, cleaning some texts on the
 * way. `account_view` owns the record and moves most texts out of it, while `group_views_from`
 * only reads its groups and copies what it keeps.
 */
#include "service/signin/account_view.h"

#include <algorithm>
#include <utility>

#include "platform/text/unicode.h"
#include "service/text.h"

namespace service {
bool GroupView::slice_eq(std::span<const GroupView> a, std::span<const GroupView> b) {
  // The lengths are compared first, so lists of different sizes are unequal without a look at any
  // group.
  return std::ranges::equal(a, b);
}

std::vector<GroupView> group_views_from(std::span<const protocol::AccountGroup> groups) {
  std::vector<GroupView> views;
  views.reserve(groups.size());
  for (const protocol::AccountGroup& group : groups) {
    const std::string_view name = platform::unicode::trim_white_space(group.name);
    // Tested after trimming, so a name of blanks alone drops its group as an empty one does.
    if (name.empty()) continue;
    views.push_back(GroupView{.id = group.id,
                              .name = std::string(name),
                              .role = group.role,
                              .role_label = trimmed_or_absent(group.role_label)});
  }
  return views;
}

AccountView account_view(protocol::AccountStatus account) {
  AccountView view;
  view.email = std::move(account.email);
  view.display_name = std::move(account.display_name);
  view.tenant_name = std::move(account.tenant.name);
  view.sync_enabled = account.sync_enabled;
  // The used and total figures are read before the whole quota is moved into the view below.
  view.quota_used = account.quota.used;
  if (!account.quota.unlimited) view.quota_total = account.quota.total;
  view.organization = trimmed_or_absent(account.organization);
  view.groups = group_views_from(account.groups);
  view.quota = std::move(account.quota);
  view.features = std::move(account.features);
  return view;
}

}  // namespace service
