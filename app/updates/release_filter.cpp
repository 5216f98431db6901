/*
 * Turns the release the check verified into a comparator that owns its copy of it, so the updater
 * can keep it for as long as it needs.
 */
#include "app/updates/release_filter.h"

#include <utility>

#include "platform/text/unicode.h"

namespace app::updates {

bool matches_verified_release(const VerifiedRelease& release, std::string_view offered_version,
                              std::string_view offered_url, std::string_view offered_signature) {
  const auto version = parse_version(offered_version);
  if (!version || *version != release.version) return false;
  if (offered_url != release.url) return false;
  return platform::unicode::trim_white_space(offered_signature) ==
         platform::unicode::trim_white_space(release.signature);
}

VersionComparator verified_release_filter(VerifiedRelease release) {
  return [release = std::move(release)](const SemanticVersion&, const OfferedRelease& offered) {
    // Must come first, as the lines below dereference both.
    if (!offered.url || !offered.signature) return false;
    const auto verified_url = http::Url::parse(release.url);
    // Compares normal forms; the call below is stricter and wants the verified URL's own text to
    // be in that form already.
    if (!verified_url || verified_url->text() != offered.url->text()) return false;
    return matches_verified_release(release, offered.version.text(), offered.url->text(),
                                    *offered.signature);
  };
}

}  // namespace app::updates
