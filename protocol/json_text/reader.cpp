/*
 * Reads JSON from a window of memory and reports failures with line and column. The methods peek
 * at the next byte and advance past it once it is accepted; when the window is used up, refill()
 * may supply another, so a token need not lie in one window. Strings, numbers and literals have
 * their own scanners, next_item holds the comma and bracket rules, and build_value and skip
 * combine these to build a value or pass over it. TextReader starts with its whole text as the
 * window, while StreamReader fills a buffer from a ByteStream.
 */
#include "protocol/json_text/reader.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "platform/check.h"
#include "platform/text/unicode.h"

namespace protocol::json_text {
namespace {

using Kind = DecodeErrorKind;

// Bytes a text may hold as they are: printable ASCII except the quotation mark and the
// backslash. Everything else leaves the fast loop of scan_string.
constexpr std::array<bool, 256> kPlainTextByte = [] {
  // The limit is 0x80, so 0x7F counts as plain too; control bytes and bytes from 0x80 up stay
  // false and go to their own checks.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence a lead byte opens; 0 for a byte that cannot lead one.
int utf8_length(unsigned char lead) {
  // 0xC0 and 0xC1 could only open overlong forms, and 0xF5 upwards only code points beyond
  // U+10FFFF, so these give 0 along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool begins_number(int c) { return c == '-' || is_digit(c); }

// Joins several lambdas into one callable; the exact argument type that read_scalar passes to
// `make` picks the one that runs.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Reads the scalar that begins with `c` and gives `make` of it: of a std::string, a bool, a
// std::nullptr_t or a Number. Where no scalar begins, the reader's failure for that byte.
template <typename T, typename Make>
Result<T> read_scalar(Reader& reader, int c, Make&& make, bool check_range = true) {
  switch (c) {
    case '"': {
      std::string text;
      if (auto done = reader.read_string(text); !done) {
        return std::unexpected(std::move(done.error()));
      }
      return make(std::move(text));
    }
    case 't':
    case 'f': {
      auto value = reader.read_bool();
      if (!value) return std::unexpected(std::move(value.error()));
      return make(*value);
    }
    case 'n': {
      if (auto done = reader.read_null(); !done) return std::unexpected(std::move(done.error()));
      return make(nullptr);
    }
    case kEnd:
      return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
    default:
      break;
  }
  if (!begins_number(c)) return std::unexpected(reader.fail(DecodeErrorKind::ExpectedValue));
  auto number = reader.read_number(check_range);
  if (!number) return std::unexpected(std::move(number.error()));
  return make(*number);
}

}  // namespace

FoundValue Number::found() const {
  switch (kind) {
    case Number::Kind::Unsigned:
      return FoundValue::integer(unsigned_value);
    case Number::Kind::Negative:
      return FoundValue::negative_integer(negative_value);
    case Number::Kind::Floating:
      return FoundValue::floating(floating_value);
  }
  return FoundValue::floating(floating_value);
}

Reader::Reader(const char* begin, const char* end, std::uint8_t budget)
    : window_begin_(begin), cur_(begin), end_(end), budget_(budget) {}

// Adds the length of the old window to the running offset, so positions carry on across windows:
// after windows of 10 and 6 bytes the third starts at offset 16. Moving on with unread bytes would
// lose them, hence the check.
void Reader::set_window(const char* begin, const char* end) {
  CHECK(cur_ == end_, "a window is replaced only once it has been read whole");
  window_offset_ += static_cast<std::size_t>(end_ - window_begin_);
  window_begin_ = begin;
  cur_ = begin;
  end_ = end;
}

void Reader::set_read_failure(std::string message) { read_failure_ = std::move(message); }

int Reader::peek_slow() {
  if (cur_ == end_ && !refill()) return kEnd;
  return static_cast<unsigned char>(*cur_);
}

void Reader::skip_whitespace() {
  for (;;) {
    while (cur_ != end_) {
      const char c = *cur_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++cur_;
      } else if (c == '\n') {
        ++cur_;
        ++line_;
        // Columns count from here. A raw line feed inside a string is refused as a control
        // character, so counting line feeds in whitespace is enough.
        line_start_ = offset();
      } else {
        return;
      }
    }
    if (!refill()) return;
  }
}

DecodeError Reader::fail(DecodeErrorKind kind) const {
  return DecodeError::syntax(kind, line(), column());
}

// A stream that failed also looks like the end of the data to peek(), so the stored read failure
// is reported in place of `eof_kind`.
DecodeError Reader::fail_end(DecodeErrorKind eof_kind) const {
  if (read_failure_) {
    DecodeError error = DecodeError::io(*read_failure_);
    error.set_position(line(), column());
    return error;
  }
  return fail(eof_kind);
}

DecodeError Reader::located(DecodeError error) const {
  if (!error.has_position()) error.set_position(line(), column());
  return error;
}

Result<void> Reader::enter() {
  // The last unit is not spent: a budget of 128 lets 127 brackets be open at once, and 1 lets
  // none. Each success must be matched by a leave() after the closing bracket.
  if (budget_ <= 1) return std::unexpected(fail(Kind::RecursionLimitExceeded));
  --budget_;
  return {};
}

// Stops at the first byte that differs and leaves it unread. What follows the word is not looked
// at: in "nullx" the null is read, and the x fails later in next_item() or finish().
Result<void> Reader::read_word(std::string_view word) {
  for (const char expected : word) {
    const int c = peek();
    if (c == kEnd) return std::unexpected(fail_end(Kind::EofWhileParsingValue));
    if (c != static_cast<unsigned char>(expected)) {
      return std::unexpected(fail(Kind::MalformedLiteral));
    }
    advance();
  }
  return {};
}

Result<bool> Reader::read_bool() {
  if (peek() == 't') {
    if (auto done = read_word("true"); !done) return std::unexpected(std::move(done.error()));
    return true;
  }
  if (auto done = read_word("false"); !done) return std::unexpected(std::move(done.error()));
  return false;
}

Result<void> Reader::read_null() { return read_word("null"); }

Result<void> Reader::read_colon() {
  const int c = peek_after_whitespace();
  if (c == ':') {
    advance();
    return {};
  }
  if (c == kEnd) return std::unexpected(fail_end(Kind::EofWhileParsingObject));
  return std::unexpected(fail(Kind::ExpectedColon));
}

// Reads exactly four hex digits, most significant first: for "0041" the value goes 0, 0, 4, 65. A
// bad digit is still unread when fail() takes the position.
Result<std::uint32_t> Reader::scan_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = peek();
    if (c == kEnd) return std::unexpected(fail_end(Kind::EofWhileParsingString));
    const int digit = hex_value(c);
    if (digit < 0) return std::unexpected(fail(Kind::InvalidEscape));
    advance();
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

Result<void> Reader::scan_escape(std::string* out) {
  advance();  // the backslash
  const int c = peek();
  if (c == kEnd) return std::unexpected(fail_end(Kind::EofWhileParsingString));
  char plain = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = static_cast<char>(c);
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return std::unexpected(fail(Kind::InvalidEscape));
  }
  advance();
  if (c != 'u') {
    if (out) out->push_back(plain);
    return {};
  }
  auto first = scan_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  char32_t code_point = *first;
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return std::unexpected(fail(Kind::LoneSurrogate));
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A high surrogate counts only together with the low surrogate escape right after it.
    for (const int expected : {'\\', 'u'}) {
      const int next = peek();
      if (next == kEnd) return std::unexpected(fail_end(Kind::EofWhileParsingString));
      if (next != expected) return std::unexpected(fail(Kind::LoneSurrogate));
      advance();
    }
    auto second = scan_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(fail(Kind::LoneSurrogate));
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
  }
  if (out) platform::unicode::append_utf8(*out, code_point);
  return {};
}

// Reads one multi-byte sequence. The caller must have made sure that a byte is there, since the
// lead is taken straight from `cur_`.
Result<void> Reader::scan_utf8(std::string* out) {
  // A failure points at the byte that opens the bad sequence.
  const std::size_t line_at = line();
  const std::size_t column_at = column();
  const auto invalid = [&] { return DecodeError::syntax(Kind::InvalidUtf8, line_at, column_at); };

  const auto lead = static_cast<unsigned char>(*cur_);
  const int length = utf8_length(lead);
  if (length == 0) return std::unexpected(invalid());
  // The bytes are gathered here because a sequence may straddle two windows.
  std::array<char, 4> sequence{};
  sequence[0] = static_cast<char>(lead);
  advance();
  for (int i = 1; i < length; ++i) {
    const int c = peek();
    if (c == kEnd) return std::unexpected(fail_end(Kind::EofWhileParsingString));
    if ((c & 0xC0) != 0x80) return std::unexpected(invalid());
    sequence[static_cast<std::size_t>(i)] = static_cast<char>(c);
    advance();
  }
  // The lead byte fixed the length; the platform's decoder judges the rest (overlong forms,
  // surrogates, code points beyond U+10FFFF).
  const std::string_view bytes(sequence.data(), static_cast<std::size_t>(length));
  // For example, E0 80 80 has the right length and continuation bytes but is an overlong form, so
  // it is refused here.
  std::size_t used = 0;
  if (!platform::unicode::next_code_point(bytes, used) || used != bytes.size()) {
    return std::unexpected(invalid());
  }
  if (out) out->append(bytes);
  return {};
}

// Appends runs of plain bytes in one go and hands each backslash or non-ASCII lead byte to its own
// scanner. With a null `out` the checks and failures are the same but nothing is stored, which is
// what skipping uses.
Result<void> Reader::scan_string(std::string* out) {
  advance();  // the opening quotation mark
  for (;;) {
    const char* run = cur_;
    while (run != end_ && kPlainTextByte[static_cast<unsigned char>(*run)]) ++run;
    // The run is appended before refill(), which may overwrite the buffer, and `cur_` then moves
    // to the end of the run because set_window() insists on a fully read window.
    if (out) out->append(cur_, run);
    cur_ = run;
    if (cur_ == end_) {
      if (!refill()) return std::unexpected(fail_end(Kind::EofWhileParsingString));
      continue;
    }
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      advance();
      return {};
    }
    Result<void> step;
    if (c == '\\') {
      step = scan_escape(out);
    } else if (c < 0x20) {
      return std::unexpected(fail(Kind::ControlCharacterInString));
    } else {
      step = scan_utf8(out);
    }
    if (!step) return step;
  }
}

Result<void> Reader::read_string(std::string& out) { return scan_string(&out); }

// The view points into `key_scratch_` and holds until the next read_key() call, so a caller that
// reads nested values must copy the key first.
Result<std::string_view> Reader::read_key() {
  key_scratch_.clear();
  if (auto done = scan_string(&key_scratch_); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::string_view(key_scratch_);
}

// Checks the JSON grammar while copying the number into `number_scratch_`. Integers that fit are
// built from the digits as they are read; the rest goes through from_chars on the copy, which is
// needed because a number may straddle two windows.
Result<Number> Reader::read_number(bool check_range) {
  number_scratch_.clear();
  const auto take = [&](int c) {
    number_scratch_.push_back(static_cast<char>(c));
    advance();
  };
  const auto digit_needed = [&](int c) -> DecodeError {
    return c == kEnd ? fail_end(Kind::EofWhileParsingValue) : fail(Kind::InvalidNumber);
  };

  bool negative = false;
  int c = peek();
  if (c == '-') {
    negative = true;
    take(c);
    c = peek();
  }
  // The magnitude as an integer while it fits, and what is needed to tell an overflowing
  // floating value from one too small to represent.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  int integer_digits = 0;
  if (c == '0') {
    take(c);
    c = peek();
    // JSON allows no digit after a leading zero, so "01" fails at the 1.
    if (is_digit(c)) return std::unexpected(fail(Kind::InvalidNumber));
  } else if (is_digit(c)) {
    while (is_digit(c)) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying. With 1844674407370955161 read so far, a 5 still fits and gives
      // the 64-bit maximum, while a 6 sets the flag. The flag stays set, and the wrapped magnitude
      // is then not used.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++integer_digits;
      take(c);
      c = peek();
    }
  } else {
    return std::unexpected(digit_needed(c));
  }

  bool floating = false;
  int leading_fraction_zeros = 0;
  bool fraction_nonzero = false;
  if (c == '.') {
    floating = true;
    take(c);
    c = peek();
    if (!is_digit(c)) return std::unexpected(digit_needed(c));
    while (is_digit(c)) {
      if (c != '0') fraction_nonzero = true;
      if (!fraction_nonzero) ++leading_fraction_zeros;
      take(c);
      c = peek();
    }
  }
  long long exponent = 0;
  if (c == 'e' || c == 'E') {
    floating = true;
    take(c);
    c = peek();
    bool exponent_negative = false;
    if (c == '+' || c == '-') {
      exponent_negative = c == '-';
      take(c);
      c = peek();
    }
    if (!is_digit(c)) return std::unexpected(digit_needed(c));
    while (is_digit(c)) {
      // Stops growing once it reaches 1,000,000,000, so a long run of exponent digits cannot
      // overflow: the value stays below 10,000,000,000, far beyond what a double can hold.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
      take(c);
      c = peek();
    }
    if (exponent_negative) exponent = -exponent;
  }

  Number number;
  if (!floating && !overflow) {
    if (!negative) {
      number.kind = Number::Kind::Unsigned;
      number.unsigned_value = magnitude;
      return number;
    }
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(1) << 63;
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      number.kind = Number::Kind::Negative;
      // The magnitude 2^63 has no positive signed counterpart, so the minimum is given directly;
      // smaller magnitudes can be converted and negated.
      number.negative_value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(magnitude);
      return number;
    }
    // "-0" and integers below the signed 64-bit range are floating.
  }
  number.kind = Number::Kind::Floating;
  const char* first = number_scratch_.data();
  const char* last = first + number_scratch_.size();
  const auto [end, error] = std::from_chars(first, last, number.floating_value);
  CHECK(end == last || error != std::errc{}, "the scanned number is one JSON number");
  // from_chars leaves the value untouched here, so it is set below. 0.01e400 gives 400 - 2 = 398
  // and is too large; 1000e-400 gives -400 + 4 - 1 = -397 and becomes zero with its sign kept.
  if (error == std::errc::result_out_of_range) {
    // The decimal exponent of the first significant digit says which way it left the range.
    const long long magnitude_exponent =
        integer_digits > 0 ? exponent + integer_digits - 1
                           : exponent - (fraction_nonzero ? leading_fraction_zeros + 1 : 0);
    if (magnitude_exponent > 0) {
      if (check_range) return std::unexpected(fail(Kind::NumberOutOfRange));
      number.floating_value = negative ? -std::numeric_limits<double>::infinity()
                                       : std::numeric_limits<double>::infinity();
    } else {
      number.floating_value = negative ? -0.0 : 0.0;
    }
  } else {
    CHECK(error == std::errc{}, "the scanned number is one JSON number");
  }
  return number;
}

// Tells whether another item follows, consuming the comma between items but leaving the closing
// bracket unread for the caller. `first` must be true only right after the opening bracket: then
// no comma is expected, and "[,1]" gives true here and fails when the value is read.
Result<bool> Reader::next_item(bool first, int closing, DecodeErrorKind eof_kind,
                               DecodeErrorKind no_comma_kind) {
  int c = peek_after_whitespace();
  if (c == closing) return false;
  if (!first) {
    if (c == kEnd) return std::unexpected(fail_end(eof_kind));
    if (c != ',') return std::unexpected(fail(no_comma_kind));
    advance();
    c = peek_after_whitespace();
    if (c == closing) return std::unexpected(fail(Kind::TrailingComma));
  }
  if (c == kEnd) return std::unexpected(fail_end(eof_kind));
  return true;
}

Result<bool> Reader::next_member(bool first) {
  auto more = next_item(first, '}', Kind::EofWhileParsingObject, Kind::ExpectedObjectCommaOrEnd);
  // Callers can therefore go straight to the key, whose scanner steps over the opening quotation
  // mark without looking at it.
  if (more && *more && peek() != '"') return std::unexpected(fail(Kind::KeyMustBeAString));
  return more;
}

Result<bool> Reader::next_element(bool first) {
  return next_item(first, ']', Kind::EofWhileParsingList, Kind::ExpectedListCommaOrEnd);
}

// Accepts only the closing bracket. A further element, as in ", 2]", fails as trailing characters,
// while a comma right before the bracket fails as a trailing comma.
Result<void> Reader::close_record_array() {
  int c = peek_after_whitespace();
  if (c == ']') {
    advance();
    return {};
  }
  if (c == ',') {
    advance();
    c = peek_after_whitespace();
    if (c == ']') return std::unexpected(fail(Kind::TrailingComma));
  }
  if (c == kEnd) return std::unexpected(fail_end(Kind::EofWhileParsingList));
  return std::unexpected(fail(Kind::TrailingCharacters));
}

Result<FoundValue> Reader::read_found() {
  const int c = peek_after_whitespace();
  // A bracket only tells the kind and stays unread, so the contents of an array or object are
  // neither checked nor consumed; a scalar is read whole.
  if (c == '[') return FoundValue::array();
  if (c == '{') return FoundValue::object();
  return read_scalar<FoundValue>(
      *this, c,
      Overloaded{
          [](std::string&& text) { return FoundValue::string(std::move(text)); },
          [](bool flag) { return FoundValue::boolean(flag); },
          [](std::nullptr_t) { return FoundValue::null(); },
          [](const Number& number) { return number.found(); },
      });
}

Result<void> Reader::skip_scalar(int first) {
  switch (first) {
    case '"':
      return scan_string(nullptr);
    case 't':
      return read_word("true");
    case 'f':
      return read_word("false");
    case 'n':
      return read_word("null");
    case kEnd:
      return std::unexpected(fail_end(Kind::EofWhileParsingValue));
    default:
      if (begins_number(first)) {
        // A skipped number is not ours to use, so only its syntax counts.
        auto number = read_number(false);
        if (!number) return std::unexpected(std::move(number.error()));
        return {};
      }
      return std::unexpected(fail(Kind::ExpectedValue));
  }
}

Result<void> Reader::skip_value() { return skip(false); }

Result<void> Reader::skip_value_in_budget() { return skip(true); }

// The loop keeps its own stack instead of recursing, so deep nesting does not use up the call
// stack. For "[[]]" the outer bracket is pushed, the inner one is empty and closes at once, and
// the second loop then closes the outer one and returns on the empty stack.
Result<void> Reader::skip(bool in_budget) {
  // One entry per open bracket: true for an object, false for an array. A value skipped
  // outside the budget is not ours to judge, so it may nest as deep as the body allows.
  std::vector<bool> open;
  const auto close_innermost = [&] {
    close();
    if (in_budget) leave();
  };
  for (;;) {
    // A value begins here.
    int c = peek_after_whitespace();
    if (c == '{' || c == '[') {
      if (in_budget) {
        // Charged before the bracket is consumed, in the same order as in build_value(), so both
        // run out of budget at the same byte.
        if (auto entered = enter(); !entered) return entered;
      }
      advance();
      const bool object = c == '{';
      auto more = object ? next_member(true) : next_element(true);
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) {
        open.push_back(object);
        if (object) {
          if (auto key = scan_string(nullptr); !key) return key;
          if (auto colon = read_colon(); !colon) return colon;
        }
        continue;
      }
      close_innermost();
    } else if (auto scalar = skip_scalar(c); !scalar) {
      return scalar;
    }
    // A value ended here: go on in the innermost open bracket, closing those that end.
    for (;;) {
      if (open.empty()) return {};
      const bool object = open.back();
      auto more = object ? next_member(false) : next_element(false);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        close_innermost();
        open.pop_back();
        continue;
      }
      if (object) {
        if (auto key = scan_string(nullptr); !key) return key;
        if (auto colon = read_colon(); !colon) return colon;
      }
      break;
    }
  }
}

Result<nlohmann::json> Reader::read_any_value() { return build_value(true); }

Result<nlohmann::json> Reader::read_lenient_value() { return build_value(false); }

Result<nlohmann::json> Reader::build_value(bool check_range) {
  // Recursion is bounded by the nesting budget (at most 255 levels).
  const int c = peek_after_whitespace();
  if (c == '{' || c == '[') {
    if (auto entered = enter(); !entered) return std::unexpected(std::move(entered.error()));
    advance();
    const bool object = c == '{';
    nlohmann::json value = object ? nlohmann::json::object() : nlohmann::json::array();
    for (bool first = true;; first = false) {
      auto more = object ? next_member(first) : next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      std::string key;
      if (object) {
        auto read = read_key();
        if (!read) return std::unexpected(std::move(read.error()));
        // Copied at once, because a nested object read by build_value() below reuses the scratch
        // behind the view.
        key = *read;
        if (auto colon = read_colon(); !colon) return std::unexpected(std::move(colon.error()));
      }
      auto element = build_value(check_range);
      if (!element) return element;
      if (object) {
        // A repeated key keeps its last value: {"a":1,"a":2} gives 2.
        value.get_ref<nlohmann::json::object_t&>().insert_or_assign(std::move(key),
                                                                    std::move(*element));
      } else {
        value.get_ref<nlohmann::json::array_t&>().push_back(std::move(*element));
      }
    }
    close();
    leave();
    return value;
  }
  return read_scalar<nlohmann::json>(
      *this, c,
      Overloaded{
          [](std::string&& text) { return nlohmann::json(std::move(text)); },
          [](bool flag) { return nlohmann::json(flag); },
          [](std::nullptr_t) { return nlohmann::json(nullptr); },
          [](const Number& number) {
            switch (number.kind) {
              case Number::Kind::Unsigned:
                // The stored type decides what is_number_unsigned() answers later: 7 is unsigned,
                // while 7.0 is not.
                return nlohmann::json(number.unsigned_value);
              case Number::Kind::Negative:
                return nlohmann::json(number.negative_value);
              case Number::Kind::Floating:
                break;
            }
            return nlohmann::json(number.floating_value);
          },
      },
      check_range);
}

// Only whitespace may remain. A failed stream also looks like the end here, so a read failure is
// checked before success is given; fail_end() then returns that failure and the end-of-data kind
// goes unused.
Result<void> Reader::finish() {
  const int c = peek_after_whitespace();
  if (c != kEnd) return std::unexpected(fail(Kind::TrailingCharacters));
  if (read_failure_) return std::unexpected(fail_end(Kind::EofWhileParsingValue));
  return {};
}

// The window points straight into `body`, so those bytes must outlive the reader.
TextReader::TextReader(std::string_view body, std::uint8_t budget)
    : Reader(body.data(), body.data() + body.size(), budget) {}

StreamReader::StreamReader(ByteStream& stream, std::size_t buffer_size, std::uint8_t budget)
    : Reader(nullptr, nullptr, budget),
      stream_(stream),
      buffer_(std::make_unique<char[]>(buffer_size)),
      capacity_(buffer_size) {
  // A zero capacity would make every read deliver nothing, which refill() takes as the end of the
  // data.
  CHECK(buffer_size > 0, "a stream is read through a buffer of at least one byte");
}

// Returns true only with at least one new byte in the window. `done_` makes the end or a failure
// final, so the stream is not read again after it.
bool StreamReader::refill() {
  while (!done_) {
    auto read = stream_.read(buffer_.get(), capacity_);
    if (read) {
      CHECK(*read <= capacity_, "a read delivers at most what was asked for");
      set_window(buffer_.get(), buffer_.get() + *read);
      if (*read > 0) return true;
      done_ = true;
    } else if (read.error().kind == StreamError::Kind::Failed) {
      set_read_failure(std::move(read.error().message));
      done_ = true;
    }
    // An interrupted read is simply made again.
  }
  return false;
}

}  // namespace protocol::json_text
