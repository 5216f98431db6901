#include "platform/text/ascii.h"

#include <gtest/gtest.h>

namespace platform::ascii {
namespace {

TEST(Ascii, OnlyTheAsciiCapitalsAreLowered) {
  EXPECT_EQ(to_lower("Content-LENGTH: @[`{Z"), "content-length: @[`{z");
  // Bytes of UTF-8 characters stay as they are, capitals of other scripts included.
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

TEST(Ascii, EqualityIgnoresAsciiCaseAlone) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"DIRECT", "direct", true},     {"<Local>", "<local>", true},
      {"", "", true},                 {"abc", "abcd", false},
      {"abcd", "abc", false},         {"\xC3\x89", "\xC3\xA9", false},
      {"[", "{", false},              {"a-b", "A-B", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace platform::ascii
