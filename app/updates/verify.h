// The one check a fetched manifest passes before the system trusts a release: its signature by
// the updater key, its form, format and channel, its moments, its version against the installed
// one, and the package entry for this platform. The first fault ends the check. Nothing here
// logs or reads a clock; the caller brings the time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/signature.h"
#include "app/core/update_error.h"
#include "app/core/version.h"

namespace app::updates {

// The manifest format this system reads.
inline constexpr std::uint32_t kManifestFormat = 1;

struct VerifyContext {
  std::string installed_version;
  std::vector<std::string> platform_keys;  // looked up in this order
  std::int64_t now = 0;                    // seconds since 1970 (0 when the clock is earlier)
  UpdateChannel channel = UpdateChannel::Stable;  // whose URL the manifest came from
};

struct VerifiedRelease {
  std::string platform_key;  // the key that was found
  std::string url;           // as in the manifest
  std::string signature;     // as in the manifest
  SemanticVersion version;
  std::map<std::string, std::string> notes;  // the manifest's notes_i18n
  UpdateChannel channel = UpdateChannel::Stable;

  friend bool operator==(const VerifiedRelease&, const VerifiedRelease&) = default;
};

// A release to install; none when the manifest names the installed version or has no package
// for these platform keys; or the first fault. `signature` is the ".sig" file's text, none when
// there was no such file.
[[nodiscard]] std::expected<std::optional<VerifiedRelease>, UpdateError> verify_manifest(
    const UpdatePublicKey& key, std::string_view manifest,
    std::optional<std::string_view> signature, const VerifyContext& context);

}  // namespace app::updates
