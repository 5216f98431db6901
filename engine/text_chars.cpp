/*
 * Walks the bytes once, decoding where it can and otherwise escaping one byte and trying again at
 * the next.
 */
#include "engine/text_chars.h"

#include <cstddef>
#include <optional>

#include "platform/text/unicode.h"

namespace engine {

std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> chars;
  // Each character uses up at least one byte.
  chars.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (const std::optional<char32_t> c = platform::unicode::next_code_point(text, offset)) {
      chars.push_back(*c);
    } else {
      chars.push_back(0xDC00 + static_cast<unsigned char>(text[offset]));
      ++offset;
    }
  }
  return chars;
}

}  // namespace engine
