/*
 * Puts names into canonical Unicode forms and tests whether one could be a remote name, counting
 * characters on the NFC text, so "é" counts once whether it came composed or decomposed.
 */
#include "engine/plan/name_forms.h"

#include "platform/text/unicode.h"

namespace engine::plan::unicode {

std::string nfc(std::string_view text) { return platform::unicode::to_nfc(text); }

std::string normalize(std::string_view text, bool decomposed) {
  return decomposed ? platform::unicode::to_nfd(text) : platform::unicode::to_nfc(text);
}

bool same_nfc(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

bool is_valid_remote_name(std::string_view name) {
  const std::string text = nfc(name);
  if (text == "." || text == "..") return false;
  if (text.find_first_not_of(' ') == std::string::npos) return false;  // empty too
  std::size_t chars = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    // The call has to advance `offset` past a decoded character, since the loop itself steps only
    // over a stray byte.
    const std::optional<char32_t> c = platform::unicode::next_code_point(text, offset);
    if (!c) {
      ++offset;  // a stray byte counts as one character
    } else if (*c == U'/' || *c == U'\\' || *c <= 0x1F || (*c >= 0x7F && *c <= 0x9F)) {
      return false;
    }
    ++chars;
  }
  return chars <= 255;
}

}  // namespace engine::plan::unicode
