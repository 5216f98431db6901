/*
 * Checks the JSON text written for sign-in requests and the `json_pretty` writers that produce
 * such layouts. Expected texts are compared byte for byte, so member order, two-space indentation,
 * commas and the absence of a final newline all count. The writer tests append to a shared string
 * through nested objects and arrays, each given its depth and closed with finish(), inner ones
 * first. The last test covers the exact matching of the sign-in answer's tag.
 */
#include "protocol/sign_in.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_pretty.h"

namespace protocol {
namespace {
namespace sign_in_test {

// Shared by the request bodies and the writer tests, whose expected texts repeat these values
// literally. The linux enum value is written in lower case.
DeviceInfo device() {
  return DeviceInfo{
      .device_id = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b",
      .name = "portatile-ufficio",
      .os = DeviceOs::Linux,
      .os_version = "Debian GNU/Linux 12 (bookworm)",
      .client_version = "0.1.0",
  };
}

TEST(SignInBodies, AreWrittenByteForByte) {
  // The device as the last member of a top-level body: one level deeper, then the closing line.
  const std::string nested_device =
      "  \"device\": {\n"
      "    \"device_id\": \"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b\",\n"
      "    \"name\": \"portatile-ufficio\",\n"
      "    \"os\": \"linux\",\n"
      "    \"os_version\": \"Debian GNU/Linux 12 (bookworm)\",\n"
      "    \"client_version\": \"0.1.0\"\n"
      "  }\n";
  struct Case {
    std::string label;
    std::string written;
    std::string expected;
  };
  // An exchange request without a device leaves the member out altogether, and `device_name` then
  // ends without a comma. An empty text is still written, as "".
  const std::vector<Case> cases = {
      {"device", device().serialize(),
       "{\n"
       "  \"device_id\": \"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b\",\n"
       "  \"name\": \"portatile-ufficio\",\n"
       "  \"os\": \"linux\",\n"
       "  \"os_version\": \"Debian GNU/Linux 12 (bookworm)\",\n"
       "  \"client_version\": \"0.1.0\"\n"
       "}"},
      {"password sign-in",
       LoginRequest{.email = "anna@example.it", .password = "segreta", .device = device()}
           .serialize(),
       "{\n"
       "  \"email\": \"anna@example.it\",\n"
       "  \"password\": \"segreta\",\n" +
           nested_device + "}"},
      {"second step",
       TwoFactorRequest{
           .challenge_id = "ch-1", .method = TwoFactorMethod::RecoveryCode, .code = "ABCD-1234"}
           .serialize(),
       "{\n"
       "  \"challenge_id\": \"ch-1\",\n"
       "  \"method\": \"recovery_code\",\n"
       "  \"code\": \"ABCD-1234\"\n"
       "}"},
      {"code exchange without device",
       ExchangeRequest{.code = "c0de", .code_verifier = "v3r1f1er", .device_name = "pc"}
           .serialize(),
       "{\n"
       "  \"code\": \"c0de\",\n"
       "  \"code_verifier\": \"v3r1f1er\",\n"
       "  \"device_name\": \"pc\"\n"
       "}"},
      {"code exchange with device",
       ExchangeRequest{
           .code = "c0de", .code_verifier = "v3r1f1er", .device_name = "pc", .device = device()}
           .serialize(),
       "{\n"
       "  \"code\": \"c0de\",\n"
       "  \"code_verifier\": \"v3r1f1er\",\n"
       "  \"device_name\": \"pc\",\n" +
           nested_device + "}"},
      {"refresh", RefreshRequest{.refresh_token = "rt.1"}.serialize(),
       "{\n"
       "  \"refresh_token\": \"rt.1\"\n"
       "}"},
      {"empty texts", RefreshRequest{}.serialize(),
       "{\n"
       "  \"refresh_token\": \"\"\n"
       "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.label;
}

TEST(SignInBodies, EscapeTextsAsJsonStrings) {
  struct Case {
    std::string label;
    std::string password;
    std::string written;
  };
  // The control characters are built with an explicit length of 3, because the first is a NUL and
  // a plain literal would end there. Only the quotation mark, the backslash and the controls below
  // 0x20 are escaped; DEL, the slash and text beyond ASCII pass through as they are.
  const std::vector<Case> cases = {
      {"quotation mark and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"accented letters stay UTF-8", "perch\u00e9 cos\u00ec", "\"perch\u00e9 cos\u00ec\""},
      {"other scripts and emoji stay UTF-8", "\u4e2d\U0001F600", "\"\u4e2d\U0001F600\""},
      {"two-character escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls as \\u00xx", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL and slash are themselves", "\x7f/", "\"\x7f/\""},
      {"line separator is itself", "\u2028", "\"\u2028\""},
  };
  for (const Case& c : cases) {
    const std::string body =
        LoginRequest{.email = "e", .password = c.password, .device = device()}.serialize();
    // Searching for the whole line, from its indentation to the comma, makes sure that nothing
    // stands before or after the escaped text. The comma is there because `device` follows.
    const std::string line = "  \"password\": " + c.written + ",\n";
    EXPECT_NE(body.find(line), std::string::npos) << c.label << "\n" << body;
  }
}

TEST(JsonPretty, WritesArraysAndMapsAtTheirMembersIndentation) {
  std::string out;
  json_pretty::Object top(out, 0);
  json_pretty::write_text_list_field(top, "list", {"a", "b\"c"});
  json_pretty::write_text_list_field(top, "none", {});
  // Given out of order on purpose: the keys are written sorted by bytes, guide before website, and
  // the accented letter last because its first byte, 0xc3, is above the ASCII letters.
  json_pretty::write_text_map_field(top, "map",
                                    {{"website", "w"}, {"guide", "g"}, {"\xc3\xa0", "x"}});
  json_pretty::write_text_map_field(top, "empty", {});
  json_pretty::write_field(top, "nested", [&](std::string& o) {
    // The depth is passed by hand and must match the real nesting: the outer array is at 1 and the
    // inner at 2, so the element 1 is indented by 2 * (2 + 1) = 6 spaces and the inner bracket
    // closes at 4.
    json_pretty::Array outer(o, 1);
    outer.begin_element();
    json_pretty::Array inner(o, 2);
    inner.begin_element();
    o += "1";
    // Both arrays append to the same string, so the inner one has to be closed before the outer.
    inner.finish();
    outer.finish();
  });
  top.finish();
  EXPECT_EQ(out,
            "{\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\\\"c\"\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"map\": {\n"
            "    \"guide\": \"g\",\n"
            "    \"website\": \"w\",\n"
            "    \"\xc3\xa0\": \"x\"\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"nested\": [\n"
            "    [\n"
            "      1\n"
            "    ]\n"
            "  ]\n"
            "}");
}

TEST(JsonPretty, WritesObjectsAtAnyDepth) {
  std::string out;
  json_pretty::Object top(out, 0);
  // Names are escaped like values, so the quotation mark in this key comes out with a backslash.
  json_pretty::write_text_field(top, "k\"ey", "v");
  json_pretty::write_field(top, "empty", [](std::string& o) {
    json_pretty::Object empty(o, 1);
    empty.finish();
  });
  // A null pointer writes the member as null, unlike the exchange request above, which omits a
  // device it doesn't have.
  json_pretty::write_optional_device_field(top, "device", nullptr);
  json_pretty::write_os_field(top, "os", DeviceOs::MacOs);
  json_pretty::write_two_factor_method_field(top, "method", TwoFactorMethod::Totp);
  top.finish();
  EXPECT_EQ(out,
            "{\n"
            "  \"k\\\"ey\": \"v\",\n"
            "  \"empty\": {},\n"
            "  \"device\": null,\n"
            "  \"os\": \"macos\",\n"
            "  \"method\": \"totp\"\n"
            "}");

  // With no members there is no line break between the braces, at the top level as well as inside
  // another object.
  std::string nothing;
  json_pretty::Object empty(nothing, 0);
  empty.finish();
  EXPECT_EQ(nothing, "{}");

  std::string nested;
  // At depth 2 the members are indented by 6 spaces and the closing brace by 4. The opening brace
  // has no indentation, since it would follow a name on the same line.
  json_pretty::Object deep(nested, 2);
  json_pretty::write_device_field(deep, "device", device());
  deep.finish();
  EXPECT_EQ(nested,
            "{\n"
            "      \"device\": {\n"
            "        \"device_id\": \"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b\",\n"
            "        \"name\": \"portatile-ufficio\",\n"
            "        \"os\": \"linux\",\n"
            "        \"os_version\": \"Debian GNU/Linux 12 (bookworm)\",\n"
            "        \"client_version\": \"0.1.0\"\n"
            "      }\n"
            "    }");
}

TEST(LoginResponseTag, MatchesTheTwoTextsExactly) {
  EXPECT_EQ(LoginResponse::match_tag("tokens").value(), LoginResponseTag::Tokens);
  EXPECT_EQ(LoginResponse::match_tag("two_factor_required").value(),
            LoginResponseTag::TwoFactorRequired);
  // Near misses: neither capitals nor a leading space is forgiven, and the empty text is an
  // unknown variant like the others.
  for (const std::string_view text : {"Tokens", " tokens", "locked", ""}) {
    const auto read = LoginResponse::match_tag(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().kind(), DecodeErrorKind::UnknownVariant);
    EXPECT_EQ(read.error().accepted(), (std::vector<std::string>{"tokens", "two_factor_required"}));
  }
  // Called directly, the match names the text it was given, whereas failures of a whole answer
  // show only "(string)" in its place.
  EXPECT_EQ(LoginResponse::match_tag("locked").error().message(),
            "unknown variant `locked`, expected `tokens` or `two_factor_required`");
}

}  // namespace sign_in_test
}  // namespace
}  // namespace protocol
