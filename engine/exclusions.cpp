#include "engine/exclusions.h"

#include <algorithm>
#include <utility>

#include "engine/rel_path_ops.h"
#include "platform/text/unicode.h"

namespace engine {
namespace {

namespace unicode = platform::unicode;

// The characters of `text`. Rules and names reaching here are valid UTF-8; should a stray byte
// slip through anyway it becomes a value outside the Unicode range of its own, so it still
// matches only the same byte and never a wildcard's neighbour.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (auto cp = unicode::next_code_point(text, offset)) {
      out.push_back(*cp);
    } else {
      out.push_back(0x110000 + static_cast<unsigned char>(text[offset]));
      ++offset;
    }
  }
  return out;
}

std::vector<std::string> lower_all(RelPath::Components parts) {
  std::vector<std::string> out;
  out.reserve(parts.size());
  for (const std::string_view part : parts) out.push_back(unicode::to_lower(part));
  return out;
}

bool all_stars(std::string_view part) {
  return std::all_of(part.begin(), part.end(), [](char c) { return c == '*'; });
}

}  // namespace

std::optional<std::string> normalize_exclusion(std::string_view text) {
  // Rules come from the settings file and the user's typing; the lower-casing below needs
  // well-formed text.
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  std::string rule(unicode::trim_white_space(text));
  std::replace(rule.begin(), rule.end(), '\\', '/');
  const bool trailing_slash = !rule.empty() && rule.back() == '/';

  std::string_view rest = rule;
  while (rest.starts_with("./")) rest.remove_prefix(2);

  const RelPath parts = split_path(rest);
  if (parts.components().empty()) return std::nullopt;
  bool only_stars = true;
  for (const auto& part : parts.components()) {
    if (part == "." || part == "..") return std::nullopt;
    only_stars = only_stars && all_stars(part);
  }
  if (only_stars) return std::nullopt;

  std::string out = join_path(parts);
  if (trailing_slash) out += '/';
  return out;
}

Exclusions compile_exclusions(const std::vector<std::string>& rules) {
  Exclusions out;
  for (const auto& rule : rules) {
    std::optional<std::string> normal = normalize_exclusion(rule);
    if (!normal) continue;
    ExclusionPattern pattern;
    pattern.dir_only = normal->ends_with('/');
    // Splitting drops the trailing "/" together with any empty part.
    pattern.components = lower_all(split_path(*normal).components());
    out.patterns.push_back(std::move(pattern));
  }
  return out;
}

Exclusions path_components(const Exclusions& exclusions, std::string_view base_text) {
  Exclusions out;
  out.patterns = exclusions.patterns;
  // Tested paths are lower-cased, so the base must be too, or a rule of several components
  // would never match below a member folder whose name has capitals.
  out.base = RelPath(lower_all(split_path(base_text).components()));
  return out;
}

bool is_excluded(const Exclusions& exclusions, const RelPath& path, bool is_folder) {
  if (exclusions.patterns.empty() || path.components().empty()) return false;

  std::vector<std::string> full(exclusions.base.components().begin(),
                                exclusions.base.components().end());
  const std::size_t base_len = full.size();
  for (const std::string_view part : path.components()) full.push_back(unicode::to_lower(part));

  // k counts components of `full` from 1: each prefix that reaches into `path` is tried.
  for (std::size_t k = base_len + 1; k <= full.size(); ++k) {
    const bool folder_here = k < full.size() || is_folder;
    const std::string& name = full[k - 1];
    for (const auto& pattern : exclusions.patterns) {
      if (pattern.dir_only && !folder_here) continue;
      const auto& pc = pattern.components;
      if (pc.size() == 1 && glob_match(pc[0], name)) return true;
      if (pc.size() == k) {
        bool all = true;
        for (std::size_t i = 0; i < k && all; ++i) all = glob_match(pc[i], full[i]);
        if (all) return true;
      }
    }
  }
  return false;
}

bool glob_match(std::string_view pattern, std::string_view name) {
  const std::u32string p = decode(pattern);
  const std::u32string n = decode(name);
  std::size_t pi = 0;
  std::size_t ni = 0;
  // Where the last "*" was, and how much of the name it has taken: on a mismatch that star
  // takes one more character and matching resumes just after it.
  std::optional<std::size_t> star;
  std::size_t star_ni = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_ni = ni;
    } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (star) {
      pi = *star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

}  // namespace engine
