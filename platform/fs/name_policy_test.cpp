/*
 * Feeds NamePolicy tables of names and paths with the expected answers, placing the three
 * platforms next to each other so that a rule leaking from one into another shows up. Refusals are
 * compared as whole NameIssue values, so the reported character, length and limit matter as much
 * as the kind. Key comparison is tested in two ways: chosen pairs must or must not share a key,
 * and a sweep over Unicode checks that folding a key again changes nothing. The tests share just
 * constants and pure helpers, so they can run in whatever order.
 */
#include "platform/fs/name_policy.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/render.h"
#include "platform/text/unicode.h"

namespace platform {

// Failures show the issue as the log would.
void PrintTo(const NameIssue& issue, std::ostream* os) { *os << render::to_text(issue); }

namespace {
namespace fs_name_policy_test {

// These need the constructor of NamePolicy to stay constexpr. They hold nothing but the platform,
// so sharing them between tests carries no state across.
constexpr NamePolicy kWindows{NamePlatform::Windows};
constexpr NamePolicy kMacOs{NamePlatform::MacOs};
constexpr NamePolicy kLinux{NamePlatform::Linux};

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// An accepted name has no issue to render, so the empty optional gets a word of its own and is not
// dereferenced.
std::string describe(const std::optional<NameIssue>& issue) {
  return issue ? render::to_text(*issue) : "accepted";
}

// `expected` without a value means the name is accepted. `name` is a std::string so that it can
// carry a NUL, but only if the row builds it with an explicit length.
struct ValidateCase {
  NamePolicy policy;
  std::string name;
  std::optional<NameIssue> expected;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The second validate_name
// call belongs to the failure message and is evaluated only when the comparison fails.
void check_all(const std::vector<ValidateCase>& cases) {
  for (const ValidateCase& c : cases) {
    EXPECT_EQ(c.policy.validate_name(c.name), c.expected)
        << variant_name(c.policy.platform()) << " " << render::quoted(c.name) << ": got "
        << describe(c.policy.validate_name(c.name)) << ", expected " << describe(c.expected);
  }
}

// ".hidden" guards against a rule that looks at the leading dot alone instead of the whole name.
TEST(NamePolicy, EveryPlatformRefusesEmptyAndDotNames) {
  std::vector<ValidateCase> cases;
  for (NamePolicy p : {kWindows, kMacOs, kLinux}) {
    cases.push_back({p, "", NameIssue::empty()});
    cases.push_back({p, ".", NameIssue::dot_name()});
    cases.push_back({p, "..", NameIssue::dot_name()});
    cases.push_back({p, ".hidden", std::nullopt});
    cases.push_back({p, "notes.txt", std::nullopt});
  }
  // Three dots are not a dot name, since just "." and ".." are. Windows therefore goes on to the
  // ending rule and refuses the last dot, while Linux has no such rule and accepts the name.
  cases.push_back({kWindows, "...", NameIssue::trailing_dot_or_space()});
  cases.push_back({kLinux, "...", std::nullopt});
  check_all(cases);
}

// The rows mark out both edges of the control range: NUL and 0x1F are refused, 0x7F is accepted.
// The NUL row gives its length of 3 because a plain literal would end at the NUL and test "a"
// instead.
TEST(NamePolicy, WindowsCharacters) {
  std::vector<ValidateCase> cases = {
      {kWindows, "a:b", NameIssue::forbidden_char(U':')},
      {kWindows, "a\tb", NameIssue::control_char()},
      {kWindows, std::string("a\0b", 3), NameIssue::control_char()},
      {kWindows, "\x1f", NameIssue::control_char()},
      {kWindows, "del\x7f", std::nullopt},
      {kWindows, "space inside", std::nullopt},
      {kWindows, "caffè ☕", std::nullopt},
      // The first offending character decides, whatever its rule.
      {kWindows, "a\t:", NameIssue::control_char()},
      {kWindows, "a:\t", NameIssue::forbidden_char(U':')},
      {kWindows, "a|b<c", NameIssue::forbidden_char(U'|')},
      // Characters are examined before the ending.
      {kWindows, "a<b.", NameIssue::forbidden_char(U'<')},
      {kWindows, "a\n ", NameIssue::control_char()},
  };
  // The character sits between two letters, so neither the ending rule nor the empty-name rule can
  // answer in its place, and the issue has to carry exactly that character.
  for (char32_t c : {U'"', U'\\', U'*', U'/', U':', U'<', U'>', U'?', U'|'}) {
    std::string name = "x";
    unicode::append_utf8(name, c);
    name += "y";
    cases.push_back({kWindows, name, NameIssue::forbidden_char(c)});
  }
  check_all(cases);
}

// Covers the two Windows rules that come after the character check, and their order: "CON." breaks
// both and must be reported for its ending.
TEST(NamePolicy, WindowsEndingsAndReservedNames) {
  std::vector<ValidateCase> cases = {
      {kWindows, "name.", NameIssue::trailing_dot_or_space()},
      {kWindows, "name ", NameIssue::trailing_dot_or_space()},
      {kWindows, "CON.", NameIssue::trailing_dot_or_space()},  // the ending comes first
      {kWindows, "name\u00a0", std::nullopt},                  // only a plain space counts
  };
  // What counts is the part before the first dot, without its trailing spaces and regardless of
  // case: "nul.tar.gz" gives "nul", "com1 .log" gives "com1". The superscripts ¹, ² and ³ count as
  // port digits, and so does 0.
  for (const char* reserved : {"CON", "con", "Nul", "PRN", "aux", "CON.txt", "nul.tar.gz",
                               "com1 .log", "con  .txt", "CONIN$", "conout$.dat", "COM0", "com9",
                               "LPT0", "Lpt9.x", "COM¹", "com²", "LPT³.txt", "lpt¹"}) {
    cases.push_back({kWindows, reserved, NameIssue::reserved_name()});
  }
  // Near misses, each one step away from a reserved name. ".con" has nothing before its first dot,
  // "COM10" has a digit too many and "COM" has none, "CONIN" lacks its dollar sign, and ⁴ and the
  // subscript ₁ are not port digits. A no-break space is not trimmed, so it keeps "con" from
  // matching.
  for (const char* fine : {"console", ".con", "CON1", "COM10", "LPT", "COM", "xcon", "COM⁴", "COM₁",
                           "con\u00a0.txt", "CONIN", "con-1"}) {
    cases.push_back({kWindows, fine, std::nullopt});
  }
  // Reserved names mean nothing elsewhere.
  cases.push_back({kLinux, "CON.txt", std::nullopt});
  cases.push_back({kMacOs, "nul", std::nullopt});
  check_all(cases);
}

// The same text can fit on one platform and not on another, so the rows sit close to 255 in the
// unit of the platform under test.
TEST(NamePolicy, NameLengthsInEachPlatformsUnit) {
  const std::string e_acute = "\u00e9";     // 2 UTF-8 bytes, 1 UTF-16 unit, 3 bytes in NFD
  const std::string smiley = "\U0001F600";  // 4 UTF-8 bytes, 2 UTF-16 units
  // A smiley takes two units, so 127 of them make 254 and pass, and 128 make 256 and fail. On
  // macOS 86 accented letters are only 172 bytes as written but 258 decomposed, and the longer
  // figure is both the one tested and the one reported. The row that is already decomposed must
  // give the same 258.
  check_all({
      {kWindows, repeat("a", 255), std::nullopt},
      {kWindows, repeat("a", 256), NameIssue::name_too_long(256, 255)},
      {kWindows, repeat(smiley, 127), std::nullopt},
      {kWindows, repeat(smiley, 128), NameIssue::name_too_long(256, 255)},
      {kWindows, repeat(smiley, 200), NameIssue::name_too_long(400, 255)},
      {kWindows, repeat(e_acute, 255), std::nullopt},
      {kMacOs, repeat("a", 255), std::nullopt},
      {kMacOs, repeat("a", 256), NameIssue::name_too_long(256, 255)},
      {kMacOs, repeat(e_acute, 85), std::nullopt},  // 170 bytes, 255 decomposed
      {kMacOs, repeat(e_acute, 86), NameIssue::name_too_long(258, 255)},
      {kMacOs, repeat(e_acute, 200), NameIssue::name_too_long(600, 255)},
      {kMacOs, repeat("e\u0301", 86), NameIssue::name_too_long(258, 255)},
      {kLinux, repeat("a", 255), std::nullopt},
      {kLinux, repeat("a", 256), NameIssue::name_too_long(256, 255)},
      {kLinux, repeat(e_acute, 127) + "a", std::nullopt},  // 255 bytes
      {kLinux, repeat(e_acute, 128), NameIssue::name_too_long(256, 255)},
      {kLinux, repeat(e_acute, 100), std::nullopt},  // NFD length does not count here
  });
  // Asks for the lengths directly, so a wrong unit shows up even where it would not push a name
  // over the limit.
  EXPECT_EQ(kWindows.name_len(repeat(smiley, 3)), 6u);
  EXPECT_EQ(kMacOs.name_len(e_acute), 3u);
  EXPECT_EQ(kLinux.name_len(e_acute), 2u);
}

// Both platforms let through tabs, trailing dots and spaces, and much of the punctuation Windows
// refuses. The colon separates them: macOS refuses it, Linux does not. In the row of 300 letters
// and a colon the name is also too long, which shows that characters are examined before the
// length.
TEST(NamePolicy, MacOsAndLinuxCharacters) {
  check_all({
      {kMacOs, "a:b", NameIssue::forbidden_char(U':')},
      {kMacOs, "a/b", NameIssue::forbidden_char(U'/')},
      {kMacOs, std::string("a\0b", 3), NameIssue::control_char()},
      {kMacOs, std::string("\0:", 2), NameIssue::control_char()},
      {kMacOs, ":\0", NameIssue::forbidden_char(U':')},
      {kMacOs, "a\tb", std::nullopt},
      {kMacOs, "a<b>?*|\\", std::nullopt},
      {kMacOs, "name. ", std::nullopt},
      {kLinux, "a/b", NameIssue::forbidden_char(U'/')},
      {kLinux, std::string("a\0b", 3), NameIssue::control_char()},
      {kLinux, "a:b\\c<d>e|f?g*h\"", std::nullopt},
      {kLinux, "a\tb\nc", std::nullopt},
      {kLinux, "trailing. ", std::nullopt},
      // The length of a name with a forbidden character is not what is reported.
      {kMacOs, repeat("a", 300) + ":", NameIssue::forbidden_char(U':')},
  });
}

// Lengths are summed as the base plus, for each component, its own length and one separator, in
// the platform's unit.
TEST(NamePolicy, PathLengthAgainstABase) {
  // Costs 3 + 1 and 2 + 1, so 7 in total: a base of 252 lands exactly on the Windows limit of 259,
  // and 253 is the first to exceed it.
  const std::vector<std::string> abc_de = {"abc", "de"};
  // The rows without components use bases beyond the limit, such as 5000 on Linux, and must still
  // pass: the base alone is never refused. The limit itself is allowed, as 4000 + 94 + 1 = 4095
  // shows, and one more is refused with the full sum as its length.
  const struct {
    NamePolicy policy;
    std::size_t base;
    std::vector<std::string> components;
    std::optional<NameIssue> expected;
  } cases[] = {
      {kWindows, 250, abc_de, std::nullopt},  // 250 + 4 + 3 = 257
      {kWindows, 255, abc_de, NameIssue::path_too_long(262, 259)},
      {kWindows, 252, abc_de, std::nullopt},  // exactly 259
      {kWindows, 253, abc_de, NameIssue::path_too_long(260, 259)},
      {kWindows, 100000, {}, std::nullopt},
      // Each character above U+FFFF counts two units: 1 + 201 + 57 = 259.
      {kWindows, 1, {repeat("\U0001F600", 100), repeat("\U0001F600", 28)}, std::nullopt},
      {kWindows,
       2,
       {repeat("\U0001F600", 100), repeat("\U0001F600", 28)},
       NameIssue::path_too_long(260, 259)},
      {kMacOs, 1000, {repeat("\u00e9", 7)}, std::nullopt},                          // 1000 + 21 + 1
      {kMacOs, 1000, {repeat("\u00e9", 8)}, NameIssue::path_too_long(1025, 1023)},  // NFD
      {kMacOs, 0, {}, std::nullopt},
      {kLinux, 4000, {repeat("x", 94)}, std::nullopt},  // 4095
      {kLinux, 4000, {repeat("x", 95)}, NameIssue::path_too_long(4096, 4095)},
      {kLinux, 4090, {"a", "b"}, std::nullopt},
      {kLinux, 4092, {"a", "b"}, NameIssue::path_too_long(4096, 4095)},
      {kLinux, 5000, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.policy.check_path_length(c.base, RelPath(c.components)), c.expected)
        << variant_name(c.policy.platform()) << " base " << c.base << ": got "
        << describe(c.policy.check_path_length(c.base, RelPath(c.components)));
  }
  // Written as literals rather than taken from the policy, so a changed limit fails here even if
  // the checks above were adjusted to it.
  EXPECT_EQ(kWindows.path_limit(), 259u);
  EXPECT_EQ(kMacOs.path_limit(), 1023u);
  EXPECT_EQ(kLinux.path_limit(), 4095u);
}

// The rows fit a fold that lowers a character and then capitalises it, leaving out a step that
// would yield several characters. The Kelvin sign goes to "k" and then "K"; ẞ goes to ß and stays
// there, because the capital of ß is two letters. The two sigmas meet in their shared capital.
TEST(NamePolicy, NormalizeGivesTheKeyUnderWhichNamesAreOneFile) {
  const struct {
    NamePolicy policy;
    std::string a, b;
    bool same;
  } cases[] = {
      {kWindows, "Report.txt", "REPORT.TXT", true},
      {kWindows, "Résumé", "RÉSUMÉ", true},
      {kWindows, "Straße.txt", "STRASSE.TXT", false},  // ß has a two-letter capital
      {kWindows, "Straße", "STRAẞE", true},            // but ẞ lowers to ß
      {kWindows, "\u00e9", "e\u0301", false},          // no normalisation on Windows
      {kWindows, "\u0130", "i", false},                // İ lowers to two characters
      {kWindows, "\u0130", "\u0130", true},
      {kWindows, "\u1F88", "\u1F80", true},  // ᾈ lowers to ᾀ, whose capital is two characters
      {kWindows, "\u212A", "k", true},       // the Kelvin sign
      {kWindows, "σ", "ς", true},
      {kWindows, "ǅ", "ǆ", true},
      {kWindows, "ǅ", "Ǆ", true},
      {kMacOs, "\u00e9", "e\u0301", true},
      {kMacOs, "Cafe\u0301", "CAFÉ", true},
      {kMacOs, "Straße", "STRASSE", false},
      {kMacOs, "Report.txt", "report.TXT", true},
      {kLinux, "Report.txt", "report.txt", false},
      {kLinux, "\u00e9", "e\u0301", false},
  };
  // Only equality of the keys is tested here, so these rows would survive a different choice of
  // key. The exact text is pinned further down.
  for (const auto& c : cases) {
    EXPECT_EQ(c.policy.normalize_name(c.a) == c.policy.normalize_name(c.b), c.same)
        << variant_name(c.policy.platform()) << " " << render::quoted(c.a) << " / "
        << render::quoted(c.b);
  }
  // The keys themselves.
  EXPECT_EQ(kWindows.normalize_name("Straße.txt"), "STRAßE.TXT");
  // A character that cannot be folded stays as it is without stopping the rest: the x after it
  // still becomes X.
  EXPECT_EQ(kWindows.normalize_name("\u0130x"), "\u0130X");
  EXPECT_EQ(kWindows.normalize_name("\u1F88"), "\u1F80");
  EXPECT_EQ(kWindows.normalize_name("e\u0301"), "E\u0301");
  EXPECT_EQ(kMacOs.normalize_name("cafe\u0301"), "CAF\u00c9");  // composed again
  // On Linux the key is the name itself, with case and combining marks untouched.
  EXPECT_EQ(kLinux.normalize_name("MiXeD e\u0301"), "MiXeD e\u0301");
  EXPECT_EQ(kWindows.normalize_name(""), "");
}

// The key is where the repeated fold comes to rest: folding a key again never changes it, for
// every character there is.
TEST(NamePolicy, TheFoldComesToRestOnEveryCharacter) {
  // Counts failures on both platforms together, so that a broken table does not flood the output.
  std::size_t unstable = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form, so they cannot occur in a name.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string name;
    unicode::append_utf8(name, c);
    // A character without case mappings or decomposition is its own key on both platforms.
    const unicode::CaseMapping self{{c, 0, 0}, 1};
    // All three conditions are needed. A character may have no case and still decompose, and then
    // its macOS key has to be checked. Skipping the others spares them the two normalisations.
    if (unicode::lower_mapping(c) == self && unicode::upper_mapping(c) == self &&
        unicode::to_nfd(name) == name) {
      continue;
    }
    for (NamePolicy p : {kWindows, kMacOs}) {
      const std::string key = p.normalize_name(name);
      // If a key could move when folded again, comparing a stored key with a fresh name would
      // depend on how often the text had been folded.
      if (p.normalize_name(key) != key) {
        ADD_FAILURE() << variant_name(p.platform()) << " U+" << std::hex
                      << static_cast<std::uint32_t>(c);
        // Returns from the whole test at the eleventh failure, so the sweep over combining marks
        // below is skipped as well.
        if (++unstable > 10) return;
      }
    }
  }
  // A base letter with a combining mark, composed after folding, comes to rest too.
  for (char32_t base = U'A'; base <= 0x24F; ++base) {
    // Covers the marks U+0300 to U+036F on bases from A to U+024F, about 59,000 pairs. Composition
    // can produce a character that was not there when the case was folded, which the
    // single-character sweep cannot reach. Only macOS is tried, since Windows keys are not
    // composed.
    for (char32_t mark = 0x300; mark < 0x370; ++mark) {
      std::string name;
      unicode::append_utf8(name, base);
      unicode::append_utf8(name, mark);
      const std::string key = kMacOs.normalize_name(name);
      EXPECT_EQ(kMacOs.normalize_name(key), key);
      // Stability alone would also hold for a key left decomposed, so the composed form is
      // required separately: "e" with U+0301 must end as the single character É.
      EXPECT_TRUE(unicode::is_nfc(key));
    }
  }
}

// A row gives one name and the answer expected on each platform. Matching ignores case and comes
// in three forms: whole names, prefixes and endings.
TEST(NamePolicy, JunkNamesPerPlatform) {
  // Several rows separate these forms. "thumbs.db.bak" and "my desktop.ini" contain a whole-name
  // entry but are not equal to it. ".tras" stops one letter short of its prefix, whereas "~$" is a
  // prefix with nothing after it and still counts. "tmp" lacks the dot its ending needs. A final
  // "~" counts on Linux alone, which is why "~" differs from "~$".
  const struct {
    const char* name;
    bool windows, macos, linux;
  } cases[] = {
      {"Thumbs.db", true, true, true},
      {"EHTHUMBS.DB", true, true, true},
      {"desktop.ini", true, true, true},
      {"$RECYCLE.BIN", true, true, true},
      {"System Volume Information", true, true, true},
      {".DS_Store", true, true, true},
      {".Trashes", true, true, true},
      {".fseventsd", true, true, true},
      {".Spotlight-V100", true, true, true},
      {".TemporaryItems", true, true, true},
      {"Icon\r", true, true, true},
      {"Icon", false, false, false},
      {"~$report.docx", true, true, true},
      {"~$", true, true, true},
      {"~", false, false, true},
      {".~lock.file#", true, true, true},
      {".~sync-mv-6162", true, true, true},
      {".~", true, true, true},
      {"._photo.jpg", true, true, true},
      {".Trash-1000", true, true, true},
      {".trash", true, true, true},
      {".tras", false, false, false},
      {"file.TMP", true, true, true},
      {".tmp", true, true, true},
      {"tmp", false, false, false},
      {".notes.swp", true, true, true},
      {"x.swo", true, true, true},
      {"movie.mkv.part", true, true, true},
      {".part", true, true, true},
      {"download.crdownload", true, true, true},
      {".crdownload", true, true, true},
      {"notes.txt", false, false, false},
      {"backup~", false, false, true},
      {".directory", false, false, true},
      {".Directory", false, false, true},
      {".goutputstream-ABC123", false, false, true},
      {".fuse_hidden0000001", false, false, true},
      {"thumbs.db.bak", false, false, false},
      {"my desktop.ini", false, false, false},
      // Beyond ASCII the name is lowered by the Unicode rules before the same tests.
      {"Caf\u00c9 Notes.TMP", true, true, true},
      {"\u00c9T\u00c9~", false, false, true},
      {"R\u00e9sum\u00e9.txt", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kWindows.is_os_junk(c.name), c.windows) << "Windows " << render::quoted(c.name);
    EXPECT_EQ(kMacOs.is_os_junk(c.name), c.macos) << "MacOs " << render::quoted(c.name);
    EXPECT_EQ(kLinux.is_os_junk(c.name), c.linux) << "Linux " << render::quoted(c.name);
  }
}

// Kinds without data render as their bare name, the others with just the fields that belong to
// them.
TEST(NamePolicy, IssuesRenderAsDiagnostics) {
  // Escaping depends on the surrounding quotes: a single quote is escaped inside a character and a
  // double quote inside a string, but a double quote inside a character is not. The zero-width
  // U+200B becomes a numeric escape because it would be invisible in a log.
  const struct {
    NameIssue issue;
    const char* text;
  } cases[] = {
      {NameIssue::empty(), "Empty"},
      {NameIssue::dot_name(), "DotName"},
      {NameIssue::forbidden_char(U':'), "ForbiddenChar { ch: ':' }"},
      {NameIssue::forbidden_char(U'\\'), "ForbiddenChar { ch: '\\\\' }"},
      {NameIssue::forbidden_char(U'\''), "ForbiddenChar { ch: '\\'' }"},
      {NameIssue::forbidden_char(U'"'), "ForbiddenChar { ch: '\"' }"},
      {NameIssue::forbidden_char(U'\0'), "ForbiddenChar { ch: '\\0' }"},
      {NameIssue::forbidden_char(0x200B), "ForbiddenChar { ch: '\\u{200b}' }"},
      {NameIssue::forbidden_char(U'è'), "ForbiddenChar { ch: 'è' }"},
      {NameIssue::control_char(), "ControlChar"},
      {NameIssue::reserved_name(), "ReservedName"},
      {NameIssue::trailing_dot_or_space(), "TrailingDotOrSpace"},
      {NameIssue::name_too_long(400, 255), "NameTooLong { len: 400, max: 255 }"},
      {NameIssue::path_too_long(262, 259), "PathTooLong { len: 262, max: 259 }"},
      {NameIssue::collision("Report \"A\".txt"), "Collision { other: \"Report \\\"A\\\".txt\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(render::to_text(c.issue), c.text);
  EXPECT_EQ(variant_name(NamePlatform::MacOs), "MacOs");
  // Pins the numeric value, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(NamePlatform::Linux), 2);
  static_assert(sizeof(NamePolicy) == 1);
}

}  // namespace fs_name_policy_test
}  // namespace
}  // namespace platform
