#include "engine/exclusions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/rel_path_ops.h"

namespace engine {
namespace {
namespace exclusions_test {

using Texts = std::vector<std::string>;

TEST(NormalizeExclusion, GivesTheStoredFormOfAcceptedRules) {
  struct Case {
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {
      {"  Temp\\  ", "Temp/"},
      {"./build/*.tmp", "build/*.tmp"},
      {"a//b", "a/b"},
      {"././x", "x"},
      {".//x", "x"},
      {"/abs/path", "abs/path"},
      {"a/b//", "a/b/"},
      {"\\\\server\\share\\", "server/share/"},
      {"\t*.TMP\n", "*.TMP"},  // case is kept here and dropped when compiled
      {"Cache/", "Cache/"},
      {".hidden", ".hidden"},
      {".../x", ".../x"},
      {"a*/**", "a*/**"},  // not every part is made of stars
      {"?", "?"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},  // no-break and ideographic spaces are white space too
      {"città vecchia/", "città vecchia/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_exclusion(c.typed), c.stored) << "typed: " << c.typed;
  }
}

TEST(NormalizeExclusion, RefusesRulesThatMatchEverythingOrStepOutside) {
  const std::string refused[] = {
      "",     "   ", "/",  "\\",   "./",    "././", "*",        "**",   "*/**",
      "*/*/", ".",   "..", "../x", "a/./b", "a/..", "x\\..\\y", "\xff", "ok/\xc3",  // not UTF-8
  };
  for (const auto& rule : refused) {
    EXPECT_EQ(normalize_exclusion(rule), std::nullopt) << "rule: " << rule;
  }
}

TEST(CompileExclusions, LowerCasesSplitsAndSkipsRefusedRulesInOrder) {
  const Exclusions compiled = compile_exclusions(
      {"Cache/", "*.TMP", "   ", "../x", "Progetti\\Vecchi", "ÀB//", "\xc4\xb0stanbul"});
  const std::vector<ExclusionPattern> expected = {
      {{"cache"}, true},
      {{"*.tmp"}, false},
      {{"progetti", "vecchi"}, false},
      {{"àb"}, true},
      {{"i\xcc\x87stanbul"}, false},  // full mapping: capital I with dot gives i + combining dot
  };
  EXPECT_EQ(compiled.patterns, expected);
  EXPECT_TRUE(compiled.base.components().empty());
  EXPECT_TRUE(compile_exclusions({}).patterns.empty());
}

TEST(PathComponents, SetsALowerCaseBaseAndKeepsThePatterns) {
  const Exclusions rules = compile_exclusions({"*.tmp", "a/b/"});
  const Exclusions with_base = path_components(rules, "/Spazi//Marketing Città/");
  EXPECT_EQ(with_base.patterns, rules.patterns);
  EXPECT_EQ(with_base.base.components(), (Texts{"spazi", "marketing città"}));
  EXPECT_TRUE(path_components(rules, "").base.components().empty());
}

struct ExcludedCase {
  Texts rules;
  std::string base;  // as the fleet gives it, before path_components
  std::string path;
  bool is_folder;
  bool expected;
};

TEST(IsExcluded, MatchesRulesAgainstNamesFoldersAndLeadingParts) {
  const ExcludedCase cases[] = {
      // Nothing to match, or nothing to test.
      {{}, "", "a.tmp", false, false},
      {{"*"}, "", "a", false, false},  // a lone star never becomes a rule
      {{"*.tmp"}, "", "", true, false},
      // A folder rule: the folder at any depth and everything in it, never a file so named.
      {{"Cache/"}, "", "Progetti/CACHE", true, true},
      {{"Cache/"}, "", "Progetti/CACHE/x.txt", false, true},
      {{"Cache/"}, "", "cache/sub/deeper", true, true},
      {{"Cache/"}, "", "cache", false, false},
      {{"Cache/"}, "", "Progetti/cache", false, false},
      {{"Cache/"}, "", "cachex", true, false},
      // A name rule: files and folders alike, at any depth; case on both sides is dropped.
      {{"*.TMP"}, "", "doc.tmp", false, true},
      {{"*.tmp"}, "", "a/b/DOC.Tmp", false, true},
      {{"*.tmp"}, "", "x.tmp", true, true},
      {{"*.tmp"}, "", "x.tmp/inside.txt", false, true},
      {{"*.tmp"}, "", "doc.tmpx", false, false},
      {{"?b*"}, "", "AB", false, true},
      {{"?b*"}, "", "dir/abc", false, true},
      {{"?b*"}, "", "b", false, false},
      // A rule of several components: only where the path begins with it.
      {{"Progetti/Vecchi"}, "", "progetti/vecchi", true, true},
      {{"Progetti/Vecchi"}, "", "PROGETTI/VECCHI/a/b.txt", false, true},
      {{"progetti/vecchi"}, "", "Progetti/Vecchi", false, true},  // not folder-only
      {{"progetti/vecchi"}, "", "Altro/Progetti/Vecchi", true, false},
      {{"progetti/vecchi"}, "", "Progetti", true, false},
      {{"progetti/vecchi"}, "", "Vecchi", true, false},
      {{"progetti/vecchi/"}, "", "Progetti/Vecchi", false, false},
      {{"progetti/vecchi/"}, "", "Progetti/Vecchi/nota.txt", false, true},
      {{"*/bozze"}, "", "x/Bozze/y", false, true},
      {{"*/bozze"}, "", "x/y/bozze", false, false},
      // The base stands in front of the path; a base with capitals still matches.
      {{"progetti/vecchi"}, "Progetti", "Vecchi", true, true},
      {{"progetti/vecchi"}, "Progetti", "vecchi/x.txt", false, true},
      {{"progetti/vecchi"}, "Progetti", "Altro", true, false},
      {{"Spazi/Team/Bozze/"}, "Spazi/Team", "BOZZE/a.docx", false, true},
      {{"spazi/team/bozze/"}, "Spazi/Team", "Altro/bozze", true, false},
      // The base's own components are never tested, only the member's own paths.
      {{"progetti"}, "Progetti", "a.txt", false, false},
      {{"progetti"}, "Progetti", "sub/Progetti", true, true},
      // A rule as long as the base alone cannot match anything below it.
      {{"progetti/vecchi"}, "Progetti/Vecchi", "x", true, false},
      // Full lower-casing on both sides, the same mapping.
      {{"\xc4\xb0stanbul/"}, "", "\xc4\xb0STANBUL", true, true},
      {{"\xc4\xb0stanbul/"}, "", "istanbul", true, false},
      {{"città/"}, "", "CITTÀ/foto.jpg", false, true},
      // Any rule of the list may match.
      {{"*.bak", "cache/", "x/y"}, "", "X/Y", false, true},
      {{"*.bak", "cache/", "x/y"}, "", "z/y", false, false},
  };
  for (const auto& c : cases) {
    const Exclusions rules = path_components(compile_exclusions(c.rules), c.base);
    EXPECT_EQ(is_excluded(rules, split_path(c.path), c.is_folder), c.expected)
        << "rules[0]: " << (c.rules.empty() ? "" : c.rules[0]) << " base: " << c.base
        << " path: " << c.path << (c.is_folder ? " (folder)" : " (file)");
  }
}

TEST(GlobMatch, MatchesCharactersStarsAndQuestionMarks) {
  struct Case {
    std::string pattern;
    std::string name;
    bool expected;
  };
  const Case cases[] = {
      {"*.tmp", "a.tmp", true},
      {"*.tmp", ".tmp", true},
      {"*.tmp", "a.tmpx", false},
      {"?b*", "ab", true},
      {"?b*", "abc", true},
      {"?b*", "b", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "abc", true},
      {"a**", "a", true},
      {"?", "", false},
      {"*?", "", false},
      {"*?", "a", true},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"A", "a", false},  // callers lower-case both sides first
      // Backtracking to the last star.
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"*a*b", "xaxxb", true},
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"a*a", "a", false},
      {"*x*y*z", "xxyyxz", true},
      {"*x*y*z", "xzyx", false},
      // Characters, not bytes.
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"?", "😀", true},
      {"caf?", "café", true},
      {"*é", "café", true},
      {"é", "e\xcc\x81", false},  // a precomposed é is not e + combining accent
      {"?", "e\xcc\x81", false},
      {"??", "e\xcc\x81", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.name), c.expected)
        << "pattern: " << c.pattern << " name: " << c.name;
  }
}

}  // namespace exclusions_test
}  // namespace
}  // namespace engine
