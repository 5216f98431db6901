// Unicode text helpers shared by every layer: UTF-8 validation and code-point iteration, the
// White_Space property, full case mappings (SpecialCasing included), NFC/NFD and counting.
// All texts are UTF-8 in std::string; functions that take a text require valid UTF-8 unless
// they say otherwise (check with is_valid_utf8 at the edge where outside bytes arrive).
//
// Should invalid bytes reach a text function anyway, it degrades instead of failing: each byte
// that starts no well-formed sequence counts as one character (one UTF-16 unit), is copied
// unchanged by the case conversions and leaves the normalisations returning their input as is.
// The character tables follow the Unicode version of the utf8proc we build with (15.0); the
// tests compare them with the Unicode data files of the system, code point by code point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::unicode {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point at `offset` and advances `offset` past it; none when the bytes there
// are not well-formed UTF-8 (offset is then left unchanged) or `offset` is at the end.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& offset);

// Appends the UTF-8 form of `code_point` (which must be a scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The White_Space property of the Unicode Character Database.
bool is_white_space(char32_t code_point);

// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// A full case mapping of one character: one, two or three characters.
struct CaseMapping {
  std::array<char32_t, 3> chars{};
  std::uint8_t size = 0;

  bool is_single() const { return size == 1; }
  friend bool operator==(const CaseMapping&, const CaseMapping&) = default;
};

// Full (unconditional SpecialCasing) lower- and upper-case mappings of one character; a
// character without a mapping maps to itself. The context-dependent Final_Sigma rule is
// applied by to_lower only, which sees the context. Language-specific mappings (Turkish,
// Lithuanian) are never applied: the texts we case carry no language.
CaseMapping lower_mapping(char32_t code_point);
CaseMapping upper_mapping(char32_t code_point);

// The Cased and Case_Ignorable properties, the context of the Final_Sigma rule.
bool is_cased(char32_t code_point);
bool is_case_ignorable(char32_t code_point);

// Full lower- and upper-casing of a text, as Unicode's default case conversion does
// (to_lower applies Final_Sigma: a capital sigma at the end of a word becomes U+03C2).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Canonical composition and decomposition. is_nfc is false for a text that is not valid UTF-8.
std::string to_nfc(std::string_view text);
std::string to_nfd(std::string_view text);
bool is_nfc(std::string_view text);

// Number of code points, and of UTF-16 code units, in `text`.
std::size_t count_chars(std::string_view text);
std::size_t count_utf16_units(std::string_view text);

// True for the characters a diagnostic text writes escaped: the general categories Cc, Cf,
// Cs, Co, Cn, Zl, Zp, and Zs other than U+0020. A value past U+10FFFF counts as unassigned.
bool is_unprintable(char32_t code_point);

// True for letters and numbers: the general categories Lu, Ll, Lt, Lm, Lo, Nd, Nl and No. A
// value past U+10FFFF is neither.
bool is_alphanumeric(char32_t code_point);

}  // namespace platform::unicode
