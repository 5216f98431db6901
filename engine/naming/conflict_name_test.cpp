#include "engine/naming/conflict_name.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/rel_path_ops.h"
#include "platform/text/unicode.h"

namespace engine::naming {
namespace {
namespace naming_conflict_name_test {

using platform::NamePlatform;
using platform::NamePolicy;

constexpr NamePolicy kLinux{NamePlatform::Linux};
constexpr NamePolicy kWindows{NamePlatform::Windows};
const platform::NamePolicyRules kLinuxRules{kLinux};
constexpr const char* kLabel = "copia in conflitto di";
constexpr std::int64_t kNow = 1709647650;  // 2024-03-05 14:07:30 UTC
constexpr const char* kTag = "copia in conflitto di PC 2024-03-05 1407";

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

bool nothing_taken(const RelPath&) { return false; }

// The name alone, for the common case of a short root and nothing taken.
std::string copy_name(std::string_view name, bool is_folder = false, std::string_view device = "PC",
                      std::string_view label = kLabel, std::int64_t now = kNow) {
  const RelPath copy = conflict_copy_name(kLinuxRules, label, 10, split_path(name), is_folder,
                                          device, now, nothing_taken);
  return join_path(copy);
}

TEST(ConflictCopyName, SplitsTheExtensionOfFilesOnly) {
  struct Case {
    std::string name;
    bool is_folder;
    std::string expected;
  };
  const std::string t = kTag;
  const Case cases[] = {
      {"report.docx", false, "report (" + t + ").docx"},
      {"archive.tar.gz", false, "archive.tar (" + t + ").gz"},
      {".bashrc", false, ".bashrc (" + t + ")"},                      // a leading dot only
      {"note.", false, "note. (" + t + ")"},                          // a trailing dot
      {"data.spreadsheetx", false, "data.spreadsheetx (" + t + ")"},  // 13 bytes with the dot
      {"data.spreadsheet", false, "data (" + t + ").spreadsheet"},    // 12 bytes: still one
      {"a.b", false, "a (" + t + ").b"},
      {"a..b", false, "a. (" + t + ").b"},
      {"...", false, "... (" + t + ")"},
      {"foto.città", false, "foto (" + t + ").città"},  // counted in bytes: 7 with the dot
      {"Progetti.2024", true, "Progetti.2024 (" + t + ")"},
      {"README", false, "README (" + t + ")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_name(c.name, c.is_folder), c.expected) << c.name;
  }
}

TEST(ConflictCopyName, StaysInTheItemsFolder) {
  const RelPath copy =
      conflict_copy_name(kLinuxRules, kLabel, 10, split_path("Lavoro/2024/report.docx"), false,
                         "PC", kNow, nothing_taken);
  EXPECT_EQ(copy.components(), (std::vector<std::string>{
                                   "Lavoro", "2024", "report (" + std::string(kTag) + ").docx"}));
}

TEST(ConflictCopyName, TagCarriesTheTrimmedLabelAndTheUtcMinute) {
  struct Case {
    std::string label;
    std::int64_t now;
    std::string expected;
  };
  const Case cases[] = {
      {"  copia in conflitto di \t", kNow,
       "report (copia in conflitto di PC 2024-03-05 1407).docx"},
      {"conflicted  copy", kNow, "report (conflicted  copy PC 2024-03-05 1407).docx"},
      {kLabel, kNow + 29, "report (copia in conflitto di PC 2024-03-05 1407).docx"},  // seconds go
      {kLabel, 0, "report (copia in conflitto di PC 1970-01-01 0000).docx"},
      {kLabel, 1704067199, "report (copia in conflitto di PC 2023-12-31 2359).docx"},
      // Before 1970 the day rounds down.
      {kLabel, -1, "report (copia in conflitto di PC 1969-12-31 2359).docx"},
      {kLabel, -86401, "report (copia in conflitto di PC 1969-12-30 2359).docx"},
      {kLabel, -2208988800, "report (copia in conflitto di PC 1900-01-01 0000).docx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_name("report.docx", false, "PC", c.label, c.now), c.expected)
        << "label: " << c.label << " now: " << c.now;
  }
}

TEST(ConflictCopyName, DeviceLabelIsSanitisedTrimmedAndCut) {
  struct Case {
    std::string device;
    std::string in_tag;
  };
  const Case cases[] = {
      {"PC", "PC"},
      {"Ufficio: sala 2", "Ufficio- sala 2"},
      {"", "PC"},
      {". . ..  ", "PC"},
      {" .Portatile di Anna. ", "Portatile di Anna"},
      {"Büro\tRechner", "Büro-Rechner"},
      {"a/b\\c|d", "a-b-c-d"},
      {"???", "---"},  // replaced characters are kept, so nothing falls back to PC
      {repeat("abcdefghij", 5), repeat("abcdefghij", 4)},
      {repeat("😀", 45), repeat("😀", 40)},                 // characters, not bytes
      {"..." + repeat("x", 40) + "yz", repeat("x", 40)},  // trimmed before the cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_name("a.txt", false, c.device),
              "a (copia in conflitto di " + c.in_tag + " 2024-03-05 1407).txt")
        << "device: " << c.device;
  }
}

TEST(ConflictCopyName, CountsUpPastTakenNames) {
  const RelPath item = split_path("docs/report.docx");
  const std::string t = kTag;
  std::set<std::string> taken = {"docs/report (" + t + ").docx", "docs/report (" + t + ") 2.docx"};
  std::vector<std::string> asked;
  const auto is_taken = [&](const RelPath& p) {
    asked.push_back(join_path(p));
    return taken.count(join_path(p)) > 0;
  };
  EXPECT_EQ(
      join_path(conflict_copy_name(kLinuxRules, kLabel, 10, item, false, "PC", kNow, is_taken)),
      "docs/report (" + t + ") 3.docx");
  EXPECT_EQ(asked, (std::vector<std::string>{"docs/report (" + t + ").docx",
                                             "docs/report (" + t + ") 2.docx",
                                             "docs/report (" + t + ") 3.docx"}));
}

TEST(ConflictCopyName, FallsBackAfterTheLastCounter) {
  int calls = 0;
  std::string last;
  const auto all_taken = [&](const RelPath& p) {
    ++calls;
    last = join_path(p);
    return true;
  };
  const RelPath copy = conflict_copy_name(kLinuxRules, kLabel, 10, split_path("a/report.docx"),
                                          false, "PC", kNow, all_taken);
  EXPECT_EQ(join_path(copy), "a/conflitto-1709647650.docx");
  EXPECT_EQ(calls, 9999);
  EXPECT_EQ(last, "a/report (" + std::string(kTag) + ") 9999.docx");

  // A folder has no extension to carry over; a time before 1970 keeps its sign.
  EXPECT_EQ(join_path(conflict_copy_name(kLinuxRules, kLabel, 10, split_path("Foto.2024"), true,
                                         "PC", -5, all_taken)),
            "conflitto--5");
}

struct ShortenCase {
  std::string what;
  NamePolicy policy;
  std::size_t root_len;
  std::string label;
  std::string path;
  bool is_folder;
  std::string expected;
};

TEST(ConflictCopyName, ShortensTheStemUntilThePathFits) {
  const std::string t = kTag;
  const std::string alphabet = repeat("abcdefghij", 10);  // 100 characters
  const ShortenCase cases[] = {
      // 4000 + "trenta-caratteri-di-cartella-x/" (31) + name + 1 must stay within 4095, so the
      // name may take 63 bytes and the stem 16: 100 -> 75 -> 56 -> 42 -> 31 -> 23 -> 17 -> 12.
      {"linux, long root", kLinux, 4000, kLabel,
       "trenta-caratteri-di-cartella-x/" + alphabet + ".txt", false,
       "trenta-caratteri-di-cartella-x/abcdefghijab (" + t + ").txt"},
      // Linux counts bytes but cuts characters: 30 é (60 bytes) -> 22 (44 bytes) fits 47.
      {"linux, two-byte characters", kLinux, 4000, kLabel, repeat("é", 30) + ".txt", false,
       repeat("é", 22) + " (" + t + ").txt"},
      // Windows counts UTF-16 units: 259 - 180 - 1 leaves 78 for the name, 31 for the stem;
      // 40 emoji (80 units) -> 30 -> 22 -> 16 -> 12 (24 units).
      {"windows, surrogate pairs", kWindows, 180, kLabel, repeat("😀", 40) + ".txt", false,
       repeat("😀", 12) + " (" + t + ").txt"},
      // Windows with a root of 230 units leaves 28 for the name: a folder with a short tag.
      {"windows, root of 230", kWindows, 230, "cc", "Progetti2024", true,
       "Prog (cc PC 2024-03-05 1407)"},
      // A short root, but a name above 255 units: 250 -> 187 characters.
      {"windows, name too long", kWindows, 3, kLabel, repeat("x", 250) + ".txt", false,
       repeat("x", 187) + " (" + t + ").txt"},
      // Nothing fits even with a one-character stem: every number fails, the last resort
      // comes unchecked.
      {"windows, nothing fits", kWindows, 230, kLabel, "report.docx", false,
       "conflitto-1709647650.docx"},
      {"linux, nothing fits", kLinux, 4060, kLabel, "x/report.docx", false,
       "x/conflitto-1709647650.docx"},
      // The stem is never cut below one character: 4045 + 49 + 1 fits exactly, one more
      // unit of root does not, and an empty stem is not tried.
      {"linux, one-character stem fits", kLinux, 4045, kLabel, "report.docx", false,
       "r (" + t + ").docx"},
      {"linux, one-character stem too long", kLinux, 4046, kLabel, "report.docx", false,
       "conflitto-1709647650.docx"},
      // A label the platform refuses in a name leaves only the last resort.
      {"windows, label with a colon", kWindows, 3, "copia: conflitto", "a.txt", false,
       "conflitto-1709647650.txt"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const auto count_taken = [&](const RelPath&) {
      ++calls;
      return false;
    };
    const RelPath copy =
        conflict_copy_name(platform::NamePolicyRules(c.policy), c.label, c.root_len,
                           split_path(c.path), c.is_folder, "PC", kNow, count_taken);
    EXPECT_EQ(join_path(copy), c.expected) << c.what;
    const bool last_resort = copy.components().back().starts_with("conflitto-");
    // Only a candidate that passed both checks is offered to the caller.
    EXPECT_EQ(calls, last_resort ? 0 : 1) << c.what;
    if (!last_resort) {
      EXPECT_FALSE(c.policy.validate_name(copy.components().back())) << c.what;
      EXPECT_FALSE(c.policy.check_path_length(c.root_len, copy)) << c.what;
    }
    EXPECT_TRUE(platform::unicode::is_valid_utf8(join_path(copy))) << c.what;
  }
}

TEST(SanitizeDeviceLabel, ReplacesUnsafeCharactersOneForOne) {
  struct Case {
    std::string label;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"PC", "PC"},
      {"Ufficio: sala/2", "Ufficio- sala-2"},
      {"a\tb", "a-b"},
      {"<>:\"/\\|?*", "---------"},
      {std::string("x\0y", 3), "x-y"},
      {"\x1f\x7f\xc2\x80\xc2\x9f", "----"},  // C0, DEL and the C1 range
      {"\xc2\xa0"
       "Città di Pâris",
       "\xc2\xa0"
       "Città di Pâris"},                              // U+00A0 and up stay
      {" .dots and blanks. ", " .dots and blanks. "},  // nothing trimmed here
      {"😀 laptop", "😀 laptop"},
      {"bad\xff\xfe"
       "bytes",
       "bad--bytes"},  // one "-" per stray byte keeps the text UTF-8
  };
  for (const auto& c : cases) {
    const std::string out = sanitize_device_label(c.label);
    EXPECT_EQ(out, c.expected) << "label: " << c.label;
    EXPECT_TRUE(platform::unicode::is_valid_utf8(out));
  }
}

}  // namespace naming_conflict_name_test
}  // namespace
}  // namespace engine::naming
