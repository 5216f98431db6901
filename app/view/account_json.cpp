/*
 * Builds the page's JSON for an account, with write_account calling the other two writers for the
 * nested groups and quota. Optional members go through or_null, so their keys stay in the object
 * without a value.
 */
#include "app/view/account_json.h"

namespace app::view {

Json write_group(const service::GroupView& group) {
  Json out = Json::object();
  out["id"] = group.id;
  out["name"] = group.name;
  out["role"] = or_null(group.role);
  out["role_label"] = or_null(group.role_label);
  return out;
}

Json write_quota(const protocol::Quota& quota) {
  Json out = Json::object();
  out["used"] = quota.used;
  out["total"] = or_null(quota.total);
  out["scope"] = or_null(quota.scope);
  out["files"] = or_null(quota.files);
  out["versions"] = or_null(quota.versions);
  out["trash"] = or_null(quota.trash);
  out["unlimited"] = quota.unlimited;
  out["configured"] = or_null(quota.configured);
  return out;
}

Json write_account(const service::AccountView& account) {
  Json out = Json::object();
  out["email"] = account.email;
  out["display_name"] = account.display_name;
  out["tenant_name"] = account.tenant_name;
  out["sync_enabled"] = account.sync_enabled;
  // This figure and quota.used come from separate fields of the view, and nothing here makes them
  // agree.
  out["quota_used"] = account.quota_used;
  out["quota_total"] = or_null(account.quota_total);
  out["organization"] = or_null(account.organization);
  // An account without groups gives an empty array, not null.
  out["groups"] = array_of(account.groups, write_group);
  out["quota"] = write_quota(account.quota);
  out["features"] = text_array(account.features);
  return out;
}

}  // namespace app::view
