// Rewriting the texts an engine's events carry. An engine names its items relative to its own
// root; the fleet runs several engines inside one synced root and shows their events relative to
// that root, so it passes each event of a member below the root through a mapping that puts the
// member's folder in front (`EngineEvent::map_paths`, declared with the event).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A function from one text to another; it must not fail.
using TextMapping = std::function<std::string(std::string_view)>;

// A new list of the same length, each text passed through `mapping`, in order.
std::vector<std::string> map_text_list(const std::vector<std::string>& list,
                                       const TextMapping& mapping);

}  // namespace engine
