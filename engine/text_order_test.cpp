#include "engine/text_order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace text_order_test {

TEST(LowerTextLess, ComparesLowerCaseFormsBytewiseShorterFirst) {
  struct Case {
    std::string x;
    std::string y;
    bool expected;
  };
  const Case cases[] = {
      {"a", "B", true},
      {"B", "a", false},
      {"a", "a", false},
      {"A", "a", false},  // equal lower-case forms: neither comes first
      {"a", "A", false},
      {"ab", "abc", true},
      {"ABC", "ab", false},
      {"", "a", true},
      {"a", "", false},
      {"Z", "\xc3\xa4", true},   // z (0x7a) before ä (0xc3 0xa4)
      {"\xc3\x89", "f", false},  // É lowers to é, whose first byte is above f
      {"i", "\xc4\xb0", true},   // İ lowers to i + combining dot, so plain i is a prefix
      {"\xc4\xb0", "i", false},
      {"STRASSE", "straße", true},  // no folding: "ss" against "ß" bytewise
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower_text_less(c.x, c.y), c.expected) << c.x << " < " << c.y;
  }
}

TEST(LowerTextLess, StableSortKeepsTheOrderOfEqualForms) {
  std::vector<std::string> names = {"b", "A", "Bozze", "a", "B", "bozze"};
  std::stable_sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
    return lower_text_less(x, y);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "B", "Bozze", "bozze"}));
}

}  // namespace text_order_test
}  // namespace
}  // namespace engine
