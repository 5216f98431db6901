// Version-4 (random) UUIDs as text, 8-4-4-4-12 lower-case hexadecimal digits: the identifiers
// of queued operations, mass changes and set-aside names. The random bytes may come from the
// system generator or from elsewhere (the state database draws its own).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/encoding/random.h"

namespace platform {

// The UUID text of 16 random bytes, with the version (4) and the variant (binary 10) bits set
// over what the bytes held there.
std::string uuid_v4_text(const std::array<std::uint8_t, 16>& bytes);

// A fresh version-4 UUID from the system random generator.
std::expected<std::string, RandomError> new_uuid_v4();

}  // namespace platform
