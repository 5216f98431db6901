// Random bytes from the system's cryptographic generator (OpenSSL's, seeded by the kernel),
// for identifiers and anything else that must not be guessed. A failing generator is reported
// as a value: the caller must never fall back to predictable bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct RandomError {
  std::string message;  // what the generator reported, for the log
};

// Fills `out` completely, or fails and leaves it zeroed.
std::expected<void, RandomError> fill_random_bytes(std::span<std::uint8_t> out);

// `count` fresh random bytes.
std::expected<std::vector<std::uint8_t>, RandomError> random_bytes(std::size_t count);

}  // namespace platform
