// RelPath names an entry below a synced root as its list of name components, so that no code
// above the platform layer ever builds or parses an absolute path. The empty list is the root
// itself. The engine adds its own operations on this type (splitting text, parents, ancestry);
// this unit holds only the value, its text forms and the check every file system applies before
// touching the disk.
//
// A pass holds a path per scanned entry, a dozen components deep in a deep tree: the path is
// kept as its joined text and the end of each component in it, not as a string per component.
// The components are read through views into that text.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FsError;

class RelPath {
 public:
  class Components;

  RelPath() = default;
  // From any list of names (strings or views).
  template <std::ranges::input_range Names>
  requires std::convertible_to<std::ranges::range_reference_t<Names>, std::string_view>
  explicit RelPath(const Names& components) {
    if constexpr (std::ranges::sized_range<Names>) ends_.reserve(std::ranges::size(components));
    for (std::string_view c : components) push_back(c);
  }
  RelPath(std::initializer_list<std::string_view> components);
  // `parent` with `name` appended, sized once: a copy grown by one would double its capacity,
  // and a scan keeps a path per entry.
  RelPath(const RelPath& parent, std::string_view name);

  // The components in order, as views into the path's text.
  Components components() const;
  std::size_t size() const { return ends_.size(); }
  bool is_root() const { return ends_.empty(); }

  // Appends one component (not checked: a file system checks every path it is given).
  void push_back(std::string_view component);
  // Drops the last component; the root stays the root.
  void pop_back();

  // The components joined with "/", no leading or trailing "/"; "" for the root.
  const std::string& text() const { return text_; }

  // Component by component, bytewise. This is not the order of the joined texts ("a/b" sorts
  // before "a-b" here); callers that need the text order compare text().
  friend bool operator==(const RelPath&, const RelPath&) = default;
  friend std::strong_ordering operator<=>(const RelPath& a, const RelPath& b);

 private:
  std::string_view component(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1] + 1;
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

  std::string text_;
  // Where each component ends in text_; a "/" follows every one but the last.
  std::vector<std::uint32_t> ends_;
};

// A view of a path's first components, each a view into the path's text: valid while the path
// lives unchanged.
class RelPath::Components {
 public:
  class iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using reference = std::string_view;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    std::string_view operator*() const { return path_->component(at_); }
    std::string_view operator[](difference_type n) const {
      return path_->component(at_ + static_cast<std::size_t>(n));
    }
    iterator& operator++() { return ++at_, *this; }
    iterator operator++(int) { return iterator(path_, at_++); }
    iterator& operator--() { return --at_, *this; }
    iterator operator--(int) { return iterator(path_, at_--); }
    iterator& operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
    iterator& operator-=(difference_type n) { return at_ -= static_cast<std::size_t>(n), *this; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    friend class Components;
    iterator(const RelPath* path, std::size_t at) : path_(path), at_(at) {}
    const RelPath* path_ = nullptr;
    std::size_t at_ = 0;
  };
  using const_iterator = iterator;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const { return path_->component(i); }
  std::string_view front() const { return path_->component(0); }
  std::string_view back() const { return path_->component(size_ - 1); }
  iterator begin() const { return iterator(path_, 0); }
  iterator end() const { return iterator(path_, size_); }

  // The first `count` of these components.
  Components first(std::size_t count) const { return Components(path_, count); }
  // Name for name, whatever holds the names.
  friend bool operator==(const Components& a, const Components& b) {
    return std::ranges::equal(a, b);
  }
  friend bool operator==(const Components& a, const std::vector<std::string>& b) {
    return std::ranges::equal(a, b);
  }

  // These components joined with "/"; "" for none.
  std::string_view text() const {
    return size_ == 0 ? std::string_view()
                      : std::string_view(path_->text_).substr(0, path_->ends_[size_ - 1]);
  }

 private:
  friend class RelPath;
  Components(const RelPath* path, std::size_t size) : path_(path), size_(size) {}
  const RelPath* path_;
  std::size_t size_;
};

inline RelPath::Components RelPath::components() const { return Components(this, ends_.size()); }

// Hashes a path's components (or a list of components), for unordered tables keyed by paths:
// equal lists hash alike, and "a/b" and "ab" apart.
struct ComponentsHash {
  std::size_t operator()(const std::vector<std::string>& components) const noexcept;
  std::size_t operator()(const RelPath& path) const noexcept;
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
