// RelPath names an entry below a synced root as its list of name components, so that no code
// above the platform layer ever builds or parses an absolute path. The empty list is the root
// itself. The engine adds its own operations on this type (splitting text, parents, ancestry);
// this unit holds only the value, its text forms and the check every file system applies before
// touching the disk.
#pragma once

#include <compare>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FsError;

class RelPath {
 public:
  RelPath() = default;
  explicit RelPath(std::vector<std::string> components) : components_(std::move(components)) {}
  RelPath(std::initializer_list<std::string_view> components);

  const std::vector<std::string>& components() const { return components_; }
  std::size_t size() const { return components_.size(); }
  bool is_root() const { return components_.empty(); }

  // Appends one component (not checked: a file system checks every path it is given).
  void push_back(std::string component) { components_.push_back(std::move(component)); }

  // The components joined with "/", no leading or trailing "/"; "" for the root.
  std::string text() const;

  // Component by component, bytewise. This is not the order of the joined texts ("a/b" sorts
  // before "a-b" here); callers that need the text order compare text().
  friend bool operator==(const RelPath&, const RelPath&) = default;
  friend std::strong_ordering operator<=>(const RelPath&, const RelPath&) = default;

 private:
  std::vector<std::string> components_;
};

// Hashes a path's components (or a list of components), for unordered tables keyed by paths:
// equal lists hash alike, and "a/b" and "ab" apart.
struct ComponentsHash {
  std::size_t operator()(const std::vector<std::string>& components) const noexcept;
  std::size_t operator()(const RelPath& path) const noexcept { return (*this)(path.components()); }
};

// Diagnostic form: the joined text, quoted.
void render_to(std::string& out, const RelPath& path);

// Refuses, before any disk access, a path this platform cannot hold: the first component that
// is empty, "." or "..", or holds "/" or NUL fails with InvalidName. Backslash and ":" are
// ordinary name characters on Linux.
std::expected<void, FsError> check_components(const RelPath& path);

// `root` with every component appended after a "/" (no doubled "/" when root ends in one); the
// root itself for the empty path. Raw bytes: use display_text for messages.
std::string join_under(std::string_view root, const RelPath& path);

// `bytes` as valid UTF-8 for messages, logs and events: every byte that does not start a
// well-formed sequence becomes U+FFFD. Linux paths are bytes and need not be UTF-8.
std::string display_text(std::string_view bytes);

}  // namespace platform
