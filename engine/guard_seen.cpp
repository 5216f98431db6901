/*
 * Turns the seen map into its line-based text and back. Reading cuts the text at line feeds and
 * passes each line to read_line, which stores one entry or leaves the map as it was. Writing walks
 * the map in key order and chooses the raw or the escaped form for each key. The escape pairs and
 * the marker before the first tab are shared by both directions, so a change to one side needs the
 * same change on the other.
 */
#include "engine/guard_seen.h"

#include <optional>

#include "platform/text/ascii.h"
#include "platform/text/unicode.h"

namespace engine {
namespace {

// Digits only, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> parse_time(std::string_view text) {
  return platform::ascii::parse_unsigned_decimal(text);
}

// The first character: one code point, or one byte where the text is not UTF-8 there.
std::string_view first_character(std::string_view line) {
  std::size_t end = 0;
  if (!platform::unicode::next_code_point(line, end)) end = 1;
  return line.substr(0, end);
}

constexpr char kEscape = '\\';

// A backslash alone does not call for escaping: without the marker on its line it is read back as
// it stands.
bool needs_escape(std::string_view key) { return key.find_first_of("\r\n") != key.npos; }

std::string escaped(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 8);
  for (const char c : key) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // Without the doubling, a key holding both a line feed and a backslash followed by "n" would
      // come back with two line feeds.
      case kEscape:
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// None when an escape is cut off or stands for nothing: such a line is not ours to guess at.
std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kEscape) {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case kEscape:
        out += kEscape;
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

void read_line(std::string_view line, GuardSeen& seen) {
  const std::size_t first_tab = line.find('\t');
  if (first_tab == std::string_view::npos || first_tab == 0) return;
  const std::size_t second_tab = line.find('\t', first_tab + 1);
  if (second_tab == std::string_view::npos) return;
  const std::optional<std::uint64_t> at =
      parse_time(line.substr(first_tab + 1, second_tab - first_tab - 1));
  if (!at) return;
  const std::string_view kind = first_character(line);
  const std::string_view written = line.substr(second_tab + 1);
  std::optional<std::string> key;
  // Marked means exactly one byte, a backslash, between kind and tab: for "M\" the kind has size 1
  // and the tab is at 2. Where the line starts with a backslash and then the tab, the backslash is
  // the kind itself, the tab is at 1, and the key is read raw.
  if (first_tab == kind.size() + 1 && line[kind.size()] == kEscape) {
    key = unescaped(written);
    if (!key) return;
  } else {
    key = std::string(written);
  }
  seen.insert_or_assign(std::move(*key), GuardSeenEntry{std::string(kind), *at});
}

}  // namespace

GuardSeen parse_guard_seen(std::string_view text) {
  GuardSeen seen;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return at the very end of the text stays in the key. A raw key ending in one
    // would thus lose it as soon as another line followed, which is why needs_escape looks for
    // carriage returns too.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    read_line(line, seen);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return seen;
}

std::string lines_text(const GuardSeen& seen) {
  std::string out;
  for (const auto& [key, entry] : seen) {
    // Each entry writes at least its two tabs, so an empty out means the first entry, even when
    // kind and key are empty.
    if (!out.empty()) out += '\n';
    const bool escape = needs_escape(key);
    out += entry.kind;
    if (escape) out += kEscape;
    out += '\t';
    out += std::to_string(entry.at_ms);
    out += '\t';
    out += escape ? escaped(key) : key;
  }
  return out;
}

}  // namespace engine
