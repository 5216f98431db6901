/*
 * Checks random_bytes and fill_random_bytes for size, for output that differs between draws, and
 * for the failure path. Failure is forced with a FailingRandom object confined to an inner block,
 * so the same test can also see the generator work again afterwards.
 */
#include "platform/encoding/random.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/encoding/failing_random_for_tests.h"

namespace {
namespace encoding_random_test {

TEST(Random, FillsWholeBuffersOfEverySize) {
  for (std::size_t size : {0u, 1u, 16u, 32u, 1000u, 65536u}) {
    const auto bytes = platform::random_bytes(size);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(bytes->size(), size);
    // Shorter buffers are left out because they can be all zero by chance: a single byte is, once
    // in 256 draws.
    if (size >= 32) {
      // All zero would be a buffer that was never written; for 32 bytes the odds are 2^-256.
      EXPECT_TRUE(std::any_of(bytes->begin(), bytes->end(), [](auto b) { return b != 0; }));
    }
  }
}

TEST(Random, DrawsDiffer) {
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  ASSERT_TRUE(platform::fill_random_bytes(first).has_value());
  ASSERT_TRUE(platform::fill_random_bytes(second).has_value());
  EXPECT_NE(first, second);
}

TEST(Random, GeneratorFailureIsAValueAndLeavesNoBytes) {
  std::array<std::uint8_t, 16> buffer{};
  // A non-zero pattern, so that the zeros expected below can only come from the wipe.
  buffer.fill(0x55);
  {
    platform::testing_support::FailingRandom failing;
    const auto filled = platform::fill_random_bytes(buffer);
    ASSERT_FALSE(filled.has_value());
    EXPECT_NE(filled.error().message.find("random generator failed"), std::string::npos);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 16>{})) << "zeroed, not the generator's bytes";
    // The allocating form must pass the failure on rather than return its zero-initialised vector.
    const auto bytes = platform::random_bytes(8);
    EXPECT_FALSE(bytes.has_value());
  }
  EXPECT_TRUE(platform::fill_random_bytes(buffer).has_value()) << "the generator is back";
}

}  // namespace encoding_random_test
}  // namespace
