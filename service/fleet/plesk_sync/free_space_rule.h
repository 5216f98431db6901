// Whether the local copy of the Plesk backup fits on the disk. The copy needs what is still
// missing locally (the server's size less what the local copy already holds, never below zero)
// plus a safety margin: a twentieth of the server's size, and never less than 1 GiB, so that a
// backup that fills the disk to the last byte cannot leave the user's own files without room.
// Sums saturate instead of wrapping: a wrapped figure would pass the test.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "service/fleet/fleet_context.h"

namespace service::fleet::plesk_sync {

inline constexpr std::uint64_t kMinSpaceMargin = 1073741824;  // 1 GiB

// The larger of `server_size` / 20 and 1 GiB.
std::uint64_t space_margin(std::uint64_t server_size);

// What still has to come down plus the margin, saturated at the largest value.
std::uint64_t required_space(std::uint64_t server_size, std::uint64_t local_size);

// None when `available` covers what is required (equality passes), else the shortage.
std::optional<PleskShortage> check_free_space(std::uint64_t server_size, std::uint64_t local_size,
                                              std::uint64_t available);

}  // namespace service::fleet::plesk_sync
