#include "service/state/root_paths.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

#include "platform/fs/canonical_path.h"

namespace service {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  if (path.starts_with('/')) {
    parts.emplace_back();  // the root before the first separator
    at = 1;
  }
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    const bool first = parts.empty();
    if (!part.empty() && (part != "." || first)) parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

bool path_inside(std::string_view path, std::string_view base) {
  const std::vector<std::string_view> inner = path_components(path);
  const std::vector<std::string_view> outer = path_components(base);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string canonical_root(const std::string& path) {
  if (auto canonical = platform::std_fs::canonical_folder(path)) return std::move(*canonical);
  if (!path.starts_with('/')) return path;
  // Step back one component at a time until a folder resolves; every component stepped over
  // must be missing, else the folder exists in some other form and is not ours to rename.
  std::vector<std::string_view> missing;
  std::string_view ancestor(path);
  for (;;) {
    while (ancestor.size() > 1 && ancestor.ends_with('/')) ancestor.remove_suffix(1);
    const std::size_t slash = ancestor.rfind('/');
    if (slash == std::string_view::npos || ancestor.size() <= 1) return path;
    const std::string_view name = ancestor.substr(slash + 1);
    if (name == "." || name == "..") return path;
    missing.push_back(name);
    ancestor = ancestor.substr(0, slash == 0 ? 1 : slash);
    const std::string parent(ancestor);
    auto resolved = platform::std_fs::canonical_folder(parent);
    if (!resolved) continue;
    // The first missing name must really be missing under the folder that resolved.
    struct stat st {};
    const std::string next =
        (resolved->ends_with('/') ? *resolved : *resolved + "/") + std::string(missing.back());
    if (::lstat(next.c_str(), &st) == 0 || errno != ENOENT) return path;
    std::string out = std::move(*resolved);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!out.ends_with('/')) out += '/';
      out += *it;
    }
    return out;
  }
}

}  // namespace service
