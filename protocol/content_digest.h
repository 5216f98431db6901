// Content digests as the archive protocol writes them: the SHA-256 of a file's bytes as 64
// lower-case hexadecimal characters (the member "sha256" of a remote entry, the digest sent
// with an upload, the planner's comparison of local and remote content), and the short form
// that log lines show.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/encoding/sha256.h"

namespace protocol {

// A digest computed over content read in pieces of any size. Not safe to share: one thread
// feeds it.
class Sha256Hasher {
 public:
  // The digest of one byte sequence.
  static std::string digest_hex(std::span<const std::uint8_t> bytes) {
    return platform::sha256_hex(bytes);
  }
  static std::string digest_hex(std::string_view bytes) { return platform::sha256_hex(bytes); }

  void update(std::span<const std::uint8_t> bytes) { sha256_.update(bytes); }
  void update(std::string_view bytes) { sha256_.update(bytes); }
  // The digest of everything given so far; the hasher then starts over, empty.
  std::string finish_hex() { return sha256_.finish(); }

 private:
  platform::Sha256 sha256_;
};

// "sha256:" and the first 12 characters of the digest (all of it when shorter), e.g.
// "sha256:e3b0c44298fc".
std::string short_digest(std::string_view digest);

}  // namespace protocol
