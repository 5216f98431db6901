/*
 * Reduces the machine's interface list to one text that can be compared: network_fingerprint takes
 * the reading, fingerprint_from filters and joins it.
 */
#include "service/run/network_fingerprint.h"

#include <algorithm>

#include "service/run/start.h"

namespace service {
namespace {

bool loopback(const platform::InterfaceAddress& entry) {
  if (entry.family == platform::InterfaceAddress::Family::V4) {
    return entry.address.starts_with("127.");
  }
  return entry.address == "::1";
}

}  // namespace

std::string fingerprint_from(const std::vector<platform::InterfaceAddress>& interfaces) {
  std::vector<std::string> kept;
  for (const platform::InterfaceAddress& entry : interfaces) {
    if (entry.up && !loopback(entry)) kept.push_back(entry.name + "=" + entry.address);
  }
  std::sort(kept.begin(), kept.end());
  // std::unique drops only neighbouring repeats, so the sort must come first.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::string joined;
  for (const std::string& text : kept) {
    if (!joined.empty()) joined += ';';
    joined += text;
  }
  return joined;
}

std::optional<std::string> network_fingerprint() {
  auto interfaces = platform::list_interfaces();
  // A failed reading gives none, distinct from the empty text.
  if (!interfaces) return std::nullopt;
  return fingerprint_from(*interfaces);
}

}  // namespace service
