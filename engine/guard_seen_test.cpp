#include "engine/guard_seen.h"

#include <string>

#include <gtest/gtest.h>

namespace engine {
namespace {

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

}  // namespace
}  // namespace engine
