#include "engine/rel_path_ops.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace engine {

RelPath split_path(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return RelPath(std::move(parts));
}

std::string join_path(const RelPath& path) { return path.text(); }

std::optional<RelPath> parent_path(const RelPath& path) {
  const auto& parts = path.components();
  if (parts.empty()) return std::nullopt;
  return RelPath(std::vector<std::string>(parts.begin(), parts.end() - 1));
}

RelPath child_path(const RelPath& path, std::string_view name) {
  std::vector<std::string> parts = path.components();
  parts.emplace_back(name);
  return RelPath(std::move(parts));
}

RelPath sibling_path(const RelPath& path, std::string_view name) {
  std::vector<std::string> parts = path.components();
  if (parts.empty()) return path;
  parts.back() = std::string(name);
  return RelPath(std::move(parts));
}

bool is_ancestor(const RelPath& a, const RelPath& b) {
  const auto& pa = a.components();
  const auto& pb = b.components();
  return pa.size() < pb.size() && std::equal(pa.begin(), pa.end(), pb.begin());
}

}  // namespace engine
