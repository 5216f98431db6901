/*
 * Checks the free space rule on both sides of its limits, pairing most amounts that just suffice
 * with the same amount less one byte.
 */
#include "service/fleet/plesk_sync/free_space_rule.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace service::fleet::plesk_sync {
namespace {
namespace fleet_plesk_sync_free_space_rule_test {

// Spelled out here instead of using kMinSpaceMargin, so that a changed margin makes the tests
// fail.
constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Both sides of each boundary: the fixed margin, the proportional one, a local copy larger than
// the backup, and sums that would wrap.
TEST(FreeSpaceRule, RequiredBytesAndTheirBoundaries) {
  struct Case {
    std::string what;
    std::uint64_t server;
    std::uint64_t local;
    std::uint64_t available;
    std::optional<PleskShortage> shortage;
  };
  // At 20 GiB both margins are equal, as 20 GiB / 20 = 1 GiB; one byte more per twentieth and the
  // proportional one takes over. With 4 of 10 GiB already local, 6 are missing and 1 is margin, so
  // 7 are required.
  const std::vector<Case> cases = {
      {"empty backup, exactly the margin free", 0, 0, kGiB, std::nullopt},
      {"empty backup, one byte short", 0, 0, kGiB - 1, PleskShortage{kGiB, kGiB - 1}},
      {"20 GiB: the margin is still 1 GiB", 20 * kGiB, 0, 21 * kGiB, std::nullopt},
      {"20 GiB, one byte short", 20 * kGiB, 0, 21 * kGiB - 1,
       PleskShortage{21 * kGiB, 21 * kGiB - 1}},
      {"20 x (1 GiB + 1): the margin is a twentieth", 20 * (kGiB + 1), 0, 21 * (kGiB + 1),
       std::nullopt},
      {"20 x (1 GiB + 1), one byte short", 20 * (kGiB + 1), 0, 21 * (kGiB + 1) - 1,
       PleskShortage{21 * (kGiB + 1), 21 * (kGiB + 1) - 1}},
      {"part of it already local", 10 * kGiB, 4 * kGiB, 7 * kGiB, std::nullopt},
      {"part of it already local, one byte short", 10 * kGiB, 4 * kGiB, 7 * kGiB - 1,
       PleskShortage{7 * kGiB, 7 * kGiB - 1}},
      {"a local copy larger than the backup needs the margin alone", 3 * kGiB, 5 * kGiB, kGiB - 1,
       PleskShortage{kGiB, kGiB - 1}},
      {"the sum saturates instead of wrapping", kMax, 0, kMax, std::nullopt},
      {"saturated and one byte short", kMax, 0, kMax - 1, PleskShortage{kMax, kMax - 1}},
      {"nothing free", 5, 0, 0, PleskShortage{kGiB + 5, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_free_space(c.server, c.local, c.available), c.shortage) << c.what;
  }
}

TEST(FreeSpaceRule, TheMarginIsTheLargerOfATwentiethAndOneGiB) {
  EXPECT_EQ(space_margin(0), kGiB);
  // The division rounds down: 19 bytes over 20 GiB change nothing, the twentieth byte adds one to
  // the margin.
  EXPECT_EQ(space_margin(20 * kGiB + 19), kGiB);
  EXPECT_EQ(space_margin(20 * kGiB + 20), kGiB + 1);
  EXPECT_EQ(space_margin(kMax), kMax / 20);
  // Nothing is missing, so the margin stands alone and no saturation takes place.
  EXPECT_EQ(required_space(kMax, kMax), kMax / 20);
}

}  // namespace fleet_plesk_sync_free_space_rule_test
}  // namespace
}  // namespace service::fleet::plesk_sync
