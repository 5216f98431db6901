// The answer of the status command, which the page asks for after every "service-changed", and
// the remembered events of the attention and activity lists:
//   {"configured":true,"starting":false,"status":null,"error":{"kind":"keychain_unavailable"}}
//   {"at":1700000000000,"event":{"perimeter":"personal","type":"item_synced",...},"count":2}
#pragma once

#include <string>
#include <vector>

#include "app/core/app_state.h"
#include "app/core/encodings.h"
#include "app/view/status_reply.h"

namespace app::view {

std::string write_status_reply(const StatusReply& reply);

Json activity_entry_value(const ActivityEntry& entry);
// An array of entries, in the order given.
std::string write_activity_entries(const std::vector<ActivityEntry>& entries);

}  // namespace app::view
