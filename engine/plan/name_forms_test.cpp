#include "engine/plan/name_forms.h"

#include <string>

#include <gtest/gtest.h>

namespace engine::plan::unicode {
namespace {
namespace plan_name_forms_test {

const std::string kComposed = "caf\xC3\xA9";     // café, é as one character
const std::string kDecomposed = "cafe\xCC\x81";  // e and the combining acute accent

TEST(NameForms, BothFormsDecideCanonicalEquivalenceAlike) {
  EXPECT_EQ(nfc(kDecomposed), kComposed);
  EXPECT_EQ(normalize(kComposed, true), kDecomposed);
  EXPECT_EQ(normalize(kDecomposed, false), kComposed);
  EXPECT_EQ(normalize(kComposed, true), normalize(kDecomposed, true));
  EXPECT_TRUE(same_nfc(kComposed, kDecomposed));
  EXPECT_TRUE(same_nfc("a", "a"));
  EXPECT_FALSE(same_nfc("cafe", kComposed));
}

TEST(NameForms, RemoteNamesTheServerCouldHold) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"report.txt", true},
      {"", false},
      {"   ", false},
      {" a ", true},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"a\\b", false},
      {"tab\there", false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},  // U+0085, a C1 control
      {"nbsp\xC2\xA0", true},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
      // 255 characters of two bytes each: counted in characters, not bytes.
      {[] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_remote_name(c.name), c.valid) << c.name;
}

}  // namespace plan_name_forms_test
}  // namespace
}  // namespace engine::plan::unicode
