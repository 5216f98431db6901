// ASCII letter-case helpers for protocol texts (header names, URL schemes, proxy keywords) whose
// case does not matter only for the 26 ASCII letters; every other byte, UTF-8 included, is
// compared and kept exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ascii {

constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether every byte of `text` is ASCII: such a text is in every Unicode normal form, and its
// lower case is its ASCII lower case.
constexpr bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// `text` with its ASCII capitals lowered.
std::string to_lower(std::string_view text);

// Whether the texts are equal once their ASCII capitals are lowered. Inline: the junk-name
// check compares every name of a tree with its patterns through it.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// ASCII digits with one optional leading "+" and nothing else, within 64 bits; none otherwise.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace platform::ascii
