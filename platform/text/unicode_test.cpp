/*
 * Checks the Unicode text helpers both exhaustively and by example. For the properties and case
 * mappings, small parsers turn the system's Unicode data files into tables indexed by code point,
 * and the tests walk the whole code space against them. Encoding, validation and trimming are
 * compared with results built here, from append_utf8 or from a simpler walk over the text. Tables
 * of chosen inputs then pin the edge cases. Many expected texts go through append_utf8 as well, so
 * a failure in the round-trip test should be looked at before the others.
 */
#include "platform/text/unicode.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace platform::unicode {
namespace {
namespace text_unicode_test {

using namespace std::string_literals;

// The character database of the system (Debian package unicode-data), the reference for our
// own tables and for what utf8proc tells us.
constexpr const char* kDataDir = "/usr/share/unicode/";
// One past the last code point, U+10FFFF: the size of the tables and the exclusive end of the
// loops. Calling a helper with this value is legal, but indexing a table with it is not.
constexpr char32_t kCodePoints = 0x110000;

// Cuts at each separator and strips the spaces around each field. A separator at the end yields a
// last, empty field: "a; b;" gives "a", "b" and "". The result holds at least one field, even for
// an empty line.
std::vector<std::string> split(std::string_view line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator, start);
    std::string field{line.substr(start, end == std::string_view::npos ? end : end - start)};
    const std::size_t first = field.find_first_not_of(' ');
    const std::size_t last = field.find_last_not_of(' ');
    // A field that is empty or all spaces has no first character to start from, and substr would
    // throw on npos. Otherwise both ends count: " 0041 " has first 1 and last 4, so four
    // characters are kept.
    fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    if (end == std::string_view::npos) {
      return fields;
    }
    start = end + 1;
  }
}

// Returns the lines that carry data. A file that cannot be opened is a non-fatal failure: the test
// goes on with an empty list, so mismatches reported after this message are likely to follow from
// it.
std::vector<std::string> data_lines(const std::string& file) {
  std::ifstream in{kDataDir + file};
  EXPECT_TRUE(in) << "cannot read " << kDataDir << file << " (scripts/install-deps installs it)";
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(' ') != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// "U+00E9": how a failure names the character it is about.
std::string u_plus(char32_t cp) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp)); }

// Reads hexadecimal digits without a prefix. std::stoul throws when there are none, so callers
// check optional fields for emptiness first.
char32_t hex(const std::string& text) {
  return static_cast<char32_t>(std::stoul(text, nullptr, 16));
}

// The code points a property file ("XXXX..YYYY ; Property") lists under `property`.
std::vector<bool> property_set(const std::string& file, const std::string& property) {
  // Indexed by code point; whatever the file does not list stays false.
  std::vector<bool> set(kCodePoints, false);
  std::size_t listed = 0;
  for (const std::string& line : data_lines(file)) {
    const auto fields = split(line, ';');
    // The size is tested first because a line without a separator has no second field. Lines for
    // other properties in the same file are skipped here too.
    if (fields.size() < 2 || fields[1] != property) {
      continue;
    }
    // A line names either one code point or an inclusive range. "0009..000D" has its dots at 4 and
    // sets the five entries 9 to 13; "0020" has none, so the whole field is read and first equals
    // last.
    const std::size_t dots = fields[0].find("..");
    const char32_t first = hex(fields[0].substr(0, dots));
    const char32_t last = dots == std::string::npos ? first : hex(fields[0].substr(dots + 2));
    for (char32_t cp = first; cp <= last; ++cp) {
      set[cp] = true;
      ++listed;
    }
  }
  // A misspelt property or a changed file format would otherwise give an all-false set and show up
  // as a puzzling mismatch at some character; this names the cause.
  EXPECT_GT(listed, 0u) << property << " not found in " << file;
  return set;
}

// The defaults describe a code point the data file leaves out: Cn, unassigned. The zero mappings
// are placeholders that unicode_data replaces with the code point itself before it reads the file.
struct CharData {
  std::string category = "Cn";
  char32_t simple_upper = 0;
  char32_t simple_lower = 0;
};

// UnicodeData.txt: general category and simple case mappings of every code point.
std::vector<CharData> unicode_data() {
  std::vector<CharData> data(kCodePoints);
  // Code points missing from the file map to themselves, which is also what the mapping functions
  // must return for them.
  for (char32_t cp = 0; cp < kCodePoints; ++cp) {
    data[cp].simple_upper = data[cp].simple_lower = cp;
  }
  // Carries the start of a range from its "First" line to its "Last" line, which has to come next
  // among the range lines.
  char32_t range_first = 0;
  for (const std::string& line : data_lines("UnicodeData.txt")) {
    const auto fields = split(line, ';');
    const char32_t cp = hex(fields[0]);
    // Field 2 is the category, 12 the upper-case and 13 the lower-case mapping, in the order of
    // CharData's members. An empty mapping means the character itself: U+0041 has nothing in field
    // 12 and 0061 in field 13, so it gets upper U+0041 and lower U+0061.
    CharData entry{fields[2], fields[12].empty() ? cp : hex(fields[12]),
                   fields[13].empty() ? cp : hex(fields[13])};
    // Large blocks such as the CJK ideographs appear as two lines for their two ends. The first
    // line stores nothing; the last one fills the whole range, both ends included, with its
    // category and identity mappings. Read as ordinary lines, they would leave everything in
    // between as Cn.
    if (fields[1].ends_with(", First>")) {
      range_first = cp;
    } else if (fields[1].ends_with(", Last>")) {
      for (char32_t in_range = range_first; in_range <= cp; ++in_range) {
        data[in_range] = CharData{fields[2], in_range, in_range};
      }
    } else {
      data[cp] = entry;
    }
  }
  return data;
}

// Builds test texts from code points. The input must hold scalar values, since append_utf8 ends
// the process on a surrogate.
std::string utf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t cp : code_points) {
    append_utf8(out, cp);
  }
  return out;
}

// Takes just the characters in use, so the unused slots of the array play no part in the
// comparison.
std::u32string chars_of(const CaseMapping& mapping) {
  return std::u32string(mapping.chars.begin(), mapping.chars.begin() + mapping.size);
}

// Reads hexadecimal values separated by blanks: "0053 0053" becomes "SS", and an empty field an
// empty string.
std::u32string parse_mapping(const std::string& field) {
  std::u32string out;
  std::istringstream in{field};
  std::string item;
  while (in >> item) {
    out += hex(item);
  }
  return out;
}

TEST(UnicodeData, WhiteSpaceMatchesPropListForEveryCodePoint) {
  const auto expected = property_set("PropList.txt", "White_Space");
  for (char32_t cp = 0; cp < kCodePoints; ++cp) {
    // ASSERT stops at the first mismatch; with EXPECT, one shifted table could print a failure for
    // a great many of the 1,114,112 code points.
    ASSERT_EQ(is_white_space(cp), expected[cp]) << u_plus(cp);
  }
  // Just past the end of the table, so it needs a check of its own.
  EXPECT_FALSE(is_white_space(0x110000));
}

TEST(UnicodeData, CasedAndCaseIgnorableMatchDerivedCorePropertiesForEveryCodePoint) {
  const auto cased = property_set("DerivedCoreProperties.txt", "Cased");
  const auto ignorable = property_set("DerivedCoreProperties.txt", "Case_Ignorable");
  // The two sets overlap, as with modifier letters such as U+02B0, so neither can be derived from
  // the other and both are compared.
  for (char32_t cp = 0; cp < kCodePoints; ++cp) {
    ASSERT_EQ(is_cased(cp), cased[cp]) << u_plus(cp);
    ASSERT_EQ(is_case_ignorable(cp), ignorable[cp]) << u_plus(cp);
  }
}

TEST(UnicodeData, UnprintableMatchesGeneralCategoriesForEveryCodePoint) {
  const auto data = unicode_data();
  for (char32_t cp = 0; cp < kCodePoints; ++cp) {
    const std::string& category = data[cp].category;
    // The loop includes the surrogates (Cs), so is_unprintable has to accept values that are not
    // scalar. Code points absent from the data file carry the default Cn and are expected to be
    // unprintable.
    const bool expected = category == "Cc" || category == "Cf" || category == "Cs" ||
                          category == "Co" || category == "Cn" || category == "Zl" ||
                          category == "Zp" || (category == "Zs" && cp != 0x20);
    ASSERT_EQ(is_unprintable(cp), expected) << u_plus(cp) << " " << category;
  }
  EXPECT_TRUE(is_unprintable(0x110000));
}

TEST(UnicodeData, AlphanumericMatchesTheLetterAndNumberCategoriesForEveryCodePoint) {
  const auto data = unicode_data();
  for (char32_t cp = 0; cp < kCodePoints; ++cp) {
    const std::string& category = data[cp].category;
    // The first letter is enough: L covers Lu, Ll, Lt, Lm and Lo, N covers Nd, Nl and No, and no
    // other category starts with either.
    const bool expected = category.starts_with('L') || category.starts_with('N');
    ASSERT_EQ(is_alphanumeric(cp), expected) << u_plus(cp) << " " << category;
  }
  EXPECT_FALSE(is_alphanumeric(0x110000));
}

TEST(UnicodeData, CaseMappingsMatchSpecialCasingAndUnicodeDataForEveryCodePoint) {
  const auto data = unicode_data();
  // Marks what the first pass has checked. The second pass must skip these, because
  // UnicodeData.txt holds simple mappings: there U+00DF is its own upper case, while the full
  // mapping is "SS".
  std::vector<bool> special(kCodePoints, false);
  std::size_t unconditional = 0;
  for (const std::string& line : data_lines("SpecialCasing.txt")) {
    const auto fields = split(line, ';');
    // The semicolon that closes the mappings guarantees a fifth field, empty when there is no
    // condition. U+03A3 has just a conditional line, so it stays unmarked and the second pass
    // expects its plain lower case, U+03C3.
    if (!fields[4].empty()) {
      continue;  // Conditional on context or language: not a per-character mapping.
    }
    const char32_t cp = hex(fields[0]);
    special[cp] = true;
    ++unconditional;
    // The fields are code, lower, title and upper; title case is passed over, as there is no
    // function for it.
    EXPECT_EQ(chars_of(lower_mapping(cp)), parse_mapping(fields[1])) << u_plus(cp);
    EXPECT_EQ(chars_of(upper_mapping(cp)), parse_mapping(fields[3])) << u_plus(cp);
  }
  // Shows that the parsing found the unconditional lines; if it skipped them all, this pass would
  // compare nothing.
  EXPECT_GT(unconditional, 100u);
  for (char32_t cp = 0; cp < kCodePoints; ++cp) {
    if (special[cp]) {
      continue;
    }
    // This compares whole structs, unused slots included, so a single mapping must leave its other
    // two characters zero. Surrogates are covered too and have to map to themselves.
    ASSERT_EQ(lower_mapping(cp), (CaseMapping{{data[cp].simple_lower}, 1})) << u_plus(cp);
    ASSERT_EQ(upper_mapping(cp), (CaseMapping{{data[cp].simple_upper}, 1})) << u_plus(cp);
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp < kCodePoints; ++cp) {
    // Surrogates have no UTF-8 form, and append_utf8 would end the process on them.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    std::string text;
    append_utf8(text, cp);
    const std::size_t expected_length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(text.size(), expected_length) << u_plus(cp);
    std::size_t offset = 0;
    // An empty optional differs from every value, so a failed decode is caught here as well.
    ASSERT_EQ(next_code_point(text, offset), cp) << u_plus(cp);
    ASSERT_EQ(offset, text.size());
  }
}

TEST(Utf8, TwoAndThreeByteSequencesAreValidExactlyWhenTheyEncodeScalarValues) {
  // Every two-byte text, and every three-byte text with a three-byte lead, against the set of
  // encodings that append_utf8 produces.
  std::vector<bool> two_byte(1 << 16, false);
  // Indexed by the bytes read as one big-endian number: U+00E9 is C3 A9, entry 0xC3A9 of the
  // two-byte table. U+20AC is E2 82 AC, entry 0xE282AC of this one.
  std::vector<bool> three_byte(1 << 24, false);
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, cp);
    // The cast matters where char is signed: 0xC3 would widen to a negative number and spoil the
    // index.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() == 2) two_byte[(b(0) << 8) | b(1)] = true;
    if (text.size() == 3) three_byte[(b(0) << 16) | (b(1) << 8) | b(2)] = true;
  }
  for (unsigned value = 0; value < (1u << 16); ++value) {
    const char text[] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    // Two ASCII bytes are two characters, the one other way for a two-byte text to be valid. In
    // the failure message u_plus shows the raw bytes, not a code point.
    const bool two_ascii = (value >> 8) < 0x80 && (value & 0xFF) < 0x80;
    ASSERT_EQ(is_valid_utf8({text, 2}), two_ascii || two_byte[value]) << u_plus(value);
  }
  // Limited to leads E0 to EF, where a valid text of three bytes must be a single sequence. With
  // other leads shorter sequences could add up to three bytes, and the table would not know them.
  for (unsigned value = 0xE00000; value < 0xF00000; ++value) {
    const char text[] = {static_cast<char>(value >> 16), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>(value & 0xFF)};
    ASSERT_EQ(is_valid_utf8({text, 3}), static_cast<bool>(three_byte[value])) << u_plus(value);
  }
}

TEST(Utf8, ValidationBoundaries) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // The cases come in pairs around a limit, such as ED 9F BF, still valid, and ED A0 80, the first
  // surrogate. A view made from a bare literal ends at the first NUL, so the text with an embedded
  // NUL states its length.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string_view{"a\0b", 3}, true},
      {"\x7F", true},
      {"\xC2\x80", true},           // U+0080
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, just above them
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong U+007F
      {"\xE0\x9F\xBF", false},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},  // lead byte past the range
      {"\xFF", false},
      {"\x80", false},  // stray continuation byte
      {"\xC3", false},  // truncated at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3(", false},  // continuation missing in the middle
      {"\xE2(\xA1", false},
      {"\xF0\x9F\x98\x80\x80", false},  // one continuation byte too many
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string{c.bytes});
  }
}

TEST(Utf8, NextCodePointWalksAndStopsAtBadBytes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFFz";
  std::size_t offset = 0;
  std::u32string seen;
  while (auto cp = next_code_point(text, offset)) {
    seen += *cp;
  }
  EXPECT_EQ(seen, U"a\u00E9\u20AC\U0001F600");
  // The characters before the bad byte take 1 + 2 + 3 + 4 = 10 bytes.
  EXPECT_EQ(offset, 10u) << "left at the bad byte";
  // Asking again gives the same answer and does not move, so a caller that wants to go on must
  // step over the byte itself.
  EXPECT_FALSE(next_code_point(text, offset));
  EXPECT_EQ(offset, 10u);
  offset = text.size();
  EXPECT_FALSE(next_code_point(text, offset)) << "at the end";
}

TEST(Utf8DeathTest, AppendRefusesNonScalarValues) {
  std::string out;
  // EXPECT_DEATH runs the call in a child process and looks for the text in its error output, so
  // rewording the message in append_utf8 breaks this test.
  EXPECT_DEATH(append_utf8(out, 0xD800), "scalar values");
  EXPECT_DEATH(append_utf8(out, 0x110000), "scalar values");
}

TEST(WhiteSpace, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"word", "word"},
      {"  word  ", "word"},
      {" \t\n\r\v\f", ""},
      {utf8(U"\u3000\u00A0two words\u2029\u0085"), "two words"},
      {utf8(U"\u2000\u200A\u202F\u205F\u1680x\u2028"), "x"},
      {utf8(U" a \u00A0 b "), utf8(U"a \u00A0 b")},
      // Not White_Space: zero-width space, byte-order mark, Mongolian vowel separator and the
      // ASCII information separators.
      {utf8(U"\u200Bx\uFEFF"), utf8(U"\u200Bx\uFEFF")},
      {utf8(U"\u180Ex\x1C\x1F"), utf8(U"\u180Ex\x1C\x1F")},
      {"a\xFF ", "a\xFF"},  // a stray byte stays, and so does what it protects
      {" \xC3", "\xC3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.expected) << testing::PrintToString(c.input);
  }
}

// The trim as a walk from the front decodes it: every character in turn, a byte that starts no
// well-formed sequence as one character that is no white space.
std::string_view trim_by_walking(std::string_view text) {
  // begin is where the leading white space stops, end is just past the last character that is not
  // white. For " a b " they finish at 1 and 4, which leaves "a b": the inner space is kept because
  // the b after it moves end on.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool leading = true;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t at = offset;
    const std::optional<char32_t> cp = next_code_point(text, offset);
    // A failed decode leaves offset where it was; without this step the loop would not finish.
    if (!cp) offset = at + 1;
    const bool white = cp && is_white_space(*cp);
    if (leading && white) {
      begin = offset;
      continue;
    }
    leading = false;
    if (!white) end = offset;
  }
  // In a text of white space alone, end is still 0 while begin has reached the size; max makes the
  // length zero instead of letting it wrap.
  return text.substr(begin, std::max(end, begin) - begin);
}

// The trim looks at the end of a text backwards; every text of up to four pieces, white space
// and stray bytes among them, must come out as the walk from the front makes it.
TEST(WhiteSpace, TrimFromTheEndAgreesWithAWalkFromTheFront) {
  // White space of one, two and three bytes, other characters, and fragments. Fragments may join
  // into new characters: E3 80 followed by 80 is U+3000, which is white space, so a backward trim
  // cannot judge the last byte alone.
  const std::string_view pieces[] = {
      " ",    "\t",   "a",        "\xC2\xA0", "\xE3\x80\x80", "\xE1\x9A\x80",     "\xC2\x85",
      "\x80", "\xC2", "\xE3\x80", "\xFF",     "\xC3\xA9",     "\xF0\x9F\x98\x80",
  };
  constexpr std::size_t kCount = std::size(pieces);
  for (std::size_t length = 0; length <= 4; ++length) {
    // 13 to the power of length, from 1 for the empty text to 28,561 for four pieces.
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= kCount;
    for (std::size_t n = 0; n < combinations; ++n) {
      std::string text;
      // Reads n as a base-13 number, lowest digit first, and each digit picks a piece. With length
      // 2, n = 14 has the digits 1 and 1 and gives two tabs.
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= kCount) {
        text += pieces[rest % kCount];
      }
      ASSERT_EQ(trim_white_space(text), trim_by_walking(text)) << testing::PrintToString(text);
    }
  }
}

TEST(CaseMapping, TellsSingleFromLongerMappings) {
  struct Case {
    char32_t cp;
    std::u32string lower;
    std::u32string upper;
  };
  const Case cases[] = {
      {U'A', U"a", U"A"},
      {U'a', U"a", U"A"},
      {U'1', U"1", U"1"},
      {0x0130, U"i\u0307", U"\u0130"},       // capital I with dot above
      {0x00DF, U"\u00DF", U"SS"},            // sharp s
      {0x1E9E, U"\u00DF", U"\u1E9E"},        // capital sharp s
      {0x1F80, U"\u1F80", U"\u1F08\u0399"},  // alpha with psili and ypogegrammeni
      {0x1F88, U"\u1F80", U"\u1F08\u0399"},  // its title-case form
      {0xFB03, U"\uFB03", U"FFI"},           // ffi ligature
      {0x0390, U"\u0390", U"\u0399\u0308\u0301"},
      {0x03A3, U"\u03C3", U"\u03A3"},  // Final_Sigma only applies in a text
      {0x01C5, U"\u01C6", U"\u01C4"},  // title-case digraph
      {0x0049, U"i", U"I"},            // no Turkish dotless i
  };
  for (const Case& c : cases) {
    const CaseMapping lower = lower_mapping(c.cp);
    const CaseMapping upper = upper_mapping(c.cp);
    EXPECT_EQ(chars_of(lower), c.lower) << u_plus(c.cp);
    EXPECT_EQ(chars_of(upper), c.upper) << u_plus(c.cp);
    // The expected length decides: U+0130 lowers to two characters, so its lower mapping is not
    // single while its upper mapping is.
    EXPECT_EQ(lower.is_single(), c.lower.size() == 1) << u_plus(c.cp);
    EXPECT_EQ(upper.is_single(), c.upper.size() == 1) << u_plus(c.cp);
  }
}

// Both sides are code points, which cannot express stray bytes; those have a test of their own on
// raw strings.
struct Conversion {
  std::u32string input;
  std::u32string expected;
};

// Takes the conversion as a function pointer, so to_lower and to_upper share one loop.
void expect_conversions(std::span<const Conversion> cases,
                        std::string (*convert)(std::string_view)) {
  for (const Conversion& c : cases) {
    EXPECT_EQ(convert(utf8(c.input)), utf8(c.expected)) << testing::PrintToString(utf8(c.input));
  }
}

TEST(CaseConversion, ToLowerAppliesFinalSigma) {
  // A sigma becomes final when, skipping case-ignorable characters, a cased one comes before it
  // and none follows. In U+0391 U+03A3 U+03A3 the first sigma has a cased letter after it and
  // becomes U+03C3; the second has none and becomes U+03C2.
  const Conversion cases[] = {
      {U"", U""},
      {U"Hello WORLD", U"hello world"},
      {U"\u039F\u0394\u039F\u03A3", U"\u03BF\u03B4\u03BF\u03C2"},  // word-final sigma
      {U"\u03A3\u0391\u03A3 \u03A3\u0391\u03A3", U"\u03C3\u03B1\u03C2 \u03C3\u03B1\u03C2"},
      {U"\u03A3", U"\u03C3"},  // nothing cased before it
      {U" \u03A3 ", U" \u03C3 "},
      {U"1\u03A3", U"1\u03C3"},                          // a digit is not cased
      {U"\u0391\u03A3\u0391", U"\u03B1\u03C3\u03B1"},    // inside a word
      {U"A\u03A3", U"a\u03C2"},                          // any cased letter counts, Latin too
      {U"\u0391\u03A3.", U"\u03B1\u03C2."},              // final before punctuation
      {U"\u0391\u03A3.\u0392", U"\u03B1\u03C3.\u03B2"},  // '.' is case-ignorable: not final
      {U"\u0391'\u03A3", U"\u03B1'\u03C2"},  // case-ignorable between the letter and sigma
      {U"\u0391\u0301\u03A3", U"\u03B1\u0301\u03C2"},
      {U"\u0391\u03A3\u0301", U"\u03B1\u03C2\u0301"},  // combining mark after: still final
      {U"\u0391\u03A3\u0301\u0392", U"\u03B1\u03C3\u0301\u03B2"},
      {U"\u0391\u03A3\u03A3", U"\u03B1\u03C3\u03C2"},
      {U"\u0391-\u03A3", U"\u03B1-\u03C3"},  // a hyphen is neither: the word ended before
      {U"\u0130stanbul", U"i\u0307stanbul"},
      {U"STRASSE \u1E9E", U"strasse \u00DF"},
      {U"\u01C4\u01C5\u01C7", U"\u01C6\u01C6\u01C9"},
      {U"\U00010400", U"\U00010428"},  // Deseret, outside the BMP
  };
  expect_conversions(cases, to_lower);
}

TEST(CaseConversion, ToUpperUsesFullMappings) {
  // The result can have more characters than the input: the fi ligature plus "le" is three and
  // becomes the four of "FILE". Both small sigmas share one capital, so upper-casing cannot be
  // undone by lower-casing.
  const Conversion cases[] = {
      {U"", U""},
      {U"Stra\u00DFe", U"STRASSE"},
      {U"\uFB01le", U"FILE"},
      {U"\u1FB3", U"\u0391\u0399"},
      {U"\u1F80", U"\u1F08\u0399"},
      {U"\u03C2\u03C3", U"\u03A3\u03A3"},
      {U"r\u00E9sum\u00E9", U"R\u00C9SUM\u00C9"},
      {U"\u0131i", U"II"},
      {U"\U00010428", U"\U00010400"},
  };
  expect_conversions(cases, to_upper);
}

TEST(CaseConversion, StrayBytesAreCopiedUnchanged) {
  // The literals are split because a hex escape takes in every hex digit that follows: "\xFFB"
  // would be read as one escape, not as a byte and a B.
  EXPECT_EQ(to_lower("A\xFF"
                     "B\xC3"),
            "a\xFF"
            "b\xC3");
  EXPECT_EQ(to_upper("a\x80z"), "A\x80Z");
  // A stray byte ends the word: the sigma after it has nothing cased before.
  EXPECT_EQ(to_lower(utf8(U"\u0391") + "\xFF" + utf8(U"\u03A3")),
            utf8(U"\u03B1") + "\xFF" + utf8(U"\u03C3"));
}

TEST(Normalization, ComposesAndDecomposesCanonically) {
  struct Case {
    std::u32string input;
    std::u32string nfc;
    std::u32string nfd;
  };
  // NFC does not always give one character: U+0958 is excluded from composition and stays as two.
  // For a with U+0307 and U+0323, the mark below sorts first and then composes with the letter,
  // giving U+1EA1 U+0307. The s suffix keeps the characters after the NUL, where a plain literal
  // would end.
  const Case cases[] = {
      {U"", U"", U""},
      {U"plain", U"plain", U"plain"},
      {U"e\u0301", U"\u00E9", U"e\u0301"},
      {U"\u00E9", U"\u00E9", U"e\u0301"},
      {U"\u212B", U"\u00C5", U"A\u030A"},             // singleton: Angstrom sign
      {U"\uD55C", U"\uD55C", U"\u1112\u1161\u11AB"},  // Hangul syllable
      {U"\u1112\u1161\u11AB", U"\uD55C", U"\u1112\u1161\u11AB"},
      {U"a\u0307\u0323", U"\u1EA1\u0307", U"a\u0323\u0307"},  // marks put in canonical order
      {U"\u0958", U"\u0915\u093C", U"\u0915\u093C"},          // composition exclusion
      {U"\u1E9B\u0323", U"\u1E9B\u0323", U"\u017F\u0323\u0307"},
      {U"\U0001D15E", U"\U0001D157\U0001D165", U"\U0001D157\U0001D165"},
      {U"a\0e\u0301"s, U"a\0\u00E9"s, U"a\0e\u0301"s},  // NUL is kept
  };
  for (const Case& c : cases) {
    const std::string input = utf8(c.input);
    EXPECT_EQ(to_nfc(input), utf8(c.nfc)) << testing::PrintToString(input);
    EXPECT_EQ(to_nfd(input), utf8(c.nfd)) << testing::PrintToString(input);
    // A text is in NFC exactly when composing it changes nothing, so the expected answer follows
    // from the nfc column.
    EXPECT_EQ(is_nfc(input), input == utf8(c.nfc)) << testing::PrintToString(input);
  }
}

TEST(Normalization, InvalidTextIsReturnedUnchangedAndIsNotNfc) {
  // The first three bytes are valid and would compose to U+00E9; the one bad byte at the end keeps
  // the whole text from being changed.
  const std::string bad = "e\xCC\x81\xFF";
  EXPECT_EQ(to_nfc(bad), bad);
  EXPECT_EQ(to_nfd(bad), bad);
  EXPECT_FALSE(is_nfc(bad));
  EXPECT_FALSE(is_nfc("\xC3"));
}

TEST(Counting, CharactersAndUtf16Units) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::size_t utf16;
  };
  // Characters are code points, not what a reader sees as one: e with a combining accent counts 2.
  // Code points from U+10000 up take two UTF-16 units, so the text of four characters has 1 + 2 +
  // 1 + 2 = 6.
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {utf8(U"\u00E9"), 1, 1},
      {utf8(U"e\u0301"), 2, 2},
      {utf8(U"\uFFFF"), 1, 1},
      {utf8(U"\U00010000"), 1, 2},
      {utf8(U"a\U0001F600b\U0010FFFF"), 4, 6},
      {"a\xFF"
       "b",
       3, 3},                  // a stray byte counts as one character
      {"\xF0\x9F\x98", 3, 3},  // a truncated sequence byte by byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_chars(c.text), c.chars) << testing::PrintToString(c.text);
    EXPECT_EQ(count_utf16_units(c.text), c.utf16) << testing::PrintToString(c.text);
  }
}

TEST(Unprintable, CharactersThatMatter) {
  struct Case {
    char32_t cp;
    bool unprintable;
  };
  // Needs no data files, so these answers are checked even where the system's database is missing.
  // Combining marks such as U+0301 and the replacement character U+FFFD count as printable; the
  // no-break space U+00A0 does not.
  const Case cases[] = {
      {0x20, false},  {U'a', false},  {0xE9, false},   {0x1F600, false}, {0xFFFD, false},
      {0x00, true},   {0x1B, true},   {0x7F, true},    {0x9F, true},     {0xA0, true},
      {0x3000, true}, {0x200B, true}, {0x200E, true},  {0xFEFF, true},   {0x2028, true},
      {0x2029, true}, {0xD800, true}, {0xE000, true},  {0x10FFFD, true}, {0x0378, true},
      {0xFFFF, true}, {0xAD, true},   {0x0301, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_unprintable(c.cp), c.unprintable) << u_plus(c.cp);
  }
}

}  // namespace text_unicode_test
}  // namespace
}  // namespace platform::unicode
