/*
 * Appends a digest's diagnostic text, testing for Known and then for a file error, which leaves
 * only Unstable to the last branch.
 */
#include "engine/plan/plan_digest.h"

namespace engine::plan {

void render_to(std::string& out, const LocalDigest& digest) {
  if (const auto* known = digest.get_if<LocalDigest::Known>()) {
    out += "Known(";
    known->sha256.append_to(out);
    out += ')';
  } else if (const auto* error = digest.get_if<platform::FsError>()) {
    platform::render_to(out, *error);
  } else {
    out += "Unstable";
  }
}

}  // namespace engine::plan
