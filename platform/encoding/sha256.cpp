#include "platform/encoding/sha256.h"

#include <algorithm>

#include <openssl/evp.h>

#include "platform/check.h"
#include "platform/encoding/hex.h"

namespace platform {
namespace {

// The algorithm looked up in the default provider once for the process: started from
// EVP_sha256(), every start would look it up again, under the provider's locks, which for a
// small file costs more than hashing it. Never freed: it lives as long as the library.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// SHA-256 is always there in OpenSSL's default provider; a failure here means the library is
// broken or memory is exhausted, neither of which a caller could handle.
void start(EVP_MD_CTX* context) {
  CHECK(EVP_DigestInit_ex(context, sha256_md(), nullptr) == 1, "SHA-256 could not start");
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  CHECK(context_ != nullptr, "no memory for a SHA-256 context");
  start(context_.get());
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  CHECK(context_ != nullptr, "a moved-from SHA-256 hasher is used");
  if (bytes.empty()) {
    return;
  }
  CHECK(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1,
        "SHA-256 could not take more bytes");
}

void Sha256::update(std::string_view bytes) {
  update(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::array<std::uint8_t, 32> Sha256::finish_bytes() {
  CHECK(context_ != nullptr, "a moved-from SHA-256 hasher is used");
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  CHECK(EVP_DigestFinal_ex(context_.get(), digest, &length) == 1 && length == 32,
        "SHA-256 could not finish");
  start(context_.get());
  std::array<std::uint8_t, 32> out{};
  std::copy_n(digest, out.size(), out.begin());
  return out;
}

std::string Sha256::finish() { return hex_lower(finish_bytes()); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace platform

namespace platform {

std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_bytes();
}

}  // namespace platform
