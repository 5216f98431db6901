/*
 * Turns minisign key and signature text into fixed-size fields and checks Ed25519 signatures
 * through OpenSSL. The readers split the text into lines, check the labels and decode Base64 to an
 * exact length before cutting fields out by offset. A `Verifier` hashes message bytes as they
 * arrive; `finish` checks the signature over that digest and then the trusted comment, and
 * `verify` does the same in one call. Bad input comes back as an `Error`, while a failing hash
 * operation or use of a moved-from verifier trips a CHECK.
 */
#include "platform/minisign/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "platform/check.h"
#include "platform/encoding/base64.h"

namespace platform::minisign {
namespace {

// The lines of a file: split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a", "b" and a
  // final empty line; an empty text gives one empty line, so the result is never empty.
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// After the lines a file needs, only empty ones may follow (the last line's own end gives one).
bool only_empty_after(const std::vector<std::string_view>& lines, std::size_t used) {
  // `used` must not exceed the number of lines, so callers test the size first and rely on
  // short-circuiting.
  return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(used), lines.end(),
                     [](std::string_view line) { return line.empty(); });
}

// The exact length is what keeps the fixed offsets used by `algorithm_of` and `take` within the
// bytes.
std::optional<std::vector<std::uint8_t>> decode_exactly(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

// The view points into `bytes`, which must hold at least two bytes and outlive it.
std::string_view algorithm_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), 2};
}

// Needs `from + N` to be at most the size. In the 42-byte key line the tag is bytes 0 to 1, the
// key id 2 to 9 and the key 10 to 41.
template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
  return out;
}

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Ed25519 over `message`. A key that OpenSSL refuses to load verifies nothing.
bool ed25519_verifies(const PublicKey& key, const SignatureBytes& signature,
                      std::span<const std::uint8_t> message) {
  const std::unique_ptr<EVP_PKEY, FreeKey> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  CHECK(context != nullptr, "no memory for an Ed25519 context");
  // No digest is named because Ed25519 does its own hashing; OpenSSL takes the message for it in a
  // single call, not through updates.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Only 1 means verified. Errors may be negative, which would count as true if the result were
  // used as a bool.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// Initialising a context that was already used resets it, so this serves both the first start and
// every restart.
void start_blake2b(EVP_MD_CTX* context) {
  CHECK(EVP_DigestInit_ex(context, EVP_blake2b512(), nullptr) == 1, "BLAKE2b-512 could not start");
}

// Leaves the context finalised: it must go through `start_blake2b` again before it takes more
// bytes.
std::array<std::uint8_t, 64> finish_blake2b(EVP_MD_CTX* context) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  CHECK(EVP_DigestFinal_ex(context, digest, &length) == 1 && length == 64,
        "BLAKE2b-512 could not finish");
  std::array<std::uint8_t, 64> out{};
  std::copy_n(digest, out.size(), out.begin());
  return out;
}

}  // namespace

std::string_view error_text(Error error) {
  switch (error) {
    case Error::Malformed:
      return "not a minisign file";
    case Error::UnknownAlgorithm:
      return "unknown signature algorithm";
    case Error::LegacyForm:
      return "legacy signature form";
    case Error::KeyIdMismatch:
      return "signed with another key";
    case Error::InvalidSignature:
      return "signature does not verify";
    case Error::InvalidTrustedComment:
      return "trusted comment does not verify";
  }
  // Reached only by a value outside the enumerators.
  return "unknown minisign error";
}

std::expected<PublicKey, Error> read_public_key_line(std::string_view line) {
  // Length is checked before the tag, so a line of the wrong size is `Malformed` whatever its
  // first two bytes say.
  const auto bytes = decode_exactly(line, kKeyLineBytes);
  if (!bytes) return std::unexpected(Error::Malformed);
  if (algorithm_of(*bytes) != kAlgorithmEd25519) return std::unexpected(Error::UnknownAlgorithm);
  PublicKey key;
  key.key_id = take<kKeyIdSize>(*bytes, 2);
  key.key = take<kPublicKeySize>(*bytes, 2 + kKeyIdSize);
  return key;
}

std::expected<PublicKey, Error> read_public_key_file(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  // The size test comes first, as it guards `lines[0]` and the offset of 2. The label is matched
  // without a blank after the colon, so a file lacking it is still read.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedCommentLabel) ||
      !only_empty_after(lines, 2)) {
    return std::unexpected(Error::Malformed);
  }
  return read_public_key_line(lines[1]);
}

std::expected<Signature, Error> read_signature_file(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  // Unlike the untrusted label, the trusted prefix includes its blank: "trusted comment:x" is
  // `Malformed`.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedCommentLabel) ||
      !lines[2].starts_with(kTrustedCommentPrefix) || !only_empty_after(lines, 4)) {
    return std::unexpected(Error::Malformed);
  }
  const auto signature_line = decode_exactly(lines[1], kSignatureLineBytes);
  const auto global = decode_exactly(lines[3], kSignatureSize);
  if (!signature_line || !global) return std::unexpected(Error::Malformed);
  const std::string_view algorithm = algorithm_of(*signature_line);
  if (algorithm != kAlgorithmPrehashed && algorithm != kAlgorithmEd25519) {
    return std::unexpected(Error::UnknownAlgorithm);
  }
  Signature signature;
  // A legacy signature is read without error and only marked here; `Verifier::finish` is what
  // refuses it.
  signature.prehashed = algorithm == kAlgorithmPrehashed;
  signature.key_id = take<kKeyIdSize>(*signature_line, 2);
  signature.signature = take<kSignatureSize>(*signature_line, 2 + kKeyIdSize);
  // The text is kept byte for byte, trailing blanks included, because the global signature covers
  // it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  signature.global_signature = take<kSignatureSize>(*global, 0);
  return signature;
}

std::expected<void, Error> verify_trusted_comment(const PublicKey& key,
                                                  const Signature& signature) {
  // The order is part of what was signed: the 64 signature bytes, then the comment, so a 5-byte
  // comment gives 69 bytes. This does not look at the message or compare key ids; `finish` does
  // both before calling it.
  std::vector<std::uint8_t> signed_bytes(signature.signature.begin(), signature.signature.end());
  signed_bytes.insert(signed_bytes.end(), signature.trusted_comment.begin(),
                      signature.trusted_comment.end());
  if (!ed25519_verifies(key, signature.global_signature, signed_bytes)) {
    return std::unexpected(Error::InvalidTrustedComment);
  }
  return {};
}

// Defined here because the header only forward-declares the context type.
void Verifier::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Verifier::Verifier() : context_(EVP_MD_CTX_new()) {
  CHECK(context_ != nullptr, "no memory for a BLAKE2b-512 context");
  start_blake2b(context_.get());
}

// Moving leaves the source's `context_` null, which the CHECKs in `update` and `finish` catch.
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

void Verifier::update(std::span<const std::uint8_t> bytes) {
  CHECK(context_ != nullptr, "a moved-from minisign verifier is used");
  // An empty span may carry a null pointer, and it adds nothing to the digest.
  if (bytes.empty()) return;
  CHECK(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1,
        "BLAKE2b-512 could not take more bytes");
}

void Verifier::update(std::string_view bytes) {
  update(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::expected<void, Error> Verifier::finish(const PublicKey& key, const Signature& signature) {
  CHECK(context_ != nullptr, "a moved-from minisign verifier is used");
  // The digest is taken and the context restarted before any check, so every return below leaves
  // the verifier empty and ready for another message.
  const std::array<std::uint8_t, 64> digest = finish_blake2b(context_.get());
  start_blake2b(context_.get());
  // A legacy signature covers the message itself, which is gone by now; only its digest was kept.
  if (!signature.prehashed) return std::unexpected(Error::LegacyForm);
  // Comparing ids first lets a wrong key be reported as such rather than as an invalid signature.
  if (signature.key_id != key.key_id) return std::unexpected(Error::KeyIdMismatch);
  if (!ed25519_verifies(key, signature.signature, digest)) {
    return std::unexpected(Error::InvalidSignature);
  }
  return verify_trusted_comment(key, signature);
}

std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                  std::string_view message) {
  Verifier verifier;
  verifier.update(message);
  return verifier.finish(key, signature);
}

std::array<std::uint8_t, 64> blake2b512(std::string_view message) {
  const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  CHECK(context != nullptr, "no memory for a BLAKE2b-512 context");
  start_blake2b(context.get());
  CHECK(EVP_DigestUpdate(context.get(), message.data(), message.size()) == 1,
        "BLAKE2b-512 could not take more bytes");
  return finish_blake2b(context.get());
}

}  // namespace platform::minisign
