// What the planner knows of a local file's content in one plan: its digest, or that the file
// did not hold still while it was read (a later pass looks again), or why it could not be read.
#pragma once

#include <string>
#include <variant>

#include "engine/sync_state.h"
#include "platform/fs/fs_error.h"
#include "protocol/digest_text.h"

namespace engine::plan {

struct LocalDigestCases {
  struct Known {
    protocol::DigestText sha256;  // 64 lower-case hex characters
    friend bool operator==(const Known&, const Known&) = default;
  };
  // The file changed while it was read, or its metadata after the read differs from the scan.
  struct Unstable {
    friend bool operator==(const Unstable&, const Unstable&) = default;
  };
  using Variant = std::variant<Known, Unstable, platform::FsError>;

  friend bool operator==(const LocalDigestCases&, const LocalDigestCases&) = default;
};

class LocalDigest : public LocalDigestCases, public OneOf<LocalDigestCases::Variant> {
 public:
  using OneOf::OneOf;
  friend bool operator==(const LocalDigest&, const LocalDigest&) = default;
};

// Known("ab12…"), Unstable, or the error's diagnostic form.
void render_to(std::string& out, const LocalDigest& digest);

}  // namespace engine::plan
