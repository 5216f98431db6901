#include "engine/naming/conflict_name.h"

#include <fmt/format.h>

#include "engine/naming/utc_time.h"
#include "engine/rel_path_ops.h"
#include "platform/check.h"
#include "platform/text/unicode.h"

namespace engine::naming {
namespace {

namespace unicode = platform::unicode;

constexpr std::size_t kMaxDeviceChars = 40;
constexpr int kLastCounter = 9999;
// The extension is the last "." and at most 11 bytes after it.
constexpr std::size_t kMaxExtensionBytes = 12;

// Byte length of the first `count` characters of `text`; a byte that is not UTF-8 counts as a
// character of its own, so a cut never lands inside a character.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count && offset < text.size(); ++i) {
    if (!unicode::next_code_point(text, offset)) ++offset;
  }
  return offset;
}

bool is_replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
      return true;
    default:
      return false;
  }
}

std::string device_part(std::string_view device) {
  const std::string clean = sanitize_device_label(device);
  std::string_view rest = clean;
  const auto edge = [](char c) { return c == '.' || c == ' '; };
  while (!rest.empty() && edge(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && edge(rest.back())) rest.remove_suffix(1);
  rest = rest.substr(0, prefix_bytes(rest, kMaxDeviceChars));
  return rest.empty() ? std::string("PC") : std::string(rest);
}

struct StemAndExtension {
  std::string stem;
  std::string ext;
};

StemAndExtension split_extension(const std::string& name, bool is_folder) {
  if (is_folder) return {name, {}};
  const std::size_t dot = name.rfind('.');
  // A dot that opens the name (".bashrc") or ends it ("note.") starts no extension.
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
      name.size() - dot <= kMaxExtensionBytes) {
    return {name.substr(0, dot), name.substr(dot)};
  }
  return {name, {}};
}

}  // namespace

std::string sanitize_device_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  std::size_t offset = 0;
  while (offset < label.size()) {
    const std::size_t start = offset;
    const std::optional<char32_t> cp = unicode::next_code_point(label, offset);
    if (!cp) {
      ++offset;
      out += '-';
    } else if (is_replaced(*cp)) {
      out += '-';
    } else {
      out.append(label.substr(start, offset - start));
    }
  }
  return out;
}

RelPath conflict_copy_name(const platform::NameRules& rules, std::string_view label,
                           std::size_t root_len, const RelPath& path, bool is_folder,
                           std::string_view device, std::int64_t now, const TakenTest& taken) {
  CHECK(!path.components().empty(), "conflict copy asked for the synced root itself");
  auto [stem, ext] = split_extension(std::string(path.components().back()), is_folder);

  const UtcDateTime t = utc_from_seconds(now);
  const std::string tag =
      fmt::format("{} {} {:04}-{:02}-{:02} {:02}{:02}", unicode::trim_white_space(label),
                  device_part(device), t.year, t.month, t.day, t.hour, t.minute);

  bool no_room = false;
  for (int n = 1; n <= kLastCounter && !no_room; ++n) {
    const std::string suffix = n == 1 ? fmt::format(" ({})", tag) : fmt::format(" ({}) {}", tag, n);
    while (true) {
      const std::string name = stem + suffix + ext;
      RelPath candidate = sibling_path(path, name);
      const bool fits = !rules.check_path_length(root_len, candidate);
      if (!rules.validate_name(name) && fits) {
        if (!taken(candidate)) return candidate;
        break;
      }
      // Too long or refused: shorten the stem for this and every later number, down to one
      // character; a stem that short moves on to the next number instead. Every later number
      // only lengthens the name, so a one-character stem already too long for the path leaves
      // nothing to try.
      const std::size_t chars = unicode::count_chars(stem);
      if (chars < 2) {
        no_room = !fits;
        break;
      }
      stem.resize(prefix_bytes(stem, chars * 3 / 4));
    }
  }
  return sibling_path(path, fmt::format("conflitto-{}{}", now, ext));
}

}  // namespace engine::naming
