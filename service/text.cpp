/*
 * Cuts, repeats, trims and joins text, and picks between two Base64 forms. Cutting and repeating
 * both step through char_end, so they agree on what one character is, stray bytes included.
 */
#include "service/text.h"

#include <optional>

#include "platform/encoding/base64.h"
#include "platform/text/unicode.h"

namespace service {

namespace {

// Where the character that starts at `offset` ends; a byte that starts no well-formed sequence
// is a character of its own.
std::size_t char_end(std::string_view text, std::size_t offset) {
  // On success the call itself moves `offset` past the character. On failure one byte is skipped,
  // so the callers' loops always advance.
  if (!platform::unicode::next_code_point(text, offset)) ++offset;
  return offset;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t offset = 0;
  for (std::size_t taken = 0; taken < n && offset < text.size(); ++taken) {
    offset = char_end(text, offset);
  }
  return std::string(text.substr(0, offset));
}

void extend_with_chars(std::string& text, std::string_view pattern, std::size_t n) {
  // An empty pattern has no character to step over, so the loop below could never supply one.
  if (pattern.empty()) return;
  std::size_t offset = 0;
  for (std::size_t added = 0; added < n; ++added) {
    // Starts the pattern again once its last character is used: "ab" with n 3 gives "a", "b", "a".
    if (offset == pattern.size()) offset = 0;
    const std::size_t end = char_end(pattern, offset);
    text.append(pattern.substr(offset, end - offset));
    offset = end;
  }
}

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view kept = platform::unicode::trim_white_space(*text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::string prefix_path(std::string_view prefix, std::string_view path) {
  // With prefix "p", "//a/b" gives "p/a/b", while "/" and "" give "p" with no slash added.
  const std::size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return std::string(prefix);
  std::string out(prefix);
  out += '/';
  out += path.substr(start);
  return out;
}

std::string base64_encode(Base64Encoding encoding, std::span<const std::uint8_t> bytes) {
  return encoding == Base64Encoding::Standard ? platform::base64_encode(bytes)
                                              : platform::base64url_encode_unpadded(bytes);
}

}  // namespace service
