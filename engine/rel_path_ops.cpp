/*
 * Splits text into path components and derives new paths from given ones by copying, so the
 * arguments are never changed.
 */
#include "engine/rel_path_ops.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace engine {

RelPath split_path(std::string_view text) {
  RelPath path;
  std::size_t start = 0;
  // The "<=" is harmless at the end: for "a/b" start goes 0, 2, 4 and stops past size 3, and for
  // "a/" the round at start 2 finds an empty part and drops it.
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) path.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return path;
}

std::string join_path(const RelPath& path) { return path.text(); }

std::strong_ordering compare_joined(const RelPath& a, const RelPath& b) {
  // std::string compares its bytes as unsigned values, a prefix first.
  return a.text().compare(b.text()) <=> 0;
}

std::optional<RelPath> parent_path(const RelPath& path) {
  if (path.is_root()) return std::nullopt;
  RelPath parent = path;
  parent.pop_back();
  return parent;
}

RelPath child_path(const RelPath& path, std::string_view name) { return RelPath(path, name); }

RelPath sibling_path(const RelPath& path, std::string_view name) {
  // The root has no last component to remove, so it must be returned before pop_back.
  if (path.is_root()) return path;
  RelPath parent = path;
  parent.pop_back();
  return RelPath(parent, name);
}

bool is_ancestor(const RelPath& a, const RelPath& b) {
  const auto pa = a.components();
  const auto pb = b.components();
  // The size test comes first for two reasons: it rules out equal paths, and it guarantees that
  // std::equal does not read past the end of pb.
  return pa.size() < pb.size() && std::equal(pa.begin(), pa.end(), pb.begin());
}

}  // namespace engine
