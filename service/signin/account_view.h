// The signed-in account as the front end shows it, made from the server's account record: who
// is signed in, in which organisation, with which quota, groups and features. The sign-in
// operations return it, and the fleet rebuilds it after every account refresh and compares the
// group lists to tell whether the user's memberships changed.
//
// Rules the view keeps whatever record it was made from:
// - `quota_total` is absent whenever the quota is unlimited, even when the server sent a total;
// - `organization`, when present, is trimmed of white space and not empty;
// - every group's name is trimmed and not empty, and a role label, when present, is trimmed and
//   not empty; the groups keep the server's order.
// The record may already be clean (the account decoder trims too); cleaning again changes
// nothing, so a record built any other way gives the same view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/account_status.h"
#include "protocol/wire_enums.h"

namespace service {

// One group of the signed-in account. A plain value.
struct GroupView {
  std::string id;
  std::string name;
  std::optional<protocol::WorkspaceRole> role;
  std::optional<std::string> role_label;

  // Same length and, position by position, the same members: the same groups in another order
  // are a change, since the front end shows them in that order.
  static bool slice_eq(std::span<const GroupView> a, std::span<const GroupView> b);

  friend bool operator==(const GroupView&, const GroupView&) = default;
};

// The account view. A plain value; two views are equal when every member is.
struct AccountView {
  std::string email;
  std::string display_name;
  std::string tenant_name;  // empty when the server named no tenant
  bool sync_enabled = false;
  std::uint64_t quota_used = 0;
  std::optional<std::uint64_t> quota_total;
  std::optional<std::string> organization;
  std::vector<GroupView> groups;
  protocol::Quota quota;
  std::vector<std::string> features;

  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// The server's groups in its order: names trimmed (a group left without a name is dropped),
// role labels trimmed (a blank one becomes absent), ids and roles as they are.
std::vector<GroupView> group_views_from(std::span<const protocol::AccountGroup> groups);

// The view of an account record, which it takes over.
AccountView account_view(protocol::AccountStatus account);

}  // namespace service
