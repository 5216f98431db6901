// The deletion protection as the page shows it: the threshold above which deletions wait for the
// user, whether they wait at all, the user's exclusion patterns, and, for the page's hints, the
// built-in patterns and the bounds the threshold is held to. A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app::view {

// The patterns the page offers as examples. They are only shown, never applied of themselves.
// The last is six characters: "Icon", a backslash and "r" (not a carriage return).
inline constexpr std::array<std::string_view, 11> kDefaultExclusions{
    "~$*",    ".~lock.*#",    ".DS_Store", "Thumbs.db",    "desktop.ini", "*.tmp",
    "*.part", "*.crdownload", ".Trash*",   "$RECYCLE.BIN", "Icon\\r"};

struct ProtectionView {
  static constexpr std::uint64_t kDefaultThreshold = 10;
  static constexpr std::uint64_t kThresholdMin = 5;
  static constexpr std::uint64_t kThresholdMax = 500;

  std::uint64_t delete_threshold = kDefaultThreshold;
  bool confirm_deletes = true;
  std::vector<std::string> exclusions;
  std::vector<std::string> default_exclusions{kDefaultExclusions.begin(), kDefaultExclusions.end()};
  std::uint64_t threshold_min = kThresholdMin;
  std::uint64_t threshold_max = kThresholdMax;

  friend bool operator==(const ProtectionView&, const ProtectionView&) = default;
};

}  // namespace app::view
