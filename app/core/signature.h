// The updater's key and the two signature texts it checks: the manifest's (the ".sig" file
// beside "latest.json") and each package's (`PlatformEntry::signature`). Both are the standard
// Base64 of a minisign signature file in UTF-8; the key text is the standard Base64 of a minisign
// public-key file. A signature counts only in the pre-hashed form, and only with its global
// signature intact, since the trusted comment carries the version a package was signed for.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/manifest.h"
#include "app/core/update_error.h"
#include "app/core/version.h"
#include "platform/minisign/minisign.h"

namespace app::updates {

// The text of an updater key that was never set.
inline constexpr std::string_view kKeyPlaceholder = "DA_IMPOSTARE_CHIAVE_PUBBLICA_UPDATER";
// What precedes the signed version in a package signature's trusted comment.
inline constexpr std::string_view kVersionField = "version:";

struct UpdatePublicKey {
  platform::minisign::PublicKey key;
  platform::minisign::KeyId key_id{};

  friend bool operator==(const UpdatePublicKey&, const UpdatePublicKey&) = default;
};

// The configured key text: `KeyNotConfigured` when it is empty or the placeholder once trimmed,
// `KeyInvalid` when it yields no key.
[[nodiscard]] std::expected<UpdatePublicKey, SignatureError> public_key(std::string_view text);

// Trimmed, decoded as strict standard Base64, and UTF-8; none otherwise.
std::optional<std::string> decode_base64_text(std::string_view text);

// The first line (split at line feeds, a carriage return before one dropped) that is not blank
// and does not begin with the untrusted-comment label.
std::optional<std::string_view> first_data_line(std::string_view text);

// A signature text, trimmed and not empty, read and matched to the key's id.
[[nodiscard]] std::expected<platform::minisign::Signature, SignatureError> parse_signature(
    const UpdatePublicKey& key, std::string_view text);

// The manifest's signature text (none: no ".sig" file) checked over the manifest bytes.
[[nodiscard]] std::expected<void, SignatureError> verify_manifest_signature(
    const UpdatePublicKey& key, std::string_view manifest, std::optional<std::string_view> text);

// What follows "version:" in the first tab-separated field of the signature's trusted comment
// that begins with it; none when no field does or the text does not read. Nothing is verified.
std::optional<std::string> signed_version(std::string_view text);

// A platform entry: an "https://" URL and a signature by the key whose trusted comment names
// `version`. The package itself is checked against that signature when it is downloaded.
[[nodiscard]] std::expected<void, UpdateError> check_package_signature(
    const UpdatePublicKey& key, std::string_view platform_key, const PlatformEntry& entry,
    const SemanticVersion& version);

}  // namespace app::updates
