/*
 * Pins the two Base64 forms to known texts and checks that a repeated pattern is counted in
 * characters. The inputs include leftover bytes, a two-byte character and a stray byte.
 */
#include "service/text.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/encoding/sha256.h"

namespace service {
namespace {
namespace text_test {

// Views the text's own bytes without copying, so the text has to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Base64Encode, TheTwoForms) {
  // Four bytes are one full group of three and one byte over, which becomes two characters and, in
  // the standard form, two "=".
  EXPECT_EQ(base64_encode(Base64Encoding::Standard, bytes_of("foob")), "Zm9vYg==");
  EXPECT_EQ(base64_encode(Base64Encoding::UrlSafeUnpadded, bytes_of("foob")), "Zm9vYg");
  // These bits split into 62, 63 and 60; the first two are exactly where the alphabets differ,
  // "+/" against "-_".
  EXPECT_EQ(base64_encode(Base64Encoding::Standard, bytes_of("\xfb\xff")), "+/8=");
  EXPECT_EQ(base64_encode(Base64Encoding::UrlSafeUnpadded, bytes_of("\xfb\xff")), "-_8");
  EXPECT_EQ(base64_encode(Base64Encoding::Standard, {}), "");
}

TEST(Base64Encode, TheProofKeyChallengeOfRfc7636AppendixB) {
  EXPECT_EQ(base64_encode(Base64Encoding::UrlSafeUnpadded,
                          platform::sha256_bytes("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ExtendWithChars, AppendsCharactersOfThePatternRepeated) {
  struct Case {
    std::string text;
    std::string pattern;
    std::size_t n;
    std::string result;
  };
  // "padding" has seven letters, so the eighth character wraps round to "p".
  const Case cases[] = {
      {"7|", "padding", 8, "7|paddingp"},
      {"123|", "padding", 6, "123|paddin"},
      {"7|", "padding", 0, "7|"},
      {"7|", "", 5, "7|"},
      {"", "ab", 5, "ababa"},
      {"x",
       "\xc3\xa0"
       "b",
       3,
       "x\xc3\xa0"
       "b\xc3\xa0"},  // U+00E0 is one character, two bytes
      {"x",
       "\xff"
       "a",
       3,
       "x\xff"
       "a\xff"},  // a stray byte counts as one character
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    extend_with_chars(text, c.pattern, c.n);
    EXPECT_EQ(text, c.result) << c.text << " + " << c.n;
  }
}

}  // namespace text_test
}  // namespace
}  // namespace service
