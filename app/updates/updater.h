// The desktop shell's updater: told where a manifest lies, which platform entry to read and how
// to judge a release, it fetches the manifest again and offers what it read to the judge. It
// never trusts the manifest itself: the judge (`verified_release_filter`, release_filter.h)
// accepts only the release the update check has already verified, so what becomes pending is
// exactly that release.
//
// Built once per check through its builder; owned by the thread that checks.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/update_status.h"
#include "app/core/version.h"
#include "http/core/client_config.h"
#include "http/url.h"

namespace app::updates {

// What the updater read for its target: the manifest's version, and the target entry's URL
// (normalised) and signature when the manifest has an entry for it.
struct OfferedRelease {
  SemanticVersion version;
  std::optional<http::Url> url;
  std::optional<std::string> signature;
};

// (running version, offered release) -> whether to update to it.
using VersionComparator =
    std::function<bool(const SemanticVersion& running, const OfferedRelease& offered)>;

class Updater {
 public:
  // Each setter may refuse with a text; `build` refuses while endpoints, target or comparator
  // are missing.
  class Builder {
   public:
    // The client profile and environment of the manifest's fetch; the running version.
    Builder(http::HttpClientConfig profile, http::ClientEnvironment environment,
            SemanticVersion running);

    // At least one, each https.
    [[nodiscard]] std::expected<void, std::string> endpoints(std::vector<http::Url> urls);
    void target(std::string platform_key);
    void version_comparator(VersionComparator comparator);
    // Every request goes through this proxy; without one, directly.
    void proxy(http::Url url);

    [[nodiscard]] std::expected<Updater, std::string> build() &&;

   private:
    http::HttpClientConfig profile_;
    http::ClientEnvironment environment_;
    SemanticVersion running_;
    std::vector<http::Url> endpoints_;
    std::optional<std::string> target_;
    VersionComparator comparator_;
    std::optional<http::Url> proxy_;
  };

  // The endpoints in order until one answers with a manifest: an error text (fetching or
  // reading failed), none (the comparator refused what was offered), or the update to install.
  [[nodiscard]] std::expected<std::optional<PendingUpdate>, std::string> check() const;

 private:
  Updater() = default;

  http::HttpClientConfig profile_;
  http::ClientEnvironment environment_;
  SemanticVersion running_;
  std::vector<http::Url> endpoints_;
  std::string target_;
  VersionComparator comparator_;
};

// The most a manifest may weigh, for the check and the updater alike.
inline constexpr std::size_t kManifestLimit = 262'144;

}  // namespace app::updates
