// SHA-256 content digests, written as 64 lower-case hexadecimal characters: the form the
// server's records, the state database and the planner compare. Streaming, so a file is hashed
// as it is read without holding it whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace platform {

// An incremental SHA-256 over OpenSSL's EVP interface. Not safe to share: one thread uses it
// at a time.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // The digest of everything given since construction (or the previous finish), as 64
  // lower-case hex characters; the hasher then starts over, empty.
  std::string finish();
  // The same digest as its 32 raw bytes, for a caller that encodes it otherwise (the proof-key
  // challenge of the browser sign-in is its base64url form).
  std::array<std::uint8_t, 32> finish_bytes();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// The SHA-256 of one byte sequence as 64 lower-case hex characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
// The SHA-256 of one byte sequence as its 32 raw bytes.
std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes);

}  // namespace platform
