#include "engine/rel_path_ops.h"

#include <algorithm>
#include <string>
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

namespace {

// The bytes of a path's joined text from the start of one component on, the separator before
// it included; -1 at the end.
class JoinedBytes {
 public:
  JoinedBytes(const std::vector<std::string>& parts, std::size_t first)
      : parts_(parts), part_(first), separator_(first > 0) {}

  int next() {
    while (part_ < parts_.size()) {
      if (separator_) {
        separator_ = false;
        return '/';
      }
      const std::string& part = parts_[part_];
      if (at_ < part.size()) return static_cast<unsigned char>(part[at_++]);
      ++part_;
      at_ = 0;
      separator_ = true;
    }
    return -1;
  }

 private:
  const std::vector<std::string>& parts_;
  std::size_t part_;
  std::size_t at_ = 0;
  bool separator_;
};

}  // namespace

std::strong_ordering compare_joined(const RelPath& a, const RelPath& b) {
  const std::vector<std::string>& x = a.components();
  const std::vector<std::string>& y = b.components();
  // Paths sorted together mostly share their first components: those are passed whole.
  std::size_t first = 0;
  while (first < x.size() && first < y.size() && x[first] == y[first]) ++first;
  if (first < x.size() && first < y.size()) {
    // Two components that differ within their common length decide it there.
    const std::string& s = x[first];
    const std::string& t = y[first];
    const int order =
        std::char_traits<char>::compare(s.data(), t.data(), std::min(s.size(), t.size()));
    if (order != 0) return order <=> 0;
  }
  // Else a separator or the end meets a byte of a longer component: byte by byte from there.
  JoinedBytes p(x, first);
  JoinedBytes q(y, first);
  for (;;) {
    const int c = p.next();
    const int d = q.next();
    if (c != d || c < 0) return c <=> d;
  }
}

std::optional<RelPath> parent_path(const RelPath& path) {
  const auto& parts = path.components();
  if (parts.empty()) return std::nullopt;
  return RelPath(std::vector<std::string>(parts.begin(), parts.end() - 1));
}

RelPath child_path(const RelPath& path, std::string_view name) {
  // Sized once: a copy grown by one would double its capacity, and a scan keeps a path per
  // entry, a dozen components deep in a deep tree.
  const auto& parent = path.components();
  std::vector<std::string> parts;
  parts.reserve(parent.size() + 1);
  parts.assign(parent.begin(), parent.end());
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
