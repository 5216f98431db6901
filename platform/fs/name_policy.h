// The file-name rules of one target platform: whether a name can exist there, whether a whole
// path fits, the key under which the platform treats two names as one file, and the names that
// operating systems and common programs leave behind. Names from the server are checked here
// before anything is created locally; local names are compared through normalize_name.
//
// All three rule sets are pure functions of the text. Engines get the policy of the platform
// they run on (NamePlatform::Linux here); the Windows and macOS rules serve the same purpose for
// a root on such a volume and are kept exact. A NamePolicy is a one-byte immutable value: copy
// it freely, share it between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs/rel_path.h"

namespace platform {

enum class NamePlatform : std::uint8_t {
  Windows = 0,  // lengths in UTF-16 code units, path limit 259
  MacOs = 1,    // lengths in UTF-8 bytes of the name or its NFD, whichever is longer; limit 1023
  Linux = 2,    // lengths in UTF-8 bytes, path limit 4095
};

std::string_view variant_name(NamePlatform platform);

inline constexpr std::size_t kMaxNameLen = 255;

// Why a name cannot be used. Only the members of the kind at hand are meaningful; the others
// stay zero or empty, so two issues compare equal exactly when they mean the same.
struct NameIssue {
  enum class Kind : std::uint8_t {
    Empty = 0,
    DotName = 1,             // "." or ".."
    ForbiddenChar = 2,       // ch: the first forbidden character
    ControlChar = 3,         // a control character the platform refuses
    ReservedName = 4,        // a Windows device name
    TrailingDotOrSpace = 5,  // Windows
    NameTooLong = 6,         // len, max
    PathTooLong = 7,         // len, max
    Collision = 8,           // other: the sibling it collides with; raised by the planner
  };

  Kind kind = Kind::Empty;
  char32_t ch = 0;
  std::size_t len = 0;
  std::size_t max = 0;
  std::string other;

  static NameIssue empty() { return of(Kind::Empty); }
  static NameIssue dot_name() { return of(Kind::DotName); }
  static NameIssue forbidden_char(char32_t c) {
    NameIssue issue = of(Kind::ForbiddenChar);
    issue.ch = c;
    return issue;
  }
  static NameIssue control_char() { return of(Kind::ControlChar); }
  static NameIssue reserved_name() { return of(Kind::ReservedName); }
  static NameIssue trailing_dot_or_space() { return of(Kind::TrailingDotOrSpace); }
  static NameIssue name_too_long(std::size_t len, std::size_t max) {
    return sized(Kind::NameTooLong, len, max);
  }
  static NameIssue path_too_long(std::size_t len, std::size_t max) {
    return sized(Kind::PathTooLong, len, max);
  }
  static NameIssue collision(std::string other) {
    NameIssue issue = of(Kind::Collision);
    issue.other = std::move(other);
    return issue;
  }

  friend bool operator==(const NameIssue&, const NameIssue&) = default;

 private:
  static NameIssue of(Kind kind) {
    NameIssue issue;
    issue.kind = kind;
    return issue;
  }
  static NameIssue sized(Kind kind, std::size_t len, std::size_t max) {
    NameIssue issue = of(kind);
    issue.len = len;
    issue.max = max;
    return issue;
  }
};

std::string_view variant_name(NameIssue::Kind kind);

// Empty, ForbiddenChar { ch: ':' }, NameTooLong { len: 400, max: 255 }, Collision { other: "a" }
void render_to(std::string& out, const NameIssue& issue);

class NamePolicy {
 public:
  constexpr explicit NamePolicy(NamePlatform platform) : platform_(platform) {}

  // 1.
  constexpr NamePlatform platform() const { return platform_; }

  // 2. None when `name` (valid UTF-8) can exist on the platform, else the first rule it breaks.
  std::optional<NameIssue> validate_name(std::string_view name) const;

  // 3. PathTooLong when base + the components' lengths (each plus one for its separator)
  // exceed the platform's limit. `base` is the root's length in the same unit
  // (FileSystem::root_len on the host). No components: always none.
  std::optional<NameIssue> check_path_length(std::size_t base, const RelPath& path) const;

  // 4. The comparison key: two names with equal keys are one file on the platform.
  std::string normalize_name(std::string_view name) const;

  // 5. A name left behind by an operating system or a common program (thumbs.db, ~$x.docx ...).
  bool is_os_junk(std::string_view name) const;

  // A name's length in the platform's unit.
  std::size_t name_len(std::string_view name) const;

  // The platform's path limit: 259, 1023 or 4095.
  std::size_t path_limit() const;

  friend constexpr bool operator==(NamePolicy, NamePolicy) = default;

 private:
  NamePlatform platform_;
};

}  // namespace platform
