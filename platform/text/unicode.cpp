/*
 * Decodes, encodes, classifies, case-maps and normalises UTF-8 text. `decode` is the reader of
 * byte sequences on which validation, trimming and `walk` rest, so they agree on what is
 * well-formed. Case mapping asks the special tables first and utf8proc second, while `to_lower`
 * also looks at the neighbours of a capital sigma. Malformed bytes do not raise an error: case
 * conversion copies them, counting takes each as one, and normalisation returns the whole text
 * unchanged. The tables are constant and there is no other shared state.
 */
#include "platform/text/unicode.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>

#include <utf8proc.h>

#include "platform/check.h"
#include "platform/text/ascii.h"

namespace platform::unicode {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kCapitalSigma = 0x03A3;
// The form of small sigma used at the end of a word; elsewhere the capital lowers to U+03C3.
constexpr char32_t kFinalSigma = 0x03C2;

// Both ends are included, so a single character has equal ends.
struct Range {
  char32_t first;
  char32_t last;
};

bool in_ranges(std::span<const Range> ranges, char32_t code_point) {
  // Ranges are sorted and disjoint: find the first one that ends at or after the code point.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), code_point,
                             [](const Range& range, char32_t cp) { return range.last < cp; });
  // The range found may begin after the code point: for U+000E in the white space table it is the
  // one at U+0020, so the start must be tested too.
  return it != ranges.end() && it->first <= code_point;
}

// PropList.txt, White_Space.
constexpr Range kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// PropList.txt, Other_Lowercase and Other_Uppercase: the characters outside Ll and Lu that
// still count as cased. utf8proc knows the general categories but not these.
constexpr Range kOtherLowercase[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},
    {0x02E0, 0x02E4},   {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},
    {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},   {0x2071, 0x2071},
    {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2170, 0x217F},   {0x24D0, 0x24E9},
    {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780},
    {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D},
};
// Must stay in ascending order like the other range tables, or the binary search in `in_ranges`
// can miss entries.
constexpr Range kOtherUppercase[] = {
    {0x2160, 0x216F}, {0x24B6, 0x24CF}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// WordBreakProperty.txt, MidLetter, MidNumLet and Single_Quote: the punctuation that counts as
// case-ignorable besides the categories Mn, Me, Cf, Lm and Sk.
constexpr Range kWordMidPunctuation[] = {
    {0x0027, 0x0027}, {0x002E, 0x002E}, {0x003A, 0x003A}, {0x00B7, 0x00B7},
    {0x0387, 0x0387}, {0x055F, 0x055F}, {0x05F4, 0x05F4}, {0x2018, 0x2019},
    {0x2024, 0x2024}, {0x2027, 0x2027}, {0xFE13, 0xFE13}, {0xFE52, 0xFE52},
    {0xFE55, 0xFE55}, {0xFF07, 0xFF07}, {0xFF0E, 0xFF0E}, {0xFF1A, 0xFF1A},
};

// Tables of these are searched by halves, so their entries must ascend by `code_point`.
struct SpecialMapping {
  char32_t code_point;
  CaseMapping mapping;
};

// SpecialCasing.txt, the unconditional entries whose mapping is longer than one character.
// Every other character's full mapping is its simple one, which utf8proc gives.
constexpr SpecialMapping kSpecialLower[] = {
    {0x0130, {{0x0069, 0x0307}, 2}},
};
// Mappings hold two or three characters: U+00DF gives "SS", and U+FB03 gives "FFI".
constexpr SpecialMapping kSpecialUpper[] = {
    {0x00DF, {{0x0053, 0x0053}, 2}},         {0x0149, {{0x02BC, 0x004E}, 2}},
    {0x01F0, {{0x004A, 0x030C}, 2}},         {0x0390, {{0x0399, 0x0308, 0x0301}, 3}},
    {0x03B0, {{0x03A5, 0x0308, 0x0301}, 3}}, {0x0587, {{0x0535, 0x0552}, 2}},
    {0x1E96, {{0x0048, 0x0331}, 2}},         {0x1E97, {{0x0054, 0x0308}, 2}},
    {0x1E98, {{0x0057, 0x030A}, 2}},         {0x1E99, {{0x0059, 0x030A}, 2}},
    {0x1E9A, {{0x0041, 0x02BE}, 2}},         {0x1F50, {{0x03A5, 0x0313}, 2}},
    {0x1F52, {{0x03A5, 0x0313, 0x0300}, 3}}, {0x1F54, {{0x03A5, 0x0313, 0x0301}, 3}},
    {0x1F56, {{0x03A5, 0x0313, 0x0342}, 3}}, {0x1F80, {{0x1F08, 0x0399}, 2}},
    {0x1F81, {{0x1F09, 0x0399}, 2}},         {0x1F82, {{0x1F0A, 0x0399}, 2}},
    {0x1F83, {{0x1F0B, 0x0399}, 2}},         {0x1F84, {{0x1F0C, 0x0399}, 2}},
    {0x1F85, {{0x1F0D, 0x0399}, 2}},         {0x1F86, {{0x1F0E, 0x0399}, 2}},
    {0x1F87, {{0x1F0F, 0x0399}, 2}},         {0x1F88, {{0x1F08, 0x0399}, 2}},
    {0x1F89, {{0x1F09, 0x0399}, 2}},         {0x1F8A, {{0x1F0A, 0x0399}, 2}},
    {0x1F8B, {{0x1F0B, 0x0399}, 2}},         {0x1F8C, {{0x1F0C, 0x0399}, 2}},
    {0x1F8D, {{0x1F0D, 0x0399}, 2}},         {0x1F8E, {{0x1F0E, 0x0399}, 2}},
    {0x1F8F, {{0x1F0F, 0x0399}, 2}},         {0x1F90, {{0x1F28, 0x0399}, 2}},
    {0x1F91, {{0x1F29, 0x0399}, 2}},         {0x1F92, {{0x1F2A, 0x0399}, 2}},
    {0x1F93, {{0x1F2B, 0x0399}, 2}},         {0x1F94, {{0x1F2C, 0x0399}, 2}},
    {0x1F95, {{0x1F2D, 0x0399}, 2}},         {0x1F96, {{0x1F2E, 0x0399}, 2}},
    {0x1F97, {{0x1F2F, 0x0399}, 2}},         {0x1F98, {{0x1F28, 0x0399}, 2}},
    {0x1F99, {{0x1F29, 0x0399}, 2}},         {0x1F9A, {{0x1F2A, 0x0399}, 2}},
    {0x1F9B, {{0x1F2B, 0x0399}, 2}},         {0x1F9C, {{0x1F2C, 0x0399}, 2}},
    {0x1F9D, {{0x1F2D, 0x0399}, 2}},         {0x1F9E, {{0x1F2E, 0x0399}, 2}},
    {0x1F9F, {{0x1F2F, 0x0399}, 2}},         {0x1FA0, {{0x1F68, 0x0399}, 2}},
    {0x1FA1, {{0x1F69, 0x0399}, 2}},         {0x1FA2, {{0x1F6A, 0x0399}, 2}},
    {0x1FA3, {{0x1F6B, 0x0399}, 2}},         {0x1FA4, {{0x1F6C, 0x0399}, 2}},
    {0x1FA5, {{0x1F6D, 0x0399}, 2}},         {0x1FA6, {{0x1F6E, 0x0399}, 2}},
    {0x1FA7, {{0x1F6F, 0x0399}, 2}},         {0x1FA8, {{0x1F68, 0x0399}, 2}},
    {0x1FA9, {{0x1F69, 0x0399}, 2}},         {0x1FAA, {{0x1F6A, 0x0399}, 2}},
    {0x1FAB, {{0x1F6B, 0x0399}, 2}},         {0x1FAC, {{0x1F6C, 0x0399}, 2}},
    {0x1FAD, {{0x1F6D, 0x0399}, 2}},         {0x1FAE, {{0x1F6E, 0x0399}, 2}},
    {0x1FAF, {{0x1F6F, 0x0399}, 2}},         {0x1FB2, {{0x1FBA, 0x0399}, 2}},
    {0x1FB3, {{0x0391, 0x0399}, 2}},         {0x1FB4, {{0x0386, 0x0399}, 2}},
    {0x1FB6, {{0x0391, 0x0342}, 2}},         {0x1FB7, {{0x0391, 0x0342, 0x0399}, 3}},
    {0x1FBC, {{0x0391, 0x0399}, 2}},         {0x1FC2, {{0x1FCA, 0x0399}, 2}},
    {0x1FC3, {{0x0397, 0x0399}, 2}},         {0x1FC4, {{0x0389, 0x0399}, 2}},
    {0x1FC6, {{0x0397, 0x0342}, 2}},         {0x1FC7, {{0x0397, 0x0342, 0x0399}, 3}},
    {0x1FCC, {{0x0397, 0x0399}, 2}},         {0x1FD2, {{0x0399, 0x0308, 0x0300}, 3}},
    {0x1FD3, {{0x0399, 0x0308, 0x0301}, 3}}, {0x1FD6, {{0x0399, 0x0342}, 2}},
    {0x1FD7, {{0x0399, 0x0308, 0x0342}, 3}}, {0x1FE2, {{0x03A5, 0x0308, 0x0300}, 3}},
    {0x1FE3, {{0x03A5, 0x0308, 0x0301}, 3}}, {0x1FE4, {{0x03A1, 0x0313}, 2}},
    {0x1FE6, {{0x03A5, 0x0342}, 2}},         {0x1FE7, {{0x03A5, 0x0308, 0x0342}, 3}},
    {0x1FF2, {{0x1FFA, 0x0399}, 2}},         {0x1FF3, {{0x03A9, 0x0399}, 2}},
    {0x1FF4, {{0x038F, 0x0399}, 2}},         {0x1FF6, {{0x03A9, 0x0342}, 2}},
    {0x1FF7, {{0x03A9, 0x0342, 0x0399}, 3}}, {0x1FFC, {{0x03A9, 0x0399}, 2}},
    {0xFB00, {{0x0046, 0x0046}, 2}},         {0xFB01, {{0x0046, 0x0049}, 2}},
    {0xFB02, {{0x0046, 0x004C}, 2}},         {0xFB03, {{0x0046, 0x0046, 0x0049}, 3}},
    {0xFB04, {{0x0046, 0x0046, 0x004C}, 3}}, {0xFB05, {{0x0053, 0x0054}, 2}},
    {0xFB06, {{0x0053, 0x0054}, 2}},         {0xFB13, {{0x0544, 0x0546}, 2}},
    {0xFB14, {{0x0544, 0x0535}, 2}},         {0xFB15, {{0x0544, 0x053B}, 2}},
    {0xFB16, {{0x054E, 0x0546}, 2}},         {0xFB17, {{0x0544, 0x053D}, 2}},
};

const CaseMapping* find_special(std::span<const SpecialMapping> table, char32_t code_point) {
  auto it = std::lower_bound(
      table.begin(), table.end(), code_point,
      [](const SpecialMapping& entry, char32_t cp) { return entry.code_point < cp; });
  // The search stops at the first entry not below the code point, which may be a later one, so
  // equality is checked. For "A" in the upper table it stops at U+00DF and the answer is null.
  if (it == table.end() || it->code_point != code_point) {
    return nullptr;
  }
  // Points into a constant table, so it stays valid and the caller does not own it.
  return &it->mapping;
}

// The SpecialCasing entry when there is one, else the simple mapping.
CaseMapping full_mapping(std::span<const SpecialMapping> special,
                         utf8proc_int32_t (*simple)(utf8proc_int32_t), char32_t code_point) {
  if (const CaseMapping* entry = find_special(special, code_point)) {
    return *entry;
  }
  // A value past the last code point maps to itself and is not handed to utf8proc.
  const char32_t mapped =
      code_point > kMaxCodePoint
          ? code_point
          : static_cast<char32_t>(simple(static_cast<utf8proc_int32_t>(code_point)));
  return CaseMapping{{mapped}, 1};
}

// utf8proc answers Cn (unassigned) for a value past U+10FFFF, as it should.
utf8proc_category_t category(char32_t code_point) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
}

bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

// The length of the well-formed sequence at `offset` with its code point, or 0 when the bytes
// there start none (or `offset` is at the end). The byte ranges are those of the well-formed
// UTF-8 table: they exclude overlong forms, surrogates and values past U+10FFFF.
std::size_t decode(std::string_view text, std::size_t offset, char32_t& code_point) {
  // Returning 0 at the end lets callers loop for as long as `decode` gives a length.
  if (offset >= text.size()) {
    return 0;
  }
  // Reads without a bounds check: until the length test below has passed, only byte 0 may be read.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take one
  // byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A smaller second byte would encode a value below U+0800, which fits in two bytes.
    if (lead == 0xE0) second_min = 0xA0;
    // From 0xA0 on, the value would be U+D800 or above, in the surrogates.
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // A smaller second byte would give a value below U+10000, which fits in three bytes.
    if (lead == 0xF0) second_min = 0x90;
    // 0xF4 0x90 would already be U+110000.
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return 0;
  }
  // `offset` is below the size here, so the subtraction cannot wrap.
  if (text.size() - offset < length) {
    return 0;
  }
  if (byte(1) < second_min || byte(1) > second_max) {
    return 0;
  }
  // Strips the length marker from the lead byte. For E2 82 AC the mask is 0x0F and leaves 2;
  // adding six bits from each following byte gives 0x82 and then 0x20AC, the euro sign.
  char32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char continuation = byte(i);
    // The second byte has passed its narrower range already; this test matters for the third and
    // fourth.
    if ((continuation & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (continuation & 0x3F);
  }
  // Written on success only, so a failed decode leaves the caller's variable as it was.
  code_point = value;
  return length;
}

// Walks `text` from `offset` character by character, calling visit(character, end) with the
// offset just past it; a byte that starts no well-formed sequence is visited alone, as none.
template <typename Visit>
void walk(std::string_view text, std::size_t offset, Visit&& visit) {
  char32_t code_point = 0;
  while (offset < text.size()) {
    const std::size_t length = decode(text, offset, code_point);
    if (length == 0) {
      // Moves on before the visit, so the stray byte is at `end - 1`; both case conversions rely
      // on this to copy it.
      ++offset;
      visit(std::optional<char32_t>{}, offset);
    } else {
      offset += length;
      visit(std::optional<char32_t>{code_point}, offset);
    }
  }
}

void append_mapping(std::string& out, const CaseMapping& mapping) {
  for (std::uint8_t i = 0; i < mapping.size; ++i) {
    append_utf8(out, mapping.chars[i]);
  }
}

// The Final_Sigma condition after a capital sigma that ends at `offset`: no cased character
// follows, once case-ignorable ones are skipped.
bool no_cased_follows(std::string_view text, std::size_t offset) {
  char32_t code_point = 0;
  // A malformed byte also ends the loop and counts as no cased character following.
  while (std::size_t length = decode(text, offset, code_point)) {
    // Tested before ignorable because a character can be both: U+02B0 is in `kOtherLowercase` and
    // is also a modifier letter. Such a one must stop the sigma from being final.
    if (is_cased(code_point)) {
      return false;
    }
    if (!is_case_ignorable(code_point)) {
      return true;
    }
    offset += length;
  }
  return true;
}

std::string normalize(std::string_view text, int options) {
  if (ascii::is_ascii(text)) {
    return std::string{text};  // ASCII is in every normal form.
  }
  utf8proc_uint8_t* result = nullptr;
  // The length is passed and the null-terminated option is not, so a NUL inside the text does not
  // cut it short.
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &result,
                   static_cast<utf8proc_option_t>(options | UTF8PROC_STABLE));
  // One malformed sequence leaves the whole text as it was, well-formed parts included.
  if (length == UTF8PROC_ERROR_INVALIDUTF8) {
    return std::string{text};
  }
  CHECK(length >= 0, "utf8proc could not normalise a text (out of memory)");
  // utf8proc allocates the result with malloc and leaves it to the caller. It is owned before the
  // copy is made, so it is freed even if building the string throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned{result, &std::free};
  return std::string{reinterpret_cast<const char*>(result), static_cast<std::size_t>(length)};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t offset = 0;
  char32_t code_point = 0;
  while (offset < text.size()) {
    const std::size_t length = decode(text, offset, code_point);
    if (length == 0) {
      return false;
    }
    offset += length;
  }
  return true;
}

// On none, at the end or at a malformed byte, `offset` stays put; a caller that wants to go on
// must step over the byte itself.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& offset) {
  char32_t code_point = 0;
  const std::size_t length = decode(text, offset, code_point);
  if (length == 0) {
    return std::nullopt;
  }
  offset += length;
  return code_point;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and larger values have no well-formed encoding, so writing them would break the
  // output for `decode`.
  CHECK(code_point <= kMaxCodePoint && !is_surrogate(code_point),
        "append_utf8 takes Unicode scalar values only");
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    // U+1F600 gives F0 9F 98 80: three bits go in the lead byte and six in each of the others.
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

bool is_white_space(char32_t code_point) { return in_ranges(kWhiteSpace, code_point); }

// Returns a view into the caller's bytes, so it must not outlive them. A text of white space alone
// gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  char32_t code_point = 0;
  // Stops at a stray byte as well as at the end, so malformed bytes are kept.
  while (std::size_t length = decode(text, begin, code_point)) {
    if (!is_white_space(code_point)) {
      break;
    }
    begin += length;
  }
  // From the end only the last character is decoded, each time: it starts at the last byte that
  // is no continuation byte. A walk from the front starts a character at every such byte too,
  // stray bytes or not, so both find the same end without decoding the middle of the text.
  const auto is_continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // No character is longer than four bytes, so a long run of continuation bytes is not scanned
    // to its start.
    while (start > begin && end - start < 4 && is_continuation(start)) {
      --start;
    }
    // The character must reach exactly to `end`. In "a" C2 A0 80 the scan goes back to C2, whose
    // sequence is two bytes of the three, so the last byte is stray and trimming stops.
    if (decode(text, start, code_point) != end - start || !is_white_space(code_point)) {
      break;  // A stray byte is no white space.
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

// U+0130 gives two characters, a small i and a combining dot above.
CaseMapping lower_mapping(char32_t code_point) {
  return full_mapping(kSpecialLower, utf8proc_tolower, code_point);
}

// The result may be up to three characters, so callers must honour its size and not read the first
// alone.
CaseMapping upper_mapping(char32_t code_point) {
  return full_mapping(kSpecialUpper, utf8proc_toupper, code_point);
}

bool is_cased(char32_t code_point) {
  switch (category(code_point)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      // Reached by characters such as the Roman numeral U+2160, which is a number by category yet
      // counts as upper case.
      return in_ranges(kOtherLowercase, code_point) || in_ranges(kOtherUppercase, code_point);
  }
}

// Lets the sigma rule look past marks and inner punctuation, so an apostrophe does not end a word.
bool is_case_ignorable(char32_t code_point) {
  switch (category(code_point)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return in_ranges(kWordMidPunctuation, code_point);
  }
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Most names are ASCII, whose lower case needs no table and no context.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Capital and small ASCII letters lie 32 apart.
    for (const char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  // Whether a cased character precedes, with nothing but case-ignorable ones since: the first
  // half of the Final_Sigma condition, kept as we go so no backward scan is needed.
  bool after_cased = false;
  walk(text, 0, [&](std::optional<char32_t> cp, std::size_t after) {
    if (!cp) {
      out += text[after - 1];
      // A stray byte breaks the word, so a sigma right after it is not final.
      after_cased = false;
      return;
    }
    // In "ΟΔΟΣ" the last letter has a cased one before it and none after, so it becomes ς. A sigma
    // standing alone has none before it and becomes σ.
    if (*cp == kCapitalSigma && after_cased && no_cased_follows(text, after)) {
      append_utf8(out, kFinalSigma);
    } else {
      append_mapping(out, lower_mapping(*cp));
    }
    // Updated after the sigma is decided, since the flag must describe what came before it. A
    // case-ignorable character that is not cased changes nothing, which carries the flag across
    // it.
    if (is_cased(*cp)) {
      after_cased = true;
    } else if (!is_case_ignorable(*cp)) {
      after_cased = false;
    }
  });
  return out;
}

// Needs no context, unlike lowering. The output can outgrow the reserved size: U+0390 takes two
// bytes and its three capitals take six.
std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(text, 0, [&](std::optional<char32_t> cp, std::size_t after) {
    if (cp) {
      append_mapping(out, upper_mapping(*cp));
    } else {
      out += text[after - 1];
    }
  });
  return out;
}

std::string to_nfc(std::string_view text) { return normalize(text, UTF8PROC_COMPOSE); }

std::string to_nfd(std::string_view text) { return normalize(text, UTF8PROC_DECOMPOSE); }

// Validity comes first, because malformed text comes back from `to_nfc` unchanged and would
// compare equal.
bool is_nfc(std::string_view text) { return is_valid_utf8(text) && to_nfc(text) == text; }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  // Counts code points, not visible characters: an "e" with a combining accent is two. Each stray
  // byte adds one.
  walk(text, 0, [&](std::optional<char32_t>, std::size_t) { ++count; });
  return count;
}

std::size_t count_utf16_units(std::string_view text) {
  std::size_t count = 0;
  // Characters from U+10000 up need a surrogate pair; a stray byte counts as one unit.
  walk(text, 0,
       [&](std::optional<char32_t> cp, std::size_t) { count += cp && *cp >= 0x10000 ? 2 : 1; });
  return count;
}

bool is_unprintable(char32_t code_point) {
  switch (category(code_point)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    // Which characters are unassigned depends on the Unicode tables of the utf8proc in use.
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    case UTF8PROC_CATEGORY_ZS:
      // The plain space is the one space separator shown as it is; U+00A0 counts as unprintable
      // because it would look the same.
      return code_point != 0x20;
    default:
      return false;
  }
}

// Takes letters and all three number categories, so ½ counts. Combining marks do not, so a
// decomposed "é" is a letter followed by a character that is not alphanumeric.
bool is_alphanumeric(char32_t code_point) {
  switch (category(code_point)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace platform::unicode
