// The engine's operations on a path relative to the synced root: splitting the "/"-separated
// text form, joining it back, and deriving parent, child and sibling paths. All are pure and
// total; a path built from text never holds an empty component.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/rel_path.h"

namespace engine {

// The engine names the platform's path type as its own; there is one RelPath.
using platform::RelPath;

// The "/"-separated parts of `text`, empty parts dropped: "/a//b/" gives [a, b], "" the root.
RelPath split_path(std::string_view text);

// The components joined with "/"; the root gives "".
std::string join_path(const RelPath& path);

// The bytewise order of the two paths' join_path texts (bytes as unsigned values, a prefix
// first), without building the texts: sorting a plan's actions compares each path many times.
std::strong_ordering compare_joined(const RelPath& a, const RelPath& b);

// All components but the last; none for the root itself.
std::optional<RelPath> parent_path(const RelPath& path);

// `path` with `name` appended.
RelPath child_path(const RelPath& path, std::string_view name);

// `path` with its last component replaced by `name`; the root stays the root.
RelPath sibling_path(const RelPath& path, std::string_view name);

// True when `a` is a proper prefix of `b`, component by component and byte for byte: the root
// is an ancestor of every other path, and no path is its own ancestor.
bool is_ancestor(const RelPath& a, const RelPath& b);

}  // namespace engine
