/*
 * Keeps a path's joined text and the end offset of each component in step, and derives the path's
 * order, hash, quoted form and absolute form from them. The offsets, not the slashes, decide where
 * a name begins, so a name holding "/" stays one component until check_components refuses it.
 * Building a path checks no names; that call has to come before the text is used on disk.
 */
#include "platform/fs/rel_path.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "platform/check.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/messages.h"
#include "platform/text/render.h"
#include "platform/text/unicode.h"

namespace platform {

RelPath::RelPath(std::initializer_list<std::string_view> components) {
  ends_.reserve(components.size());
  for (std::string_view c : components) push_back(c);
}

RelPath::RelPath(const RelPath& parent, std::string_view name) {
  text_.reserve(parent.text_.size() + 1 + name.size());
  text_ = parent.text_;
  ends_.reserve(parent.ends_.size() + 1);
  ends_ = parent.ends_;
  push_back(name);
}

void RelPath::push_back(std::string_view component) {
  // Asks ends_, not text_: after an empty first name the text is still empty but a separator is
  // due. {"", "x"} gives "/x" with ends 0 and 2.
  if (!ends_.empty()) text_ += '/';
  text_ += component;
  // Must precede the cast, which would silently wrap a larger offset.
  CHECK(text_.size() <= std::numeric_limits<std::uint32_t>::max(), "a path of 4 GiB");
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void RelPath::pop_back() {
  if (ends_.empty()) return;
  ends_.pop_back();
  // The separator before the dropped component goes with it.
  text_.resize(ends_.empty() ? 0 : ends_.back());
}

std::strong_ordering operator<=>(const RelPath& a, const RelPath& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = a.component(i) <=> b.component(i); order != 0) return order;
  }
  // With the shared names equal the shorter path comes first, so a folder sorts before its
  // contents.
  return a.size() <=> b.size();
}

namespace {

// The usual mix of a combined hash: each component's place changes the result.
template <class Names>
std::size_t hash_components(const Names& components) {
  // Seeding with the count starts the root at 0 and a single empty name at 1.
  std::size_t seed = components.size();
  for (const std::string_view component : components) {
    seed ^= std::hash<std::string_view>{}(component) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
            (seed >> 2);
  }
  return seed;
}

}  // namespace

std::size_t ComponentsHash::operator()(const std::vector<std::string>& components) const noexcept {
  return hash_components(components);
}

std::size_t ComponentsHash::operator()(const RelPath& path) const noexcept {
  return hash_components(path.components());
}

void render_to(std::string& out, const RelPath& path) { render::quote_to(out, path.text()); }

std::expected<void, FsError> check_components(const RelPath& path) {
  for (const std::string_view c : path.components()) {
    // The explicit length 2 keeps the NUL in the searched set; a plain literal would end before
    // it.
    const bool bad = c.empty() || c == "." || c == ".." ||
                     c.find_first_of(std::string_view{"/\0", 2}) != std::string_view::npos;
    if (bad) return std::unexpected(invalid_component_error(c, path));
  }
  return {};
}

std::string join_under(std::string_view root, const RelPath& path) {
  std::string out{root};
  if (path.is_root()) return out;
  if (out.empty() || out.back() != '/') out += '/';
  out += path.text();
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
      // Restarts one byte after the failed start, wherever decoding stopped: C3 28 gives U+FFFD,
      // then "(".
      offset = start + 1;
    }
  }
  return out;
}

}  // namespace platform
