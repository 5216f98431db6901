/*
 * Checks the pacing arithmetic and the chunk sizes without real waiting. The pacing tests set
 * limits through a sandbox, call `pace`, then compare the sleeps its virtual clock recorded and
 * the next-free instant with values worked out by hand. Those values count on the virtual clock
 * standing still during a sleep, so consecutive calls act like workers arriving at one instant.
 */
#include "engine/transfer/bandwidth.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/virtual_pacing_clock.h"

namespace engine::bandwidth {
namespace {
namespace transfer_bandwidth_test {

using test_support::PacingSandbox;

constexpr std::uint64_t kSecond = 1'000'000'000;

struct PaceCase {
  std::string name;
  std::uint64_t limit_kbps;
  std::vector<std::uint64_t> earlier;  // chunks paced just before, at the same instant
  std::uint64_t bytes;
  std::uint64_t sleep_ns;
  std::optional<std::uint64_t> next_free_after_ns;  // from the start instant; none: unrecorded
};

TEST(Pace, ReservationsFollowEachOtherAndSleepsAreCapped) {
  // 500 KB/s is 512'000 bytes a second, so 1'024'000 bytes take 2 s. At 1 KB/s, 65'536 bytes take
  // 64 s: the sleep stops at 60 s but the reservation keeps all 64, and a second such chunk moves
  // it to 128 s.
  const std::vector<PaceCase> cases = {
      {"one chunk of two seconds", 500, {}, 1'024'000, 2 * kSecond, 2 * kSecond},
      {"a second worker at the same moment", 500, {1'024'000}, 1'024'000, 4 * kSecond, 4 * kSecond},
      {"the nearest nanosecond", 3, {}, 1, 325'521, 325'521},
      {"a wait above a minute sleeps a minute", 1, {}, 65'536, 60 * kSecond, 64 * kSecond},
      {"the next call waits for the rest too", 1, {65'536}, 65'536, 60 * kSecond, 128 * kSecond},
      {"unlimited records nothing", 0, {}, 1'000'000, 0, std::nullopt},
      {"no bytes records nothing", 500, {}, 0, 0, std::nullopt},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacingSandbox sandbox(c.limit_kbps, 0);
    const std::uint64_t start = sandbox.clock().now_ns();
    for (const std::uint64_t bytes : c.earlier) pace(Direction::Upload, bytes);
    // The earlier chunks have recorded sleeps too, so only what is added after this count belongs
    // to the call under test.
    const std::size_t before = sandbox.clock().sleeps().size();
    pace(Direction::Upload, c.bytes);
    const std::vector<std::uint64_t> sleeps = sandbox.clock().sleeps();
    // An unlimited or empty call must not reach the clock at all, not even with a sleep of zero.
    if (c.sleep_ns == 0) {
      EXPECT_EQ(sleeps.size(), before);
    } else {
      ASSERT_EQ(sleeps.size(), before + 1);
      EXPECT_EQ(sleeps.back(), c.sleep_ns);
    }
    const std::optional<std::uint64_t> next = next_free_for_testing(Direction::Upload);
    EXPECT_EQ(next,
              c.next_free_after_ns ? std::optional(start + *c.next_free_after_ns) : std::nullopt);
  }
}

TEST(Pace, IdleTimeIsNotSavedUp) {
  PacingSandbox sandbox(500, 0);
  pace(Direction::Upload, 1'024'000);
  // The reservation ended after 2 s, so 8 s pass idle. The next 512'000 bytes still wait their
  // full second.
  sandbox.clock().advance(10 * kSecond);
  const std::uint64_t now = sandbox.clock().now_ns();
  pace(Direction::Upload, 512'000);
  EXPECT_EQ(sandbox.clock().sleeps().back(), kSecond);
  EXPECT_EQ(next_free_for_testing(Direction::Upload), std::optional(now + kSecond));
}

TEST(Pace, TheDirectionsAreIndependent) {
  PacingSandbox sandbox(1, 1'000);
  pace(Direction::Upload, 10'000'000);  // a reservation of hours
  pace(Direction::Download, 1'024'000);
  // 10'000'000 bytes at 1 KB/s reserve about 9'766 s, capped to a 60 s sleep. The download waits
  // only its own second, 1'024'000 bytes at 1'000 KB/s.
  EXPECT_THAT(sandbox.clock().sleeps(), ::testing::ElementsAre(60 * kSecond, kSecond));
}

TEST(Pace, NewLimitsKeepTheReservations) {
  PacingSandbox sandbox(500, 0);
  const std::uint64_t start = sandbox.clock().now_ns();
  pace(Direction::Upload, 1'024'000);
  set_limits(1'000, 7);
  EXPECT_EQ(limit(Direction::Upload), 1'000u);
  EXPECT_EQ(limit(Direction::Download), 7u);
  EXPECT_EQ(next_free_for_testing(Direction::Upload), std::optional(start + 2 * kSecond));
  pace(Direction::Upload, 1'024'000);
  // 2 s left from the reservation made at the old limit, plus 1 s for this chunk at the new one.
  EXPECT_EQ(sandbox.clock().sleeps().back(), 3 * kSecond);
}

TEST(ChunkLength, TwoSecondsAtTheLimitBetweenTheFloorAndTheCeiling) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t max_chunk;
    std::uint64_t chunk;
  };
  // The edges of each rule: 32 × 2048 is exactly the floor and 33 × 2048 = 67'584 the first above
  // it; 2'047 stays just under the ceiling and 2'048 meets it. The rows with a ceiling of 1'000
  // show that it beats the floor.
  const std::vector<Case> cases = {
      {0, 4'194'304, 4'194'304},
      {1, 4'194'304, 65'536},
      {32, 4'194'304, 65'536},
      {33, 4'194'304, 67'584},
      {100, 4'194'304, 204'800},
      {500, 4'194'304, 1'024'000},
      {2'047, 4'194'304, 4'192'256},
      {2'048, 4'194'304, 4'194'304},
      {1'000'000, 4'194'304, 4'194'304},
      {~std::uint64_t{0}, 4'194'304, 4'194'304},
      {0, 1'000, 1'000},
      {1, 1'000, 1'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_length(c.limit, c.max_chunk), c.chunk) << c.limit << " KB/s, " << c.max_chunk;
  }
}

}  // namespace transfer_bandwidth_test
}  // namespace
}  // namespace engine::bandwidth
