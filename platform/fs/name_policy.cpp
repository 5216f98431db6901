/*
 * Decides whether a file name is acceptable on Windows, macOS or Linux, which key stands for a
 * name when names are compared, and which names are operating-system junk. The methods branch on
 * the policy's platform and change nothing in it, so they can be called in any order.
 * validate_name returns the first problem it meets as a NameIssue, which render_to writes out for
 * diagnostics. normalize_name folds case through fold_text and fold_char, and the check for
 * reserved Windows names reuses it. is_os_junk stands apart, with its own lower-case patterns.
 */
#include "platform/fs/name_policy.h"

#include <algorithm>
#include <array>

#include "platform/text/ascii.h"
#include "platform/text/render.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

// check_path_length adds up lengths from name_len, so the Windows limit counts UTF-16 units and
// the other two count bytes. A total equal to the limit still passes.
constexpr std::size_t kWindowsPathLimit = 259;
constexpr std::size_t kMacOsPathLimit = 1023;
constexpr std::size_t kLinuxPathLimit = 4095;

// How many times the fold is applied at most before its result is taken as the key.
constexpr int kFoldRounds = 4;

// The characters of `name`; a byte that starts no well-formed sequence stands for itself as
// U+FFFD, which no rule below refuses.
template <typename F>
void for_each_char(std::string_view name, F&& f) {
  // A successful decode moves offset past the character; a failed one is stepped over by one byte
  // here. The walk ends early as soon as f returns false.
  std::size_t offset = 0;
  while (offset < name.size()) {
    const std::optional<char32_t> c = unicode::next_code_point(name, offset);
    if (!c) {
      ++offset;
      if (!f(U'\uFFFD')) return;
    } else if (!f(*c)) {
      return;
    }
  }
}

// First the lower-case mapping when it is one character, then the upper-case mapping of that
// when it is one character. Multi-character mappings are skipped: a file system compares
// names character by character, so "ß" stays "ß" rather than becoming "SS".
char32_t fold_char(char32_t c) {
  // 'A' and 'a' both end as 'A'. Going down and then up also joins letters that share only their
  // upper case: 'ς' and 'σ' both become 'Σ'.
  const unicode::CaseMapping lower = unicode::lower_mapping(c);
  const char32_t l = lower.is_single() ? lower.chars[0] : c;
  const unicode::CaseMapping upper = unicode::upper_mapping(l);
  return upper.is_single() ? upper.chars[0] : l;
}

std::string fold_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    if (const std::optional<char32_t> c = unicode::next_code_point(text, offset)) {
      unicode::append_utf8(out, fold_char(*c));
    } else {
      out += text[start];  // kept as it is, so distinct stray bytes stay distinct
      offset = start + 1;
    }
  }
  return out;
}

bool is_reserved_windows_name(std::string_view name) {
  static constexpr std::array<std::string_view, 32> kReserved = {
      "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3", "COM4",
      "COM5", "COM6", "COM7", "COM8", "COM9",   "COM¹",    "COM²", "COM³", "LPT0", "LPT1", "LPT2",
      "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8",    "LPT9", "LPT¹", "LPT²", "LPT³",
  };
  // Only the part before the first dot counts, less its trailing spaces: "con .txt" gives "con",
  // which has the same key as "CON". Without a dot, find returns npos and min turns that into the
  // full length.
  std::string_view stem = name.substr(0, std::min(name.find('.'), name.size()));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.empty()) return false;
  // Both sides are normalised, so the list need not be written in key form. normalize_name does
  // not call the validation, so using a policy here cannot recurse.
  const NamePolicy windows(NamePlatform::Windows);
  const std::string key = windows.normalize_name(stem);
  return std::any_of(kReserved.begin(), kReserved.end(), [&](std::string_view reserved) {
    return windows.normalize_name(reserved) == key;
  });
}

std::optional<NameIssue> first_bad_char(std::string_view name, NamePlatform platform) {
  std::optional<NameIssue> issue;
  // The lambda returns false once an issue is set, so the leftmost bad character is reported: for
  // "a:b?" on Windows that is ':'.
  for_each_char(name, [&](char32_t c) {
    switch (platform) {
      case NamePlatform::Windows:
        if (c < 0x20) {
          issue = NameIssue::control_char();
        } else if (c == U'"' || c == U'\\' || c == U'*' || c == U'/' || c == U':' || c == U'<' ||
                   c == U'>' || c == U'?' || c == U'|') {
          issue = NameIssue::forbidden_char(c);
        }
        break;
      case NamePlatform::MacOs:
        if (c == 0) {
          issue = NameIssue::control_char();
        } else if (c == U'/' || c == U':') {
          issue = NameIssue::forbidden_char(c);
        }
        break;
      case NamePlatform::Linux:
        if (c == 0) {
          issue = NameIssue::control_char();
        } else if (c == U'/') {
          issue = NameIssue::forbidden_char(c);
        }
        break;
    }
    return !issue;
  });
  return issue;
}

// A character as diagnostics show it: between single quotes, escaped like a quoted text.
struct CharText {
  char32_t c;
};

void render_to(std::string& out, CharText value) {
  out += '\'';
  switch (value.c) {
    case U'\\':
      out += "\\\\";
      break;
    case U'\'':
      out += "\\'";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\0':
      out += "\\0";
      break;
    default:
      // Surrogates and values above 0x10FFFF are not characters that UTF-8 can encode, so the
      // replacement character stands in for them.
      if (value.c > 0x10FFFF || (value.c >= 0xD800 && value.c <= 0xDFFF)) {
        unicode::append_utf8(out, U'\uFFFD');
      } else if (unicode::is_unprintable(value.c)) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        // Digits are taken from the low end and inserted at the front: 0x1b gives "b", then "1b",
        // without leading zeros.
        for (char32_t v = value.c; v != 0 || hex.empty(); v >>= 4)
          hex.insert(hex.begin(), kHex[v & 0xF]);
        out += "\\u{" + hex + "}";
      } else {
        unicode::append_utf8(out, value.c);
      }
  }
  out += '\'';
}

}  // namespace

std::string_view variant_name(NamePlatform platform) {
  switch (platform) {
    case NamePlatform::Windows:
      return "Windows";
    case NamePlatform::MacOs:
      return "MacOs";
    case NamePlatform::Linux:
      return "Linux";
  }
  return "Linux";
}

std::string_view variant_name(NameIssue::Kind kind) {
  using K = NameIssue::Kind;
  switch (kind) {
    case K::Empty:
      return "Empty";
    case K::DotName:
      return "DotName";
    case K::ForbiddenChar:
      return "ForbiddenChar";
    case K::ControlChar:
      return "ControlChar";
    case K::ReservedName:
      return "ReservedName";
    case K::TrailingDotOrSpace:
      return "TrailingDotOrSpace";
    case K::NameTooLong:
      return "NameTooLong";
    case K::PathTooLong:
      return "PathTooLong";
    case K::Collision:
      return "Collision";
  }
  return "Empty";
}

void render_to(std::string& out, const NameIssue& issue) {
  using K = NameIssue::Kind;
  render::RecordWriter record(out, variant_name(issue.kind));
  switch (issue.kind) {
    case K::ForbiddenChar:
      record.field("ch", CharText{issue.ch});
      break;
    case K::NameTooLong:
    case K::PathTooLong:
      record.field("len", static_cast<std::uint64_t>(issue.len))
          .field("max", static_cast<std::uint64_t>(issue.max));
      break;
    case K::Collision:
      record.field("other", issue.other);
      break;
    default:
      break;
  }
  record.finish();
}

std::size_t NamePolicy::name_len(std::string_view name) const {
  switch (platform_) {
    case NamePlatform::Windows:
      return unicode::count_utf16_units(name);
    case NamePlatform::MacOs:
      // The longer of the name as given and its decomposed form counts: "é" as one character takes
      // 2 bytes, as "e" with a combining accent 3, so the result is 3.
      return std::max(name.size(), unicode::to_nfd(name).size());
    case NamePlatform::Linux:
      return name.size();
  }
  return name.size();
}

std::size_t NamePolicy::path_limit() const {
  switch (platform_) {
    case NamePlatform::Windows:
      return kWindowsPathLimit;
    case NamePlatform::MacOs:
      return kMacOsPathLimit;
    case NamePlatform::Linux:
      return kLinuxPathLimit;
  }
  return kLinuxPathLimit;
}

std::optional<NameIssue> NamePolicy::validate_name(std::string_view name) const {
  if (name.empty()) return NameIssue::empty();
  if (name == "." || name == "..") return NameIssue::dot_name();
  const std::size_t len = name_len(name);  // macOS measures before looking at characters
  // The order decides what is reported when a name has several problems: on Windows "aux:" is a
  // forbidden character and "con." a trailing dot, neither a reserved name. Length comes last, and
  // a name of exactly kMaxNameLen passes.
  if (auto bad = first_bad_char(name, platform_)) return bad;
  if (platform_ == NamePlatform::Windows) {
    if (name.back() == '.' || name.back() == ' ') return NameIssue::trailing_dot_or_space();
    if (is_reserved_windows_name(name)) return NameIssue::reserved_name();
  }
  if (len > kMaxNameLen) return NameIssue::name_too_long(len, kMaxNameLen);
  return std::nullopt;
}

std::optional<NameIssue> NamePolicy::check_path_length(std::size_t base,
                                                       const RelPath& path) const {
  if (path.is_root()) return std::nullopt;
  std::size_t total = base;
  // Each component costs its length plus one for a separator: a base of 10 with docs/a.txt makes
  // 10 + 5 + 6 = 21.
  for (const std::string_view c : path.components()) total += name_len(c) + 1;
  if (total > path_limit()) return NameIssue::path_too_long(total, path_limit());
  return std::nullopt;
}

std::string NamePolicy::normalize_name(std::string_view name) const {
  if (platform_ == NamePlatform::Linux) return std::string(name);
  std::string key(name);
  // The fold is repeated until it changes nothing or the rounds run out. On Windows "Docs" becomes
  // "DOCS" in the first round, and the second finds it unchanged and stops.
  for (int round = 0; round < kFoldRounds; ++round) {
    // macOS decomposes before folding and composes afterwards, so the one-character and the
    // combining spelling of "é" reach the same key, "É".
    std::string next = platform_ == NamePlatform::MacOs
                           ? unicode::to_nfc(fold_text(unicode::to_nfd(key)))
                           : fold_text(key);
    if (next == key) break;
    key = std::move(next);
  }
  return key;
}

namespace {

// The junk rules over a name whose parts `same(part, pattern)` compares with lower-case
// patterns: a name already lowered compares exactly, an ASCII one without case in place.
template <class Same>
bool is_junk_name(std::string_view n, bool linux_names, Same same) {
  static constexpr std::array<std::string_view, 11> kJunkNames = {
      "thumbs.db", "ehthumbs.db", "desktop.ini", "$recycle.bin",    "system volume information",
      ".ds_store", ".trashes",    ".fseventsd",  ".spotlight-v100", ".temporaryitems",
      "icon\r",
  };
  const auto whole = [&](std::string_view pattern) {
    return n.size() == pattern.size() && same(n, pattern);
  };
  const auto starts = [&](std::string_view pattern) {
    return n.size() >= pattern.size() && same(n.substr(0, pattern.size()), pattern);
  };
  const auto ends = [&](std::string_view pattern) {
    // The size test must come first: with a name shorter than the pattern the subtraction would
    // wrap and substr would throw.
    return n.size() >= pattern.size() && same(n.substr(n.size() - pattern.size()), pattern);
  };
  if (std::any_of(kJunkNames.begin(), kJunkNames.end(), whole)) return true;
  // A prefix or suffix also matches when it is the whole name, so ".tmp" is junk just as "a.tmp"
  // is.
  if (starts("~$") || starts(".~") || starts("._") || starts(".trash") || ends(".tmp") ||
      ends(".swp") || ends(".swo") || ends(".part") || ends(".crdownload")) {
    return true;
  }
  // These patterns count for Linux only: "notes~" is junk there and an ordinary name on the other
  // two.
  return linux_names &&
         (whole(".directory") || starts(".goutputstream-") || starts(".fuse_hidden") || ends("~"));
}

}  // namespace

bool NamePolicy::is_os_junk(std::string_view name) const {
  const bool linux_names = platform_ == NamePlatform::Linux;
  // Most names are ASCII, whose lower case is the same length and needs no copy to compare.
  if (ascii::is_ascii(name)) {
    return is_junk_name(name, linux_names, [](std::string_view a, std::string_view b) {
      return ascii::iequals(a, b);
    });
  }
  // Lowering can change the byte length, so sizes are measured on the lowered copy, which must
  // live until is_junk_name returns because it is passed as a view.
  const std::string lower = unicode::to_lower(name);
  return is_junk_name(lower, linux_names,
                      [](std::string_view a, std::string_view b) { return a == b; });
}

}  // namespace platform
