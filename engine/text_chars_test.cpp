#include "engine/text_chars.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace text_chars_test {

TEST(ToChars, GivesEveryCodePointInOrder) {
  struct Case {
    std::string text;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {"", {}},
      {"proxy.example",
       {U'p', U'r', U'o', U'x', U'y', U'.', U'e', U'x', U'a', U'm', U'p', U'l', U'e'}},
      // Two-, three- and four-byte forms, and a decomposed letter as its two characters.
      {"é€😀", {U'é', U'€', U'😀'}},
      {"e\u0301", {U'e', U'\u0301'}},
      {std::string("a\0b", 3), {U'a', U'\0', U'b'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_chars(c.text), c.chars) << "text: " << c.text;
  }
}

TEST(ToChars, TurnsEachStrayByteIntoItsOwnCharacter) {
  struct Case {
    std::string text;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      // A lone continuation byte and a Latin-1 byte: each its own escape, neither equal to the
      // character of the same number.
      {"a\x80z", {U'a', 0xDC80, U'z'}},
      {"\xe9", {0xDCE9}},
      // A sequence cut short: its lead byte is stray, the next valid character is read whole.
      {"\xe2\x82"
       "b",
       {0xDCE2, 0xDC82, U'b'}},
      // An overlong form and an encoded surrogate are not well-formed either.
      {"\xc0\xaf", {0xDCC0, 0xDCAF}},
      {"\xed\xa0\x80", {0xDCED, 0xDCA0, 0xDC80}},
      {"x\xf4\x90\x80\x80", {U'x', 0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_chars(c.text), c.chars) << "text bytes: " << c.text.size();
  }
  EXPECT_NE(to_chars("\xe9"), to_chars("é"));
  EXPECT_NE(to_chars("\x80"), to_chars("\x81"));
}

}  // namespace text_chars_test
}  // namespace
}  // namespace engine
