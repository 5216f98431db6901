/*
 * Pins down the name tests with tables of names and expected answers: how the extension is cut
 * out, when it counts as suspicious, when a rename makes it so, and which formats are watched or
 * text. Each loop reports the name that failed and carries on, so one run shows every wrong row. A
 * first test guards the lists themselves against repeated entries.
 */
#include "engine/guard/guard_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace guard_guard_names_test {

TEST(GuardNames, ListsHoldTheirEntriesOnce) {
  // Sorts a copy so that equal entries become neighbours. An array size set two or more too high
  // fails as well, because the unfilled slots are equal empty views. Only repeats within one list
  // count: "json" may stand in both the long formats and the text formats.
  const auto distinct = [](const auto& list) {
    std::vector<std::string_view> sorted(list.begin(), list.end());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  };
  EXPECT_TRUE(distinct(kRansomwareExtensions));
  EXPECT_TRUE(distinct(kKnownLongExtensions));
  EXPECT_TRUE(distinct(kTextExtensions));
  EXPECT_TRUE(distinct(kLowEntropyBinaryExtensions));
}

TEST(GuardNames, Extension) {
  struct Case {
    std::string name;
    std::optional<std::string> extension;
  };
  // "..x" has an extension because its last dot is neither the first nor the last character. "ÄBC"
  // shows that lower-casing reaches beyond ASCII.
  const std::vector<Case> cases = {
      {"report.docx", "docx"},     {"archive.tar.GZ", "gz"},
      {"noext", std::nullopt},     {".bashrc", std::nullopt},
      {"trailing.", std::nullopt}, {"", std::nullopt},
      {"a.", std::nullopt},        {"..x", "x"},
      {"Ärger.ÄBC", "äbc"},        {"x.LoCkEd", "locked"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_extension(c.name), c.extension) << c.name;
}

TEST(GuardNames, SuspiciousExtension) {
  struct Case {
    std::string name;
    bool suspicious;
  };
  // The rows at four and five and at eleven and twelve characters fix both length limits. The
  // accented rows prove that characters are counted, not bytes: eleven of them take 22 bytes and
  // still stay below twelve.
  const std::vector<Case> cases = {
      // known encryptor extensions, in any case
      {"a.locked", true},
      {"a.LOCKED", true},
      {"a.ransom", true},
      {"a.enc", true},
      {"a.zzz", true},
      // letters mixed with digits, five or more
      {"a.a1b2c3", true},
      {"a.x7k9q", true},
      {"a.abcd1", true},
      {"a.ABCD1", true},
      {"a.abc1", false},  // four characters
      {"a.ab1", false},
      {"a.2024", false},    // no letter
      {"a.backup", false},  // no digit, under twelve
      {"a.12345", false},
      {"a.abc-1", false},  // not only letters and digits
      // twelve characters or more, whatever they are
      {"a.abcdefghijkl", true},
      {"a.abcdefghijk", false},
      {"a.ééééééééééé", false},        // eleven characters in 22 bytes
      {"a.éééééééééééé", true},        // twelve
      {"a.ab-cd_ef.gh_ij-kl", false},  // the last extension only: gh_ij-kl
      // known long formats are never suspicious
      {"a.sqlite3", false},
      {"a.h264", false},
      {"a.properties", false},
      {"a.woff2", false},
      {"a.DOCX", false},
      // no extension
      {"locked", false},
      {".locked", false},
      {"a.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(suspicious_extension(c.name), c.suspicious) << c.name;
}

TEST(GuardNames, RenamedToSuspicious) {
  struct Case {
    std::optional<std::string> old_name;
    std::string new_name;
    bool suspicious;
  };
  // A suspicious new name is not enough; the extension must also differ from the old one, so
  // changing one made-up extension for another still counts.
  const std::vector<Case> cases = {
      {"report.docx", "report.docx.locked", true},
      {"a.locked", "b.locked", false},
      {"a.LOCKED", "b.locked", false},            // the same extension in another case
      {"report.locked", "report.locked", false},  // an overwrite under the same name
      {std::nullopt, "new.locked", true},         // a new file
      {"noext", "noext.locked", true},
      {"a.x7k9q", "a.b7k9q", true},  // another made-up extension
      {"report.docx", "report.pdf", false},
      {std::nullopt, "plain.txt", false},
  };
  for (const Case& c : cases) {
    // The view points into the table's own string, which outlives the call.
    const std::optional<std::string_view> old =
        c.old_name ? std::optional<std::string_view>(*c.old_name) : std::nullopt;
    EXPECT_EQ(renamed_to_suspicious(old, c.new_name), c.suspicious)
        << c.old_name.value_or("(none)") << " -> " << c.new_name;
  }
}

TEST(GuardNames, WatchedAndTextFormats) {
  struct Case {
    std::string name;
    bool watched;
    bool text;
  };
  // Each text format is also watched, but not the reverse: "a.doc" is watched without being text.
  // The bare name "txt" and the dot file ".txt" have no extension and are neither.
  const std::vector<Case> cases = {
      {"notes.txt", true, true}, {"NOTES.TXT", true, true}, {"a.json", true, true},
      {"a.c", true, true},       {"a.doc", true, false},    {"a.SQLITE", true, false},
      {"a.tiff", true, false},   {"a.docx", false, false},  {"photo.jpg", false, false},
      {"a.bin", false, false},   {"txt", false, false},     {".txt", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(low_entropy_format(c.name), c.watched) << c.name;
    EXPECT_EQ(text_format(c.name), c.text) << c.name;
  }
}

}  // namespace guard_guard_names_test
}  // namespace
}  // namespace engine
