/*
 * Fills buffers from OpenSSL's RAND_bytes and turns its failure into a RandomError value. The
 * allocating call goes through the filling one, so both share the piecewise loop and the wipe on
 * failure.
 */
#include "platform/encoding/random.h"

#include <algorithm>
#include <climits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace platform {
namespace {

RandomError generator_failed() {
  std::string message = "the system random generator failed";
  // Takes the oldest entry off this thread's error queue; 0 means none was queued, and the message
  // stays general.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char detail[256];
    ERR_error_string_n(code, detail, sizeof detail);
    message += ": ";
    message += detail;
  }
  // Drops entries still queued, which a later OpenSSL call on this thread could otherwise report
  // as its own.
  ERR_clear_error();
  return RandomError{message};
}

}  // namespace

std::expected<void, RandomError> fill_random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes counts in int: take a larger request in pieces.
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t piece = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) {
      // Wipes the whole buffer, including pieces filled before the failing one.
      OPENSSL_cleanse(out.data(), out.size());
      return std::unexpected(generator_failed());
    }
    done += piece;
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, RandomError> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (auto filled = fill_random_bytes(bytes); !filled) {
    return std::unexpected(filled.error());
  }
  return bytes;
}

}  // namespace platform
