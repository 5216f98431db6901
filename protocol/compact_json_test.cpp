/*
 * Checks the JSON text writers against exact expected strings. The escaping table runs through
 * both value types and through append_compact_text, which has a shortcut for plain texts and must
 * still agree with the full writer. The later tests fix the member order and the indented layout.
 */
#include "protocol/compact_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace compact_json_test {

TEST(CompactJson, TextsEscapeOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Invalid UTF-8 is replaced per faulty byte: the three bytes of an encoded surrogate become
  // three U+FFFD, a lone lead byte one. The row starting with a zero byte gives its length, since
  // the literal would otherwise end there.
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"a/b", R"("a/b")"},  // the solidus as it is
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"perch\xC3\xA9 \xE2\x82\xAC", "\"perch\xC3\xA9 \xE2\x82\xAC\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                            // never throws on a stray byte
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // nor on a character cut short
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // nor on a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_json(nlohmann::json(c.text)), c.expected);
    EXPECT_EQ(compact_json(nlohmann::ordered_json(c.text)), c.expected);
    // Starting from a non-empty string shows that the text is added, not assigned.
    std::string appended = "[";
    append_compact_text(appended, c.text);
    EXPECT_EQ(appended, "[" + c.expected);
  }
}

// Sorting goes by byte, so "Beta" precedes "alpha": B is 0x42, a is 0x61.
TEST(CompactJson, MemberOrderFollowsTheValueType) {
  nlohmann::json sorted;
  sorted["zeta"] = 1;
  sorted["alpha"] = nlohmann::json::array({"x", nullptr, true});
  sorted["Beta"] = nlohmann::json::object();
  EXPECT_EQ(compact_json(sorted), R"({"Beta":{},"alpha":["x",null,true],"zeta":1})");

  nlohmann::ordered_json ordered;
  ordered["zeta"] = -1;
  // The largest unsigned 64-bit value must come out digit for digit, neither negative nor rounded.
  ordered["alpha"] = 18446744073709551615u;
  EXPECT_EQ(compact_json(ordered), R"({"zeta":-1,"alpha":18446744073709551615})");
}

TEST(PrettyJson, TwoBlanksPerLevelInDeclarationOrderWithoutAFinalLineFeed) {
  nlohmann::ordered_json value;
  value["zeta"] = "perch\xC3\xA9 \"q\"\n";
  value["alpha"] =
      nlohmann::ordered_json::array({1, nlohmann::ordered_json::object({{"k", nullptr}})});
  value["empty_object"] = nlohmann::ordered_json::object();
  value["empty_array"] = nlohmann::ordered_json::array();
  // Empty containers stay on one line, also inside an object.
  EXPECT_EQ(pretty_json(value),
            "{\n"
            "  \"zeta\": \"perch\xC3\xA9 \\\"q\\\"\\n\",\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty_object\": {},\n"
            "  \"empty_array\": []\n"
            "}");
  EXPECT_EQ(pretty_json(nlohmann::ordered_json::object()), "{}");
}

}  // namespace compact_json_test
}  // namespace
}  // namespace protocol
