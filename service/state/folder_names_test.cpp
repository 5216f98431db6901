/*
 * Pins the naming rules with fixed cases and random input. Tables and single calls fix the exact
 * result of cleaning, cutting, falling back, numbering and building stems, under the Linux,
 * Windows and macOS policies where they differ. The fuzz test instead asserts properties that must
 * hold for whatever name comes out on Linux. The last test covers the text helpers take_chars and
 * prefix_path.
 */
#include "service/state/folder_names.h"

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/unicode.h"
#include "service/text.h"
#include "testing/state_file_fuzz.h"

namespace service::state {
namespace {
namespace state_folder_names_test {

using platform::NamePlatform;
using platform::NamePolicy;

constexpr NamePolicy kLinux{NamePlatform::Linux};
constexpr NamePolicy kWindows{NamePlatform::Windows};
constexpr NamePolicy kMac{NamePlatform::MacOs};

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(LocalFolderName, CleansCutsAndFallsBack) {
  // The loop passes id-7 as the fallback for each row, so _id-7 marks names that were left empty
  // or were OS junk. The row "../../etc" shows the order of steps: it becomes ".._.._etc", then
  // loses its leading dots to give "_.._etc".
  struct Case {
    NamePolicy policy;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {kWindows, "a:b/c", "a_b_c"},
      {kWindows, "  ..parola.. ", "parola"},
      {kWindows, "~$parola", "$parola"},
      {kWindows, "LPT1", "LPT1_"},
      {kWindows, "desktop.ini", "_id-7"},
      {kWindows, "", "_id-7"},
      {kWindows, "...", "_id-7"},
      {kLinux, "   ", "_id-7"},
      {kLinux, "~~.~", "_id-7"},
      {kLinux, "THUMBS.DB", "_id-7"},
      {kLinux, "Thumbs.db", "_id-7"},
      {kLinux,
       "a\tb\nc\xC2\x85"
       "d\x7f"
       "e",
       "a_b_c_d_e"},
      {kLinux, "q\"*<>?\\|", "q_______"},
      {kLinux, "caff\xC3\xA8 \xF0\x9F\x98\x80", "caff\xC3\xA8 \xF0\x9F\x98\x80"},
      {kLinux, "\xE2\x80\x83Progetto\xC2\xA0", "Progetto"},
      {kLinux, repeat("a", 101), repeat("a", 100)},
      {kLinux, repeat("a", 100), repeat("a", 100)},
      {kLinux, repeat("a", 97) + "...x", repeat("a", 97)},  // cut to 100, then the dots go
      {kLinux, repeat("a", 98) + ". ", repeat("a", 98)},
      {kLinux, "..", "_id-7"},
      {kLinux, "../../etc", "_.._etc"},
      // Linux keeps what Windows refuses.
      {kLinux, "LPT1", "LPT1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_folder_name(c.policy, c.name, "id-7"), c.expected)
        << testing::PrintToString(c.name) << " " << platform::variant_name(c.policy.platform());
  }
}

TEST(LocalFolderName, TheFallbackNeverLeavesTheParent) {
  // The slash becomes "_" first, giving ".._x", and the "_" put in front keeps the dots from
  // leading. The fallback does not go through the stripping that a name gets.
  EXPECT_EQ(local_folder_name(kLinux, "", "../x"), "_.._x");
  EXPECT_EQ(local_folder_name(kLinux, "...", "a/b\x01"), "_a_b_");
}

TEST(LocalFolderName, LongCharactersAreCutToTheByteLimit) {
  const std::string cjk = "\xE6\xBC\xA2";
  // 100 characters of three bytes pass the character limit but make 300 bytes, so whole characters
  // go until 85 are left.
  const std::string name = local_folder_name(kLinux, repeat(cjk, 100), "id");
  EXPECT_EQ(name, repeat(cjk, 85));  // 255 bytes
  // At four bytes each, 64 would make 256, so 63 are kept and the name ends at 252 bytes.
  const std::string emoji = local_folder_name(kLinux, repeat("\xF0\x9F\x98\x80", 100), "id");
  EXPECT_EQ(emoji, repeat("\xF0\x9F\x98\x80", 63));
  // The 100-character cut applies to the name only: the fallback grows to 1001 bytes with its "_"
  // and is then cut to 255.
  const std::string fallback = local_folder_name(kLinux, "", repeat("x", 1000));
  std::string expected = "_";
  expected += repeat("x", 254);
  EXPECT_EQ(fallback, expected);
}

// Hostile names and fallbacks always give one valid Linux path component.
TEST(LocalFolderName, AlwaysOneValidComponentOnLinux) {
  const std::vector<std::string> pieces = {
      "..",
      ".",
      "/",
      "../../etc",
      "a/b",
      std::string(1, '\0'),
      "\t",
      "\n",
      "\r",
      "\xC2\x85",
      "~",
      " ",
      "\xE6\xBC\xA2",
      "\xF0\x9F\x98\x80",
      "Thumbs.db",
      "x",
      "\xC3\xA9",
      "e\xCC\x81",
      ":",
      "\x7f",
      "desktop.ini",
  };
  // The generator is seeded for each case and the asserts print the seed, so a failing text can be
  // made again from it.
  for (const std::uint64_t seed : testing_support::fuzz_seeds(3000)) {
    std::mt19937_64 random(seed);
    auto hostile = [&] {
      std::string text;
      const std::size_t parts = random() % 12;
      for (std::size_t i = 0; i < parts; ++i) text += pieces[random() % pieces.size()];
      // About one text in ten gets 1000 copies of a piece, long enough to need cutting.
      if (random() % 10 == 0) text += repeat(pieces[random() % pieces.size()], 1000);
      return text;
    };
    const std::string name = hostile();
    const std::string fallback = hostile();
    const std::string result = local_folder_name(kLinux, name, fallback);
    ASSERT_FALSE(result.empty()) << seed;
    ASSERT_NE(result, ".") << seed;
    ASSERT_NE(result, "..") << seed;
    ASSERT_EQ(result.find('/'), std::string::npos) << seed;
    ASSERT_EQ(result.find('\0'), std::string::npos) << seed;
    ASSERT_LE(result.size(), 255u) << seed;
    // The pieces are valid UTF-8, so an invalid result would mean that a character was split.
    ASSERT_TRUE(platform::unicode::is_valid_utf8(result)) << seed;
    ASSERT_EQ(kLinux.validate_name(result), std::nullopt) << seed;
  }
}

TEST(UniqueFolderName, NumbersFromTwoAndComparesNormalisedNames) {
  const std::set<std::string> taken = {"Spazi", "Spazi (2)", "Spazi (3)", "Spazi (4)"};
  auto is_taken = [&](const std::string& name) { return taken.count(name) > 0; };
  EXPECT_EQ(unique_folder_name(kLinux, "Spazi", is_taken), "Spazi (5)");
  EXPECT_EQ(unique_folder_name(kLinux, "Altro", is_taken), "Altro");
  // Letter case is two names on Linux, one on Windows.
  EXPECT_EQ(unique_folder_name(kLinux, "SPAZI", is_taken), "SPAZI");
  std::vector<std::string> asked;
  // Says taken to the first question and free to the second, recording what was asked: the
  // candidates must arrive normalised.
  unique_folder_name(kWindows, "SPAZI", [&](const std::string& name) {
    asked.push_back(name);
    return asked.size() < 2;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{kWindows.normalize_name("SPAZI"),
                                             kWindows.normalize_name("SPAZI (2)")}));
  // NFC and NFD are one name on macOS, two on Linux.
  const std::set<std::string> nfc = {kMac.normalize_name("Caf\xC3\xA9")};
  auto nfc_taken = [&](const std::string& name) { return nfc.count(name) > 0; };
  // The decomposed spelling normalises to the taken name, yet the result keeps the spelling of the
  // base and adds the number.
  EXPECT_EQ(unique_folder_name(kMac, "Cafe\xCC\x81", nfc_taken), "Cafe\xCC\x81 (2)");
  EXPECT_EQ(unique_folder_name(kLinux, "Cafe\xCC\x81",
                               [](const std::string& name) { return name == "Caf\xC3\xA9"; }),
            "Cafe\xCC\x81");
}

TEST(MemberDbStem, KeepsPlainIdsAndSeparatesTheOthers) {
  std::string chars;
  // The two bytes of the accented letter are one character and give one "_", as do the dot and the
  // "_" itself.
  id_file_chars(chars, "a.b_c\xC3\xA9-9");
  EXPECT_EQ(chars, "a_b_c_-9");
  EXPECT_EQ(member_db_stem("123"), "123");
  EXPECT_EQ(member_db_stem("ab-9"), "ab-9");
  // Without the hash these would clash: a.b and a_b both reduce to a_b, and the two accented ids
  // and _1 all reduce to _1.
  const std::set<std::string> stems = {member_db_stem("a.b"),
                                       member_db_stem("a_b"),
                                       member_db_stem("\xC3\xA9"
                                                      "1"),
                                       member_db_stem("\xC3\xBC"
                                                      "1"),
                                       member_db_stem("_1"),
                                       member_db_stem("")};
  EXPECT_EQ(stems.size(), 6u);
  EXPECT_EQ(member_db_stem("a.b").substr(0, 4), "a_b-");
  EXPECT_EQ(member_db_stem("a.b").size(), 4u + 16u);
  EXPECT_EQ(member_db_stem("a.b"), member_db_stem("a.b"));
}

TEST(ServiceText, TakeCharsAndPrefixPath) {
  // 150 two-byte letters are 300 bytes; the result has 100 letters in 200 bytes, so the count is
  // of characters.
  EXPECT_EQ(take_chars(repeat("\xC3\xA9", 150), 100), repeat("\xC3\xA9", 100));
  EXPECT_EQ(take_chars("abc", 0), "");
  EXPECT_EQ(take_chars("abc", 5), "abc");
  EXPECT_EQ(prefix_path("Spazi/A", "/x/y"), "Spazi/A/x/y");
  // Leading slashes collapse into the one separator, and a path of slashes alone adds nothing.
  EXPECT_EQ(prefix_path("Spazi/A", "//x"), "Spazi/A/x");
  EXPECT_EQ(prefix_path("Spazi/A", ""), "Spazi/A");
  EXPECT_EQ(prefix_path("Spazi/A", "///"), "Spazi/A");
  EXPECT_EQ(prefix_path("Spazi/A", "x"), "Spazi/A/x");
}

}  // namespace state_folder_names_test
}  // namespace
}  // namespace service::state
