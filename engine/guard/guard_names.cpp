/*
 * Decides from a file name alone whether its extension looks like an encryptor's and whether its
 * format is one the guard watches. Each public test first reduces the name to its lower-cased last
 * extension, then looks that up in the header's lists, and a name without an extension passes none
 * of them.
 */
#include "engine/guard/guard_names.h"

#include <algorithm>
#include <span>

#include "platform/text/unicode.h"

namespace engine {
namespace {

// Compares exactly, so list entries must be lower case to be found.
bool listed(std::span<const std::string_view> list, std::string_view extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters and digits mixed, as random suffixes are; a word or a number alone is not.
bool looks_generated(std::string_view extension) {
  bool digit = false;
  bool letter = false;
  for (const char c : extension) {
    if (is_ascii_digit(c)) {
      digit = true;
    } else if (is_ascii_letter(c)) {
      letter = true;
    } else {
      return false;
    }
  }
  // Only ASCII gets this far, so bytes equal characters: "abcd1" passes, "abc1" is too short.
  return digit && letter && extension.size() >= 5;
}

}  // namespace

std::optional<std::string> lower_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Without the npos test, `dot + 1` would wrap to 0 and the whole name would become the
  // extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return platform::unicode::to_lower(name.substr(dot + 1));
}

bool suspicious_extension(std::string_view name) {
  const std::optional<std::string> extension = lower_extension(name);
  if (!extension) return false;
  if (listed(kRansomwareExtensions, *extension)) return true;
  // Must come before the shape tests: "sqlite3" mixes letters and a digit over seven characters.
  if (listed(kKnownLongExtensions, *extension)) return false;
  return platform::unicode::count_chars(*extension) >= 12 || looks_generated(*extension);
}

bool renamed_to_suspicious(std::optional<std::string_view> old_name, std::string_view new_name) {
  if (!suspicious_extension(new_name)) return false;
  if (!old_name) return true;
  const std::optional<std::string> old_extension = lower_extension(*old_name);
  // Both sides are lower-cased, so going from "a.LOCKED" to "b.locked" is no change.
  return !old_extension || *old_extension != lower_extension(new_name);
}

bool low_entropy_format(std::string_view name) {
  const std::optional<std::string> extension = lower_extension(name);
  return extension &&
         (listed(kTextExtensions, *extension) || listed(kLowEntropyBinaryExtensions, *extension));
}

bool text_format(std::string_view name) {
  const std::optional<std::string> extension = lower_extension(name);
  return extension && listed(kTextExtensions, *extension);
}

}  // namespace engine
