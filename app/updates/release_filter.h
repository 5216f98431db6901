// The updater's judge: of all it may be offered, it accepts only the release the update check
// verified (same version in all five parts, same package URL, same signature), so a manifest
// changed between the check's fetch and the updater's can never make another package pending.
#pragma once

#include <string_view>

#include "app/updates/updater.h"
#include "app/updates/verify.h"

namespace app::updates {

// The offered version read back in normal form equals the verified one in all five parts, the
// offered URL's normalised text is the verified URL byte for byte, and the signatures are equal
// once trimmed.
bool matches_verified_release(const VerifiedRelease& release, std::string_view offered_version,
                              std::string_view offered_url, std::string_view offered_signature);

// Holds the release and ignores the running version: true only for an offer that has a URL and
// a signature, whose URL normalises to the verified URL's normal form, and that matches the
// release.
VersionComparator verified_release_filter(VerifiedRelease release);

}  // namespace app::updates
