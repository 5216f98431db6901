/*
 * Adds the safety margin to the bytes still to be downloaded and holds the sum against the free
 * space, reporting both figures when it falls short.
 */
#include "service/fleet/plesk_sync/free_space_rule.h"

#include <algorithm>
#include <limits>

namespace service::fleet::plesk_sync {

std::uint64_t space_margin(std::uint64_t server_size) {
  return std::max(server_size / 20, kMinSpaceMargin);
}

std::uint64_t required_space(std::uint64_t server_size, std::uint64_t local_size) {
  // Tested first because the unsigned difference would wrap to a huge value.
  const std::uint64_t missing = local_size >= server_size ? 0 : server_size - local_size;
  const std::uint64_t margin = space_margin(server_size);
  // Subtracting the margin from the maximum keeps the test itself from overflowing.
  if (missing > std::numeric_limits<std::uint64_t>::max() - margin) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return missing + margin;
}

std::optional<PleskShortage> check_free_space(std::uint64_t server_size, std::uint64_t local_size,
                                              std::uint64_t available) {
  const std::uint64_t required = required_space(server_size, local_size);
  if (available >= required) return std::nullopt;
  return PleskShortage{required, available};
}

}  // namespace service::fleet::plesk_sync
