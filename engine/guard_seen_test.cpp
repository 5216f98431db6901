#include "engine/guard_seen.h"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/state_file_fuzz.h"

namespace engine {
namespace {
namespace guard_seen_test {

TEST(GuardSeen, KeepsReadableLinesAndDropsTheRest) {
  struct Case {
    std::string text;
    GuardSeen expected;
  };
  const Case cases[] = {
      {"", {}},
      {"M\t5\tM:a.docx", {{"M:a.docx", {"M", 5}}}},
      // Carriage returns before line feeds go; a key may hold tabs or be empty.
      {"M\t5\tM:a\r\nS\t+7\tS:b\tc\r\nA\t0\t",
       {{"M:a", {"M", 5}}, {"S:b\tc", {"S", 7}}, {"", {"A", 0}}}},
      // No first tab, a first tab at the start, no second tab, a time that is not a number, a
      // sign other than one "+", a time past 64 bits: all dropped, the good line kept.
      {"M5M:a\n\t5\tM:b\nM\t5\nM\tx\tM:c\nM\t-1\tM:d\nM\t++1\tM:e\nM\t\tM:f\n"
       "M\t18446744073709551616\tM:g\nR\t18446744073709551615\tR:h",
       {{"R:h", {"R", 18446744073709551615ull}}}},
      // The kind is the first character only; the later of two lines with one key wins.
      {"MX\t1\tM:a\nC\t2\tM:a", {{"M:a", {"C", 2}}}},
      {"è\t3\tM:a", {{"M:a", {"è", 3}}}},
      // A carriage return with no line feed after it belongs to the key.
      {"M\t1\tM:a\r", {{"M:a\r", {"M", 1}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_guard_seen(c.text), c.expected) << c.text;
  }
}

TEST(GuardSeen, WritesOneLinePerEntryInKeyOrder) {
  const GuardSeen seen = {{"S:z", {"S", 9}}, {"M:a", {"A", 12}}, {"C:m\tn", {"C", 0}}};
  const std::string text = lines_text(seen);
  EXPECT_EQ(text, "C\t0\tC:m\tn\nA\t12\tM:a\nS\t9\tS:z");
  EXPECT_EQ(parse_guard_seen(text), seen);
  EXPECT_EQ(lines_text({}), "");
}

// Keys holding the bytes that delimit the text, the escape character, and ordinary names.
const std::string kAwkwardKeys[] = {
    "M:a.docx",
    "M:ends\r",
    "S:two\nlines",
    "R:crlf\r\n.locked",
    "C:tab\there",
    "M:back\\slash",
    "M:\\n is no line feed",
    "M:\\",
    "",
    "\n",
    "\r",
    "\\\r\\\n",
    "M:a\r\nA\t9\tR:invented.locked",
};

TEST(GuardSeen, EveryKeyRoundTripsAndNoneWritesALineOfItsOwn) {
  for (const std::string& key : kAwkwardKeys) {
    const GuardSeen seen = {{key, {"M", 5}}, {"S:next", {"S", 6}}};
    const std::string text = lines_text(seen);
    EXPECT_EQ(parse_guard_seen(text), seen) << text;
    // One line per entry, whatever the key holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  GuardSeen all;
  for (const std::string& key : kAwkwardKeys) all[key] = {"R", 1};
  EXPECT_EQ(parse_guard_seen(lines_text(all)), all);
}

TEST(GuardSeen, KeysWithoutLineBreaksAreWrittenAsBefore) {
  // A text written before escaping existed, backslashes in its keys included, reads as it did
  // and is written back byte for byte.
  const std::string old_text = "C\t0\tC:m\tn\nM\t3\tM:back\\slash\nM\t4\tM:x\\n\nS\t9\tS:z";
  const GuardSeen seen = parse_guard_seen(old_text);
  EXPECT_EQ(seen, (GuardSeen{{"C:m\tn", {"C", 0}},
                             {"M:back\\slash", {"M", 3}},
                             {"M:x\\n", {"M", 4}},
                             {"S:z", {"S", 9}}}));
  EXPECT_EQ(lines_text(seen), old_text);
}

TEST(GuardSeen, EscapedLinesThatDoNotReadAreDropped) {
  struct Case {
    std::string text;
    GuardSeen expected;
  };
  const Case cases[] = {
      {"M\\\t5\tM:a\\nb", {{"M:a\nb", {"M", 5}}}},
      {"M\\\t5\tM:a\\r\\\\", {{"M:a\r\\", {"M", 5}}}},
      // An escape that stands for nothing, or one cut off at the end: the line goes.
      {"M\\\t5\tM:a\\t\nS\t6\tS:b", {{"S:b", {"S", 6}}}},
      {"M\\\t5\tM:a\\\nS\t6\tS:b", {{"S:b", {"S", 6}}}},
      // The marker belongs after the kind only; elsewhere a backslash is a key's own byte.
      {"M\t5\tM:a\\nb", {{"M:a\\nb", {"M", 5}}}},
      {"\\\t5\tM:a\\nb", {{"M:a\\nb", {"\\", 5}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_guard_seen(c.text), c.expected) << c.text;
}

// Random maps over an alphabet heavy in the delimiting bytes: every map reads back equal, and
// a text that reads renders to one that reads back the same.
TEST(GuardSeen, RandomMapsRoundTripAndRandomTextsStayStable) {
  const std::string alphabet = "\r\n\t\\nrM:a\x80";
  const std::string kinds = "MSRCA";
  for (const std::uint64_t seed : testing_support::fuzz_seeds()) {
    std::mt19937_64 random(seed);
    GuardSeen seen;
    const std::size_t entries = random() % 6;
    for (std::size_t i = 0; i < entries; ++i) {
      std::string key(random() % 9, ' ');
      for (char& c : key) c = alphabet[random() % alphabet.size()];
      seen[key] = {std::string(1, kinds[random() % kinds.size()]), random() % 1000};
    }
    const std::string text = lines_text(seen);
    ASSERT_EQ(parse_guard_seen(text), seen) << "seed " << seed << ": " << text;
    ASSERT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              seen.empty() ? 0 : seen.size() - 1)
        << "seed " << seed;
    // Any text at all: what it reads as survives a rewrite unchanged.
    std::string noise(random() % 40, ' ');
    for (char& c : noise) c = (alphabet + "05+")[random() % (alphabet.size() + 3)];
    const GuardSeen read = parse_guard_seen(noise);
    ASSERT_EQ(parse_guard_seen(lines_text(read)), read) << "seed " << seed;
  }
}

}  // namespace guard_seen_test
}  // namespace
}  // namespace engine
