/*
 * Reads the update key and the minisign signatures, and decides whether a manifest or a package
 * entry may be accepted. Keys and signatures arrive as base64 of a whole minisign file, so each is
 * decoded to text first and its first data line is then decoded again for the key id.
 * parse_signature only reads and matches the id; the two checking functions call it and then do
 * the cryptographic step. Each failure maps to its own error, so the order of the tests decides
 * what is reported.
 */
#include "app/core/signature.h"

#include <algorithm>
#include <vector>

#include "platform/encoding/base64.h"
#include "platform/text/unicode.h"

namespace app::updates {
namespace mm = platform::minisign;
namespace {

std::string_view trim(std::string_view text) { return platform::unicode::trim_white_space(text); }

// The key id of a decoded key or signature line: bytes 2 to 9.
std::optional<mm::KeyId> key_id_of(std::string_view line) {
  const auto bytes = platform::base64_decode(line);
  // Byte 9 is the last one of the id, so at least ten bytes are needed before copying from offset
  // 2.
  if (!bytes || bytes->size() <= 9) return std::nullopt;
  mm::KeyId id{};
  std::copy_n(bytes->begin() + 2, id.size(), id.begin());
  return id;
}

std::optional<mm::Signature> read_signature_text(std::string_view text) {
  const std::optional<std::string> file = decode_base64_text(text);
  if (!file) return std::nullopt;
  auto signature = mm::read_signature_file(*file);
  if (!signature) return std::nullopt;
  return std::move(*signature);
}

// Walks the tab-separated fields and returns the rest of the first one that starts with
// kVersionField. For a comment of the form a, tab, b it tries a, drops two characters, tries b and
// then stops, as no tab is left.
std::optional<std::string> version_field(std::string_view comment) {
  while (true) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kVersionField)) return std::string(field.substr(kVersionField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

// Surrounding white space is allowed, but the decoded bytes must be valid UTF-8, since callers
// treat them as lines of text.
std::optional<std::string> decode_base64_text(std::string_view text) {
  auto bytes = platform::base64_decode(trim(text));
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  if (!platform::unicode::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

// Skips blank lines and untrusted comment lines. The result is a view into the argument, so the
// caller must keep that text alive while using the line.
std::optional<std::string_view> first_data_line(std::string_view text) {
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return that belongs to a line ending is removed; one at the very end of the
    // text stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!trim(line).empty() && !line.starts_with(mm::kUntrustedCommentLabel)) return line;
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end + 1);
  }
}

std::expected<UpdatePublicKey, SignatureError> public_key(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Tested before decoding, so that a build without a key is told apart from one whose key is
  // damaged.
  if (trimmed.empty() || trimmed == kKeyPlaceholder) {
    return std::unexpected(SignatureError::KeyNotConfigured);
  }
  const std::optional<std::string> file = decode_base64_text(trimmed);
  if (!file) return std::unexpected(SignatureError::KeyInvalid);
  const std::optional<std::string_view> line = first_data_line(*file);
  if (!line) return std::unexpected(SignatureError::KeyInvalid);
  auto key = mm::read_public_key_line(*line);
  if (!key) return std::unexpected(SignatureError::KeyInvalid);
  // The id is kept beside the key so that parse_signature can recognise a signature made with
  // another one.
  const std::optional<mm::KeyId> id = key_id_of(*line);
  if (!id) return std::unexpected(SignatureError::KeyInvalid);
  return UpdatePublicKey{*key, *id};
}

// Success means well formed and carrying this key's id, not verified: the caller still has to run
// the minisign check on the result.
std::expected<mm::Signature, SignatureError> parse_signature(const UpdatePublicKey& key,
                                                             std::string_view text) {
  const std::optional<std::string> file = decode_base64_text(text);
  if (!file) return std::unexpected(SignatureError::BadSignature);
  auto signature = mm::read_signature_file(*file);
  if (!signature) return std::unexpected(SignatureError::BadSignature);
  const std::optional<std::string_view> line = first_data_line(*file);
  // Without this test a line that does not decode would yield no id and be reported as OtherKey
  // below.
  if (!line || !platform::base64_decode(*line)) {
    return std::unexpected(SignatureError::BadSignature);
  }
  const std::optional<mm::KeyId> id = key_id_of(*line);
  if (!id || *id != key.key_id) return std::unexpected(SignatureError::OtherKey);
  return std::move(*signature);
}

std::expected<void, SignatureError> verify_manifest_signature(
    const UpdatePublicKey& key, std::string_view manifest, std::optional<std::string_view> text) {
  // A missing text and one of white space alone both count as unsigned, not as a bad signature.
  if (!text || trim(*text).empty()) return std::unexpected(SignatureError::Unsigned);
  auto signature = parse_signature(key, trim(*text));
  if (!signature) return std::unexpected(signature.error());
  // The global signature is part of this check: it is what vouches for the trusted comment.
  if (!mm::verify(key.key, *signature, manifest)) {
    return std::unexpected(SignatureError::BadSignature);
  }
  return {};
}

// No key takes part here, so the answer is what the text claims and not something proven.
std::optional<std::string> signed_version(std::string_view text) {
  const std::optional<mm::Signature> signature = read_signature_text(text);
  if (!signature) return std::nullopt;
  return version_field(signature->trusted_comment);
}

// Judges the manifest entry alone: address, signature form, key id, trusted comment and signed
// version, in that order. The package's own bytes are not read here, so they need a separate check
// against the signature.
std::expected<void, UpdateError> check_package_signature(const UpdatePublicKey& key,
                                                         std::string_view platform_key,
                                                         const PlatformEntry& entry,
                                                         const SemanticVersion& version) {
  const auto package_fault = [&](SignatureError error) {
    return std::unexpected(
        UpdateError{update_error::PackageSignature{std::string(platform_key), error}});
  };
  if (entry.url.size() <= 7 || !entry.url.starts_with("https://")) {
    return std::unexpected(UpdateError{update_error::NotHttps{std::string(platform_key)}});
  }
  const std::string_view text = trim(entry.signature);
  if (text.empty()) return package_fault(SignatureError::Unsigned);
  auto signature = parse_signature(key, text);
  if (!signature) return package_fault(signature.error());
  // The signed version below is believed only because the global signature holds.
  if (!mm::verify_trusted_comment(key.key, *signature)) {
    return package_fault(SignatureError::BadSignature);
  }
  std::optional<std::string> signed_text = version_field(signature->trusted_comment);
  if (signed_text) {
    // Both sides are compared as parsed versions, not as text; a signed version that does not
    // parse ends in the mismatch below.
    const auto signed_as = parse_version(*signed_text);
    if (signed_as && *signed_as == version) return {};
  }
  // Carries the signed text as found, or none when the comment has no version field, so the two
  // cases can be told apart.
  return std::unexpected(UpdateError{update_error::PackageVersionMismatch{
      std::string(platform_key), version.text(), std::move(signed_text)}});
}

}  // namespace app::updates
