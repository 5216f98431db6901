// How the service compares and resolves the paths of synced roots. Paths are compared as lists
// of components split at "/" alone ("a\b" is one name on Linux): repeated separators, a trailing
// one and "." components after the first are ignored, ".." is a name like any other, and
// letter case counts. An absolute path's first component is the empty name before its "/", so
// "/a" and "a" differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// The components as compared.
std::vector<std::string_view> path_components(std::string_view path);

// True when the two paths have the same components.
bool same_path(std::string_view a, std::string_view b);

// True when `path`'s components begin with all of `base`'s (a path lies inside itself).
bool path_inside(std::string_view path, std::string_view base);

// The path a synced root is bound under. An existing folder gives its canonical path. A folder
// that does not exist yet gives the canonical path of its longest existing ancestor with the
// missing components appended, so that the first start, made before the root exists, binds the
// same state folder as every later one even when a link stands on the way (a linked home
// folder). A "." or ".." among the missing components, a relative path, or an ancestor that
// holds something other than a folder under the next name keeps the path as given.
std::string canonical_root(const std::string& path);

}  // namespace service
