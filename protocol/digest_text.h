// The text of a content digest as the rows a pass holds keep it. Almost every digest is one the
// protocol writes, 64 lower-case hexadecimal characters; held as a std::string each costs a
// heap block of its own, and a quiet pass over a large tree compares two of them per file,
// each a cache miss. Such a text is kept here as its 32 bytes, inline, and two are compared as
// 32 bytes. Any other text (a digest a server wrote in another form, a stand-in in a test) is
// kept exactly as it came, on the heap, so that what is read back is always the very text that
// was stored, whatever its form: the two forms never hold the same text, since the packed one
// takes every text it can.
//
// It reads like the string it replaces: built from any text, compared with texts and other
// digests, turned back into a std::string where one is wanted.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// A plain value, copied freely.
class DigestText {
 public:
  DigestText() = default;             // the empty text
  DigestText(std::string_view text);  // NOLINT(google-explicit-constructor): reads as a text
  DigestText(const std::string& text) : DigestText(std::string_view(text)) {}  // NOLINT
  DigestText(const char* text) : DigestText(std::string_view(text)) {}         // NOLINT
  DigestText(const DigestText& other);
  DigestText(DigestText&& other) noexcept;
  DigestText& operator=(const DigestText& other);
  DigestText& operator=(DigestText&& other) noexcept;
  ~DigestText();

  std::string text() const;
  explicit operator std::string() const { return text(); }
  void append_to(std::string& out) const;
  bool empty() const { return form_ == Form::Empty; }
  // Whether it is held as its 32 bytes (a digest in the protocol's own form).
  bool packed() const { return form_ == Form::Packed; }

  // Found only through a digest (defined here): a comparison of two plain texts must never
  // take a text for a digest.
  friend bool operator==(const DigestText& a, const DigestText& b) { return a.equals(b); }
  friend bool operator==(const DigestText& a, std::string_view b) { return a.equals_text(b); }
  friend bool operator==(const DigestText& a, const std::string& b) {
    return a.equals_text(std::string_view(b));
  }
  friend bool operator==(const DigestText& a, const char* b) {
    return a.equals_text(std::string_view(b));
  }
  // The text, for test output and logs.
  friend std::ostream& operator<<(std::ostream& out, const DigestText& digest) {
    return digest.print(out);
  }

 private:
  enum class Form : std::uint8_t { Empty, Packed, Other };
  bool equals(const DigestText& other) const;
  std::ostream& print(std::ostream& out) const;
  bool equals_text(std::string_view text) const;
  void release();
  // Both expect this empty.
  void copy_from(const DigestText& other);
  void take_from(DigestText& other) noexcept;

  union {
    std::array<std::uint8_t, 32> bytes_;
    std::string* other_;  // owned, in the Other form
  };
  Form form_ = Form::Empty;
};

// The text of a digest that may be missing, where a plain text is wanted.
inline std::optional<std::string> optional_text(const std::optional<DigestText>& digest) {
  if (!digest) return std::nullopt;
  return digest->text();
}

}  // namespace protocol
