// The JSON pull reader that every protocol record is decoded from when the server's answer is
// read as text. It is written once over a window of bytes; two sources fill that window: an
// answer body held whole in memory (`TextReader`) and a body that streams in while it is decoded
// (`StreamReader`). Both give the same tokens, the same failures and the same positions, so a
// record decoder written against `Reader` behaves identically over either.
//
// What the record decoders need and no packaged parser offers together: pulling one token at a
// time with one byte of look-ahead, every member in document order, exact failure kinds with the
// line and column (1-based, columns in bytes) where reading stopped, a nesting budget for the
// values a decoder actually reads, and skipping an unknown value of any depth without recursion.
//
// Texts are checked as they are read, skipped ones included: escapes are decoded (a surrogate
// pair joins into one character, a lone surrogate fails), raw control characters and malformed
// UTF-8 fail. Numbers are classified as unsigned, negative or floating; "-0", fractions,
// exponents and integers beyond 64 bits are floating. A skipped number is checked for its
// syntax only: its range matters only to a reader that takes its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/decode_error.h"
#include "protocol/json_text/byte_stream.h"

namespace protocol::json_text {

template <typename T>
using Result = std::expected<T, DecodeError>;

// Levels of arrays and objects a body may open: opening one while a single level is left fails,
// so at most 127 are open at once.
inline constexpr std::uint8_t kNestingBudget = 128;

// What `Reader::peek` returns when no byte follows (the body ended, or could not be read).
inline constexpr int kEnd = -1;

// A JSON number as the reader classifies it; exactly one of the three values is meaningful.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, Floating };

  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double floating_value = 0;

  FoundValue found() const;
};

// Owned by the thread that decodes one body; used for that body only, then dropped.
class Reader {
 public:
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  virtual ~Reader() = default;

  // Where the next unread byte stands.
  std::size_t line() const { return line_; }
  std::size_t column() const { return offset() - line_start_ + 1; }

  // The next byte (0 to 255) without consuming it, or kEnd.
  int peek() { return cur_ != end_ ? static_cast<unsigned char>(*cur_) : peek_slow(); }
  // Consumes the byte `peek` just returned (never a line feed: only skip_whitespace takes those).
  void advance() { ++cur_; }
  // Skips space, tab, line feed and carriage return, and nothing else.
  void skip_whitespace();
  int peek_after_whitespace() {
    skip_whitespace();
    return peek();
  }

  // A syntax failure at the reader's position.
  DecodeError fail(DecodeErrorKind kind) const;
  // What running out of bytes means here: the source's read failure when it failed, else the
  // given end-of-input kind.
  DecodeError fail_end(DecodeErrorKind eof_kind) const;
  // A record or member failure, placed at the reader's position unless it has one already.
  DecodeError located(DecodeError error) const;

  // The nesting budget: every array and object a decoder opens takes a level and gives it back.
  Result<void> enter();
  void leave() { ++budget_; }
  std::uint8_t budget() const { return budget_; }

  // Tokens. Each expects `peek` to have shown the token's first byte.
  Result<void> read_string(std::string& out);
  // The key of an object member, decoded into a scratch buffer valid until the next token.
  Result<std::string_view> read_key();
  // A number beyond the range of a double fails with the range kind, unless `check_range` is
  // false: then it reads as an infinity of its sign, for a value whose syntax alone counts.
  Result<Number> read_number(bool check_range = true);
  Result<bool> read_bool();
  Result<void> read_null();
  // Skips whitespace and takes the ":" after a member key.
  Result<void> read_colon();

  // The object step: skips whitespace; false at the closing brace (left unread for `close`);
  // true when a member key follows (its quotation mark unread). Before every member but the
  // first a comma must come.
  Result<bool> next_member(bool first);
  // The array step, the same for elements: false at the closing bracket.
  Result<bool> next_element(bool first);
  // Consumes the bracket at which next_member or next_element returned false.
  void close() { advance(); }
  // Closes an array that held a record's members: more elements than members is trailing
  // characters, a comma before the bracket a trailing comma.
  Result<void> close_record_array();

  // Reads a scalar to say what was found where something else was expected; an array or an
  // object is only looked at. Fails where no value can begin, or on a malformed scalar.
  Result<FoundValue> read_found();
  // Checks one value of any type and depth and discards it. Uses a stack of its own, not the
  // nesting budget, and no recursion.
  Result<void> skip_value();
  // The same check, with every array and object in the value taking a level of the budget as
  // if it were built: for a lenient reader that judges a value it does not keep.
  Result<void> skip_value_in_budget();
  // Builds one value of any type into a parsed value; every array and object in it takes a
  // level of the budget. The last of repeated keys is kept.
  Result<nlohmann::json> read_any_value();
  // The same for a lenient member, which judges the value it gets and never fails on it: a
  // number needs its syntax only, and one beyond the range of a double is built as an infinity,
  // which no lenient reader takes for a usable number.
  Result<nlohmann::json> read_lenient_value();
  // After the body's value: only whitespace may follow, up to the end of the data.
  Result<void> finish();

 protected:
  Reader(const char* begin, const char* end, std::uint8_t budget);

  // Refills the window once the reader has consumed all of it; false when no byte follows.
  virtual bool refill() { return false; }
  // For sources: the new window, whose first byte follows the last one of the previous window.
  void set_window(const char* begin, const char* end);
  void set_read_failure(std::string message);

 private:
  int peek_slow();
  // The step shared by objects and arrays: false at `closing`, true when an item follows.
  Result<bool> next_item(bool first, int closing, DecodeErrorKind eof_kind,
                         DecodeErrorKind no_comma_kind);
  std::size_t offset() const {
    return window_offset_ + static_cast<std::size_t>(cur_ - window_begin_);
  }
  Result<void> read_word(std::string_view word);
  Result<void> scan_string(std::string* out);
  Result<void> scan_escape(std::string* out);
  Result<void> scan_utf8(std::string* out);
  Result<std::uint32_t> scan_hex4();
  Result<void> skip_scalar(int first);
  Result<void> skip(bool in_budget);
  Result<nlohmann::json> build_value(bool check_range);

  const char* window_begin_;
  const char* cur_;
  const char* end_;
  std::size_t window_offset_ = 0;  // bytes of the body before window_begin_
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;  // offset of the first byte of the current line
  std::uint8_t budget_;
  std::optional<std::string> read_failure_;
  std::string key_scratch_;
  std::string number_scratch_;
};

// An answer body held whole in memory. The body must outlive the reader.
class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view body, std::uint8_t budget = kNestingBudget);
};

// An answer body read from a stream as decoding goes on; never needs the whole body in memory.
class StreamReader final : public Reader {
 public:
  static constexpr std::size_t kDefaultBufferSize = 16 * 1024;

  explicit StreamReader(ByteStream& stream, std::size_t buffer_size = kDefaultBufferSize,
                        std::uint8_t budget = kNestingBudget);

 private:
  bool refill() override;

  ByteStream& stream_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  bool done_ = false;  // ended or failed: the stream is not asked again
};

}  // namespace protocol::json_text
