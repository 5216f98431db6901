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

void read_line(std::string_view line, GuardSeen& seen) {
  const std::size_t first_tab = line.find('\t');
  if (first_tab == std::string_view::npos || first_tab == 0) return;
  const std::size_t second_tab = line.find('\t', first_tab + 1);
  if (second_tab == std::string_view::npos) return;
  const std::optional<std::uint64_t> at =
      parse_time(line.substr(first_tab + 1, second_tab - first_tab - 1));
  if (!at) return;
  seen.insert_or_assign(std::string(line.substr(second_tab + 1)),
                        GuardSeenEntry{std::string(first_character(line)), *at});
}

}  // namespace

GuardSeen parse_guard_seen(std::string_view text) {
  GuardSeen seen;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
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
    if (!out.empty()) out += '\n';
    out += entry.kind;
    out += '\t';
    out += std::to_string(entry.at_ms);
    out += '\t';
    out += key;
  }
  return out;
}

}  // namespace engine
