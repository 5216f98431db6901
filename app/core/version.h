// Release versions, Semantic Versioning 2.0.0: major.minor.patch with an optional pre-release
// after "-" and optional build metadata after "+". Versions order by their precedence (a
// pre-release ranks below its release); where precedence ties, the build metadata decides, its
// absence lowest, so that two versions are equal only when all five parts are.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/core/update_error.h"

namespace app::updates {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none (the grammar gives no empty one)
  std::string build;        // empty: none

  // The normal form: "1.7.4", "1.8.0-beta.1+exp.sha.5114f85".
  std::string text() const;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

// Trims the text, drops every leading "v" and reads the rest; a failure is `InvalidVersion`
// with the text as received.
[[nodiscard]] std::expected<SemanticVersion, UpdateError> parse_version(std::string_view text);

// Tests print a version as its normal form.
void PrintTo(const SemanticVersion& version, std::ostream* out);

}  // namespace app::updates
