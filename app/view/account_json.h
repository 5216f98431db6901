// The signed-in account as the page receives it, inside the status and as the answer of the
// sign-in commands. Every member is always written; an absent value is null:
//   {"email":"anna@example.com","display_name":"Anna","tenant_name":"Studio","sync_enabled":true,
//    "quota_used":10,"quota_total":null,"organization":null,"groups":[],"quota":{...},
//    "features":[]}
#pragma once

#include "app/core/encodings.h"
#include "protocol/account_status.h"
#include "service/signin/account_view.h"

namespace app::view {

Json write_account(const service::AccountView& account);
// {"id","name","role","role_label"}: role and label null when the server gave none.
Json write_group(const service::GroupView& group);
// {"used","total","scope","files","versions","trash","unlimited","configured"}.
Json write_quota(const protocol::Quota& quota);

}  // namespace app::view
