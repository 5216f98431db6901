// The attention entries as the page's attention list receives them: copies, in ascending key
// order (the byte order of the paths), taken while the caller holds the map's lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/core/app_state.h"

namespace app::view {

// Appends a copy of every entry of `attention` to `out`, in the map's order.
void collect_attention(const std::map<std::string, ActivityEntry>& attention,
                       std::vector<ActivityEntry>& out);

}  // namespace app::view
