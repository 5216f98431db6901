/*
 * Appends the map's entries to a list, keeping what the list already held in front.
 */
#include "app/view/attention_list.h"

namespace app::view {

void collect_attention(const std::map<std::string, ActivityEntry>& attention,
                       std::vector<ActivityEntry>& out) {
  out.reserve(out.size() + attention.size());
  for (const auto& [path, entry] : attention) out.push_back(entry);
}

}  // namespace app::view
