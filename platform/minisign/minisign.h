// Minisign signatures over OpenSSL's Ed25519 and BLAKE2b-512: reading the public-key and the
// signature files, and verifying. The files, as the format defines them:
//
//   public key:  "untrusted comment: <text>"
//                Base64("Ed" || key id (8 bytes) || Ed25519 public key (32 bytes))
//   signature:   "untrusted comment: <text>"
//                Base64(algorithm (2 bytes) || key id (8 bytes) || signature (64 bytes))
//                "trusted comment: <text>"
//                Base64(global signature (64 bytes))
//
// Lines end with a line feed (a carriage return before it is dropped). The algorithm "ED" signs
// the BLAKE2b-512 digest of the message, the legacy "Ed" the message itself; only the first is
// verified here, because it is the one that can be checked while the message streams in. The
// untrusted comment is authenticated by nothing. The trusted comment is authenticated by the
// global signature, Ed25519 over the signature bytes followed by the comment's text, so a
// verification checks both signatures: without the second, anyone could rewrite the comment.
// Base64 is the strict standard form (platform/encoding/base64.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace platform::minisign {

// A file's first line begins with the label and its colon; the files we write add a blank.
inline constexpr std::string_view kUntrustedCommentLabel = "untrusted comment:";
inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
// The algorithm tags: the key's, which is also the legacy signature's, and the pre-hashed one.
inline constexpr std::string_view kAlgorithmEd25519 = "Ed";
inline constexpr std::string_view kAlgorithmPrehashed = "ED";

inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
// Decoded lengths of the key line and the signature line.
inline constexpr std::size_t kKeyLineBytes = 2 + kKeyIdSize + kPublicKeySize;
inline constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdSize + kSignatureSize;

using KeyId = std::array<std::uint8_t, kKeyIdSize>;
using SignatureBytes = std::array<std::uint8_t, kSignatureSize>;

enum class Error : std::uint8_t {
  Malformed,              // not a file of the format: a line missing, misplaced, not Base64, of
                          // the wrong length
  UnknownAlgorithm,       // an algorithm tag the format does not define
  LegacyForm,             // a signature over the message itself, which is not accepted
  KeyIdMismatch,          // signed by another key than the one given
  InvalidSignature,       // the signature does not verify over the message
  InvalidTrustedComment,  // the global signature does not verify over the trusted comment
};

std::string_view error_text(Error error);

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, kPublicKeySize> key{};

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  SignatureBytes signature{};
  std::string trusted_comment;  // the text after the prefix, without the line's end
  SignatureBytes global_signature{};

  friend bool operator==(const Signature&, const Signature&) = default;
};

// The key line alone.
[[nodiscard]] std::expected<PublicKey, Error> read_public_key_line(std::string_view line);
// A whole public-key file: the untrusted comment, then the key line; empty lines after it only.
[[nodiscard]] std::expected<PublicKey, Error> read_public_key_file(std::string_view text);
// A whole signature file, its four lines in order; empty lines after them only.
[[nodiscard]] std::expected<Signature, Error> read_signature_file(std::string_view text);

// The global signature over `signature`'s trusted comment, against `key`.
[[nodiscard]] std::expected<void, Error> verify_trusted_comment(const PublicKey& key,
                                                                const Signature& signature);

// Verifies a pre-hashed signature over a message given in pieces, so a download can be hashed as
// it arrives. Not safe to share: one thread feeds it.
class Verifier {
 public:
  Verifier();
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // Checks, in this order, the signature's form (`LegacyForm`), its key id, the signature over
  // the digest of everything given so far and the global signature. The verifier then starts
  // over, empty.
  [[nodiscard]] std::expected<void, Error> finish(const PublicKey& key, const Signature& signature);

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// A whole message at once, through `Verifier`.
[[nodiscard]] std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                                std::string_view message);

// The BLAKE2b-512 digest the pre-hashed form signs, for a signer.
std::array<std::uint8_t, 64> blake2b512(std::string_view message);

}  // namespace platform::minisign
