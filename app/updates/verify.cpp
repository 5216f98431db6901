/*
 * Takes a manifest from raw bytes to a release to install, each step relying on those before it.
 * An empty result means that there is nothing to install and is no fault, so callers must tell it
 * apart from an error.
 */
#include "app/updates/verify.h"

#include "app/core/manifest.h"
#include "app/updates/timestamp.h"

namespace app::updates {

std::expected<std::optional<VerifiedRelease>, UpdateError> verify_manifest(
    const UpdatePublicKey& key, std::string_view manifest_bytes,
    std::optional<std::string_view> signature, const VerifyContext& context) {
  const auto fault = [](auto error) { return std::unexpected(UpdateError{std::move(error)}); };
  // Runs over the raw bytes before they are decoded, so no field of an unsigned manifest is ever
  // acted on.
  if (auto signed_ok = verify_manifest_signature(key, manifest_bytes, signature); !signed_ok) {
    return fault(update_error::ManifestSignature{signed_ok.error()});
  }
  auto manifest = decode_manifest(manifest_bytes);
  if (!manifest) return fault(update_error::InvalidManifest{manifest.error().message()});
  if (manifest->format != kManifestFormat) {
    return fault(update_error::UnsupportedFormat{manifest->format});
  }
  if (manifest->channel != context.channel) {
    return fault(update_error::WrongChannel{context.channel, manifest->channel});
  }
  const std::optional<std::int64_t> expires = parse_utc_timestamp(manifest->expires_at);
  if (!expires) return fault(update_error::InvalidManifest{"expires_at: " + manifest->expires_at});
  // Only the form of `pub_date` matters here; its value is not compared with anything.
  if (!parse_utc_timestamp(manifest->pub_date)) {
    return fault(update_error::InvalidManifest{"pub_date: " + manifest->pub_date});
  }
  // The moment of expiry itself already counts as expired.
  if (context.now >= *expires) return fault(update_error::Expired{});
  auto version = parse_version(manifest->version);
  if (!version) return std::unexpected(std::move(version.error()));
  if (context.channel == UpdateChannel::Stable && !version->pre_release.empty()) {
    return fault(update_error::PreReleaseOnStable{manifest->version});
  }
  auto installed = parse_version(context.installed_version);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // Stands before the equality test, so after both only a newer version is left.
  if (*version < *installed) {
    return fault(update_error::Downgrade{installed->text(), version->text()});
  }
  if (*version == *installed) return std::nullopt;
  // The first key with an entry decides: if its signature fails, the check ends there and later
  // keys are not tried.
  for (const std::string& platform_key : context.platform_keys) {
    const auto entry = manifest->platforms.find(platform_key);
    if (entry == manifest->platforms.end()) continue;
    if (auto checked = check_package_signature(key, platform_key, entry->second, *version);
        !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    // The version is moved out only now, after the signature check above has used it.
    return VerifiedRelease{platform_key,
                           entry->second.url,
                           entry->second.signature,
                           std::move(*version),
                           std::move(manifest->notes_i18n),
                           manifest->channel};
  }
  return std::nullopt;
}

}  // namespace app::updates
