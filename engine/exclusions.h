// Exclusion rules keep chosen names and folders out of synchronisation. A rule is what the user
// typed ("*.tmp", "Cache/", "progetti/vecchi"); it is normalised when the list is saved, then
// compiled into lower-case patterns that the local scan, the planner and the pass test paths
// against. Matching ignores case through the full Unicode lower-case mapping, applied to the
// rules when compiled and to each tested path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rel_path_ops.h"

namespace engine {

struct ExclusionPattern {
  // Lower-case name components, each possibly holding the wildcards "*" and "?".
  std::vector<std::string> components;
  // The rule ended with "/": it applies to folders only.
  bool dir_only = false;

  friend bool operator==(const ExclusionPattern&, const ExclusionPattern&) = default;
};

struct Exclusions {
  std::vector<ExclusionPattern> patterns;
  // Put in front of every tested path, so that a rule of several components written against
  // the whole synced tree also matches inside a member folder below it. Held lower-case.
  RelPath base;

  friend bool operator==(const Exclusions&, const Exclusions&) = default;
};

// The stored form of one rule as the user typed it, or none when the rule is refused: empty,
// made only of "*", stepping through "." or "..", or not valid UTF-8. Blanks around the rule
// go, "\" becomes "/", leading "./" and empty parts are dropped, a trailing "/" is kept.
std::optional<std::string> normalize_exclusion(std::string_view text);

// Compiles a list of rules in their order; refused rules are skipped. The base is empty.
Exclusions compile_exclusions(const std::vector<std::string>& rules);

// The same patterns with the base set to the lower-cased components of `base_text` (a path
// relative to the synced root, "/"-separated).
Exclusions path_components(const Exclusions& exclusions, std::string_view base_text);

// Whether a rule matches `path` or one of its folders. A rule of one component matches a name
// at any depth; a rule of several components matches only where base + path begins with it,
// and then everything below. A folder-only rule skips the last component of a file.
bool is_excluded(const Exclusions& exclusions, const RelPath& path, bool is_folder);

// Wildcard match over Unicode characters: "?" is exactly one character, "*" any run of them,
// the empty run included; every other character matches only itself.
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace engine
