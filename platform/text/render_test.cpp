/*
 * Checks the exact text of quoted strings, basic values, optionals, pointers, wrappers and
 * records. The fixture types bring their own `render_to` overloads, so the tests also cover how
 * `to_text` finds an overload in another namespace and how nested values append to one shared
 * string. The death tests cover the checks on null pointers and on the order of `RecordWriter`
 * calls.
 */
#include "platform/text/render.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/unicode.h"

namespace {
namespace text_render_test {

using platform::render::to_text;

TEST(Quote, EscapesTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Raw literals show the escapes just as the log would. Cases that expect non-ASCII bytes use
  // ordinary literals, because \x is not interpreted in a raw one. The encoded surrogate gives
  // three replacement characters: 0xED may not be followed by 0xA0, and neither remaining byte can
  // start a sequence.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(C:\dir\file)", R"("C:\\dir\\file")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string{"nul\0end", 7}, R"("nul\0end")"},
      {"line one\nline two", R"("line one\nline two")"},
      {"it's ok", R"("it's ok")"},
      {R"(\u{1})", R"("\\u{1}")"},  // an escape-looking text stays itself
      {"\x01", R"("\u{1}")"},       // other C0 controls
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},                                           // DEL
      {"\xC2\x85", R"("\u{85}")"},                                       // C1 control
      {"\xC2\xA0", R"("\u{a0}")"},                                       // no-break space (Zs)
      {"\xE3\x80\x80", R"("\u{3000}")"},                                 // ideographic space (Zs)
      {"\xC2\xAD", R"("\u{ad}")"},                                       // soft hyphen (Cf)
      {"\xE2\x80\x8B", R"("\u{200b}")"},                                 // zero-width space (Cf)
      {"\xEF\xBB\xBF", R"("\u{feff}")"},                                 // byte-order mark (Cf)
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},             // Zl, Zp
      {"\xEE\x80\x80", R"("\u{e000}")"},                                 // private use (Co)
      {"\xCD\xB8", R"("\u{378}")"},                                      // unassigned (Cn)
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},                           // noncharacter, unassigned
      {"citt\xC3\xA0 perch\xC3\xA9", "\"citt\xC3\xA0 perch\xC3\xA9\""},  // accents as they are
      {"e\xCC\x81", "\"e\xCC\x81\""},                                    // combining mark as it is
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xE2\x82\xAC 5", "\"\xE2\x82\xAC 5\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                            // a stray byte becomes U+FFFD
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    // `PrintToString` keeps control characters and stray bytes readable in a failure message.
    EXPECT_EQ(platform::render::quoted(c.input), c.expected) << testing::PrintToString(c.input);
    // Holds for the malformed inputs too, since their stray bytes are replaced.
    EXPECT_TRUE(platform::unicode::is_valid_utf8(platform::render::quoted(c.input)));
  }
}

TEST(Quote, AppendsToWhatIsThere) {
  // Existing content must survive, because nested renderings all append to the same string.
  std::string out = "message: ";
  platform::render::quote_to(out, "x\n");
  EXPECT_EQ(out, "message: \"x\\n\"");
}

TEST(Render, BasicValues) {
  EXPECT_EQ(to_text(true), "true");
  EXPECT_EQ(to_text(false), "false");
  // A plain int matches neither 64-bit overload exactly and goes through the `RenderedInteger`
  // template, which widens it by signedness.
  EXPECT_EQ(to_text(0), "0");
  EXPECT_EQ(to_text(-42), "-42");
  EXPECT_EQ(to_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_text(std::uint16_t{500}), "500");
  EXPECT_EQ(to_text(std::int8_t{-7}), "-7");
  EXPECT_EQ(to_text(std::uint8_t{255}), "255");  // a byte is a number, not a character
  EXPECT_EQ(to_text(std::uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(to_text(std::string{"a\"b"}), R"("a\"b")");
  // Needs the `const char*` overload: without it the pointer would convert to bool, a better match
  // than `string_view`, and the text would be "true".
  EXPECT_EQ(to_text("lit"), R"("lit")");
  EXPECT_EQ(to_text(std::string_view{"view"}), R"("view")");
}

TEST(Render, OptionalsAreNoneOrSome) {
  EXPECT_EQ(to_text(std::optional<std::uint16_t>{}), "None");
  EXPECT_EQ(to_text(std::optional<std::uint16_t>{500}), "Some(500)");
  EXPECT_EQ(to_text(std::optional<std::string>{}), "None");
  EXPECT_EQ(to_text(std::optional<std::string>{""}), R"(Some(""))") << "empty is not absent";
  EXPECT_EQ(to_text(std::optional<std::string>{"1.2\n"}), R"(Some("1.2\n"))");
  // The outer optional holds a value that is itself empty, so the two levels stay distinguishable.
  EXPECT_EQ(to_text(std::optional<std::optional<bool>>{std::optional<bool>{}}), "Some(None)");
}

TEST(Render, PointersRenderTheirValue) {
  EXPECT_EQ(to_text(std::make_unique<std::string>("boxed")), R"("boxed")");
  EXPECT_EQ(to_text(std::make_shared<const int>(7)), "7");
  // The optional passes its pointer to `value_to`. Argument-dependent lookup searches only std for
  // this type, so the pointer overload has to be declared before `value_to` is defined.
  EXPECT_EQ(to_text(std::optional<std::unique_ptr<int>>{std::make_unique<int>(3)}), "Some(3)");
}

TEST(RenderDeathTest, NullPointerIsABug) {
  // The check runs before the pointer is dereferenced, so the process ends with this message.
  EXPECT_DEATH(to_text(std::unique_ptr<int>{}), "a rendered pointer holds a value");
}

// Small stand-ins for the records and variants that later render this way; each renders
// through its own render_to in its own namespace, as real types do.
namespace fixture {

enum class Code { Internal, NotFound };

// A scoped enumeration does not convert to an integer, so without this overload it would have no
// rendering.
void render_to(std::string& out, Code code) {
  out += code == Code::Internal ? "Internal" : "NotFound";
}

// Three optional members let one record show both the None and the Some form.
struct ServerError {
  Code code;
  std::optional<std::string> raw_code;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> message;
};

void render_to(std::string& out, const ServerError& value) {
  // The temporary writer lives until the end of the whole statement, so the references returned by
  // `field` stay valid along the chain. Members appear in the order of the calls, not of the
  // declaration, so the two must be kept in step by hand.
  platform::render::RecordWriter(out, "ServerError")
      .field("code", value.code)
      .field("raw_code", value.raw_code)
      .field("http_status", value.http_status)
      .field("message", value.message)
      .finish();
}

// A stop reason: the variant with members above, or the member-less NotEnabled.
struct StopReason {
  // Empty stands for NotEnabled.
  std::optional<ServerError> server_error;
};

void render_to(std::string& out, const StopReason& value) {
  if (value.server_error) {
    // Renders the record itself, not the optional around it, so no "Some(" appears in the output.
    render_to(out, *value.server_error);
  } else {
    // Finishing without a member writes no braces.
    platform::render::RecordWriter(out, "NotEnabled").finish();
  }
}

struct Stopped {
  StopReason reason;
};

void render_to(std::string& out, const Stopped& value) {
  // The reason is appended in place, between the braces of this record, by the overload above.
  platform::render::RecordWriter(out, "Stopped").field("reason", value.reason).finish();
}

struct NodeId {
  std::string text;
};

void render_to(std::string& out, const NodeId& value) {
  // The inner text goes through the string overload and is therefore quoted: NodeId("abc").
  platform::render::wrapper_to(out, "NodeId", value.text);
}

struct Moved {
  NodeId node;
  // Absence is rendered as None and the member's name is still written.
  std::optional<NodeId> to;
};

void render_to(std::string& out, const Moved& value) {
  platform::render::RecordWriter(out, "Moved")
      .field("node", value.node)
      .field("to", value.to)
      .finish();
}

}  // namespace fixture

TEST(Render, RecordsShowEveryMemberInOrder) {
  const fixture::ServerError error{fixture::Code::Internal, std::nullopt, 500, std::nullopt};
  // The outer braces make the `Stopped` and the inner ones its `StopReason`, whose optional takes
  // the error.
  EXPECT_EQ(to_text(fixture::Stopped{{error}}),
            "Stopped { reason: ServerError { code: Internal, raw_code: None, "
            "http_status: Some(500), message: None } }");
  const fixture::ServerError full{fixture::Code::NotFound, "gone", 404, "line\nbreak"};
  // Raw literals again: the line break in the message must come out as a backslash and an n, which
  // keeps the record on one line.
  EXPECT_EQ(to_text(full),
            R"(ServerError { code: NotFound, raw_code: Some("gone"), http_status: Some(404), )"
            R"(message: Some("line\nbreak") })");
}

TEST(Render, MemberlessRecordIsItsBareName) {
  std::string out;
  platform::render::RecordWriter(out, "Idle").finish();
  EXPECT_EQ(out, "Idle");
  // Empty braces leave the reason's optional without a value, which selects the NotEnabled branch.
  EXPECT_EQ(to_text(fixture::Stopped{}), "Stopped { reason: NotEnabled }");
}

TEST(Render, WrappersShowNameAndValue) {
  EXPECT_EQ(to_text(fixture::NodeId{"abc"}), R"(NodeId("abc"))");
  EXPECT_EQ(to_text(std::optional<fixture::NodeId>{fixture::NodeId{"0"}}), R"(Some(NodeId("0")))");
  // A tab inside a wrapped text is escaped even two levels down, because each level uses the same
  // string overload.
  EXPECT_EQ(to_text(fixture::Moved{fixture::NodeId{"a"}, fixture::NodeId{"b\tc"}}),
            R"(Moved { node: NodeId("a"), to: Some(NodeId("b\tc")) })");
  EXPECT_EQ(to_text(fixture::Moved{fixture::NodeId{"a"}, std::nullopt}),
            R"(Moved { node: NodeId("a"), to: None })");
}

TEST(RenderDeathTest, RecordWriterMisuseIsABug) {
  // The block runs in a child process, so the writer it misuses does not affect this one.
  EXPECT_DEATH(
      {
        std::string out;
        platform::render::RecordWriter writer(out, "Twice");
        writer.finish();
        writer.finish();
      },
      "a record finished twice");
  // Closing an empty record also marks it finished, so a later member is refused before anything
  // is appended.
  EXPECT_DEATH(
      {
        std::string out;
        platform::render::RecordWriter writer(out, "Late");
        writer.finish();
        writer.field("a", 1);
      },
      "a member added to a finished record");
}

}  // namespace text_render_test
}  // namespace
