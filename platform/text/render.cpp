/*
 * Writes values in their diagnostic form by appending to a string the caller owns. Quoting decodes
 * the text one character at a time and hands each to `escape_to`; `RecordWriter` tracks whether a
 * member was written and whether the record is closed, which decides its separators and braces.
 */
#include "platform/text/render.h"

#include <fmt/format.h>

#include "platform/check.h"
#include "platform/text/unicode.h"

namespace platform::render {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

void escape_to(std::string& out, char32_t code_point) {
  switch (code_point) {
    case U'\\':
      out += "\\\\";
      return;
    case U'"':
      out += "\\\"";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (unicode::is_unprintable(code_point)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
  } else {
    unicode::append_utf8(out, code_point);
  }
}

}  // namespace

void quote_to(std::string& out, std::string_view text) {
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (const auto code_point = unicode::next_code_point(text, offset)) {
      escape_to(out, *code_point);
    } else {
      unicode::append_utf8(out, kReplacementCharacter);
      // A failed decode leaves `offset` where it was, so without this step the loop would not end.
      ++offset;
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  quote_to(out, text);
  return out;
}

RecordWriter::RecordWriter(std::string& out, std::string_view name) : out_(out) { out_ += name; }

void RecordWriter::begin_field(std::string_view name) {
  CHECK(!finished_, "a member added to a finished record");
  // The opening brace waits for the first member, which lets a record without members stay a bare
  // name.
  out_ += any_ ? ", " : " { ";
  any_ = true;
  out_ += name;
  out_ += ": ";
}

void RecordWriter::finish() {
  CHECK(!finished_, "a record finished twice");
  finished_ = true;
  if (any_) {
    out_ += " }";
  }
}

}  // namespace platform::render

namespace platform {

void render_to(std::string& out, std::string_view text) { render::quote_to(out, text); }

void render_to(std::string& out, bool value) { out += value ? "true" : "false"; }

void render_to(std::string& out, std::int64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void render_to(std::string& out, std::uint64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace platform
