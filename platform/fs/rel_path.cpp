#include "platform/fs/rel_path.h"

#include <functional>

#include "platform/fs/fs_error.h"
#include "platform/fs/messages.h"
#include "platform/text/render.h"
#include "platform/text/unicode.h"

namespace platform {

RelPath::RelPath(std::initializer_list<std::string_view> components) {
  components_.reserve(components.size());
  for (std::string_view c : components) components_.emplace_back(c);
}

std::string RelPath::text() const {
  std::string out;
  for (std::size_t i = 0; i < components_.size(); ++i) {
    if (i > 0) out += '/';
    out += components_[i];
  }
  return out;
}

std::size_t ComponentsHash::operator()(const std::vector<std::string>& components) const noexcept {
  std::size_t seed = components.size();
  for (const std::string& component : components) {
    // The usual mix of a combined hash: each component's place changes the result.
    seed ^= std::hash<std::string>{}(component) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

void render_to(std::string& out, const RelPath& path) { render::quote_to(out, path.text()); }

std::expected<void, FsError> check_components(const RelPath& path) {
  for (const std::string& c : path.components()) {
    const bool bad = c.empty() || c == "." || c == ".." ||
                     c.find_first_of(std::string_view{"/\0", 2}) != std::string::npos;
    if (bad) return std::unexpected(invalid_component_error(c, path));
  }
  return {};
}

std::string join_under(std::string_view root, const RelPath& path) {
  std::string out{root};
  for (const std::string& c : path.components()) {
    if (out.empty() || out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

std::string display_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t start = offset;
    if (unicode::next_code_point(bytes, offset)) {
      out.append(bytes.substr(start, offset - start));
    } else {
      unicode::append_utf8(out, U'\uFFFD');
      offset = start + 1;
    }
  }
  return out;
}

}  // namespace platform
