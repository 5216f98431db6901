/*
 * Checks version reading and comparison in two ways: tables of chosen texts with their expected
 * results, and random pairs of number lists. A random case starts from the numbers, writes them
 * out as untidy text with a suffix, and compares the verdict on the texts with one worked out from
 * the lists themselves. The seed drives the draws of a case, so a failing pair can be drawn again.
 */
#include "service/signin/version.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/random_runs.h"
#include "testing/run_counts.h"

namespace service {
namespace {
namespace signin_version_test {

using Numbers = std::vector<std::uint64_t>;

TEST(CollectVersionNumbers, OneNumberPerPieceAndZeroForWhatIsNotOne) {
  struct Case {
    std::string text;
    Numbers numbers;
  };
  // Rows cover the order of reading: white space is trimmed first, then one "+" is dropped, so
  // "++4" and "1 2" are 0. The last rows sit on either side of the 64-bit limit and show that an
  // overflowing piece leaves its neighbours alone.
  const Case cases[] = {
      {"1.25.0", {1, 25, 0}},
      {" 2 .x.3", {2, 0, 3}},
      {"1.", {1, 0}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"+4", {4}},
      {"-4", {0}},
      {"+", {0}},
      {"++4", {0}},
      {"4+", {0}},
      {"0007.010", {7, 10}},
      {"1 2", {0}},
      {"\t3\u00a0.\u30004\u2029", {3, 4}},
      {"\u0663", {0}},  // a digit of another script is not a decimal digit here
      {"18446744073709551615", {std::numeric_limits<std::uint64_t>::max()}},
      {"18446744073709551616", {0}},
      {"99999999999999999999.1", {0, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collect_version_numbers(c.text), c.numbers) << "'" << c.text << "'";
  }
}

TEST(VersionAtLeast, ComparesNumbersPieceByPieceWithTheSuffixLast) {
  struct Case {
    std::string version;
    std::string minimum;
    bool at_least;
  };
  // Two suffixed versions with equal numbers are each at least the other, since suffix texts are
  // not compared. The last row needs exact integers: as doubles the first pieces would tie, and
  // the 9 would wrongly decide.
  const Case cases[] = {
      {"1.7.3", "", true},
      {"1.7.3", "1.7.3", true},
      {"1.7.3", "1.7.4", false},
      {"1.7.3", "1.7", true},
      {"1.7.3", "1.10", false},
      {"1.7.3-rc1", "1.7.3", false},
      {"1.7.3", "1.7.3-rc1", true},
      {"1.7.3-rc1", "1.7.3-beta", true},
      {"1.7.3-beta", "1.7.3-rc1", true},
      {"1.7.3+build5", "1.7.3", false},
      {"1.07.3", "1.7.3", true},
      {"2.x", "2.0", true},
      {"2.x", "2.1", false},
      {" 1 . 7 .3 ", "1.7.3", true},
      {"1.7.3", " 1 . 7 . 4", false},
      {"1.7.3.1", "1.7.3", true},
      {"1.7.3", "1.7.3.1", false},
      {"1.7.3.0.0", "1.7.3", true},
      {"1.7.4-rc1", "1.7.3", true},
      {"", "", true},
      {"", "0.0.1", false},
      {"-rc1", "", false},
      {"18446744073709551615", "18446744073709551614.9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_at_least(c.version, c.minimum), c.at_least)
        << "'" << c.version << "' against '" << c.minimum << "'";
  }
}

// A version's numbers written as a server might write them: leading zeros and white space
// around a piece, which must not change what the piece reads as.
std::string render(const Numbers& numbers, testing_support::Dice& dice) {
  static const std::vector<std::string> spaces = {"", "", "", " ", "\t", "\u00a0", "\u3000"};
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += '.';
    text += dice.one_of(spaces);
    // Leading zeros cannot cause an overflow, even before a 20-digit number, because the value
    // being built stays 0 until the first other digit.
    if (dice.chance(20)) text += std::string(dice.pick(3) + 1, '0');
    text += std::to_string(numbers[i]);
    text += dice.one_of(spaces);
  }
  return text;
}

Numbers draw_numbers(testing_support::Dice& dice) {
  Numbers numbers(dice.pick(5) + 1);
  for (std::uint64_t& n : numbers) {
    // Mostly small, so that pairs tie often and the padding and the suffix rule decide.
    n = dice.chance(90) ? dice.pick(3) : dice.rng();
  }
  return numbers;
}

Numbers padded(Numbers numbers, std::size_t length) {
  numbers.resize(length, 0);
  return numbers;
}

TEST(VersionAtLeast, RandomPairsCompareAsTheirPaddedNumberLists) {
  testing_support::print_seed_on_abort();
  const std::size_t runs = testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", 2'000);
  // Every suffix that is not empty starts with "-" or "+", which render never writes, so the cut
  // falls exactly where the suffix begins. A bare "-" counts as a suffix too.
  static const std::vector<std::string> suffixes = {"", "", "-rc1", "-beta.2", "+build.7", "-"};
  for (std::uint64_t seed = 1; seed <= runs; ++seed) {
    testing_support::CaseUnderWay under_way(seed);
    testing_support::Dice dice{std::mt19937_64(seed)};
    const Numbers a = draw_numbers(dice);
    // Reusing the same list guarantees some ties, where only the suffixes decide.
    const Numbers b = dice.chance(30) ? a : draw_numbers(dice);
    const std::string a_suffix = dice.one_of(suffixes);
    const std::string b_suffix = dice.one_of(suffixes);
    const std::string a_text = render(a, dice) + a_suffix;
    const std::string b_text = render(b, dice) + b_suffix;

    const std::size_t length = std::max<std::size_t>({a.size(), b.size(), 3});
    const Numbers pa = padded(a, length);
    const Numbers pb = padded(b, length);
    // Having pb sort before pa means pa is greater. For {1} with "-" against {1, 0} without a
    // suffix, both pad to {1, 0, 0}, so the suffix makes the expected answer false.
    const bool expected =
        pa != pb ? std::lexicographical_compare(pb.begin(), pb.end(), pa.begin(), pa.end())
                 : !(!a_suffix.empty() && b_suffix.empty());
    ASSERT_EQ(version_at_least(a_text, b_text), expected)
        << "seed " << seed << ": '" << a_text << "' against '" << b_text << "'";
  }
}

}  // namespace signin_version_test
}  // namespace
}  // namespace service
