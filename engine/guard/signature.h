// Format signatures: whether the first bytes of a file (its head sample) still carry the magic
// bytes its extension promises. Only formats with a fixed signature are listed; every other
// extension, and a name without one, is Unknown rather than a mismatch.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace engine {

enum class SignatureCheck : std::uint8_t { Match, Mismatch, Unknown };

// A head shorter than the signature it should hold is a Mismatch.
SignatureCheck signature_check(std::string_view name, std::span<const std::uint8_t> head);

}  // namespace engine
