// The file-name rules an engine, its local scan and its planner consult, as an interface, so a
// member can be given rules that add to its platform's: the personal member also refuses the
// folders of the other members at the top of the synced root. `NamePolicyRules` is the plain
// platform policy behind the interface.
//
// Implementations are shared between the engine's thread and its transfer workers: every
// operation is const and may be called from several threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/name_policy.h"

namespace platform {

class NameRules {
 public:
  virtual ~NameRules() = default;

  // The operations of NamePolicy, in the same order and with the same meaning.
  virtual NamePlatform platform() const = 0;
  virtual std::optional<NameIssue> validate_name(std::string_view name) const = 0;
  virtual std::optional<NameIssue> check_path_length(std::size_t base,
                                                     const RelPath& path) const = 0;
  virtual std::string normalize_name(std::string_view name) const = 0;
  virtual bool is_os_junk(std::string_view name) const = 0;
  virtual std::size_t name_len(std::string_view name) const = 0;
  virtual std::size_t path_limit() const = 0;
};

// A platform's own rules, nothing added.
class NamePolicyRules final : public NameRules {
 public:
  explicit NamePolicyRules(NamePolicy policy) : policy_(policy) {}

  NamePlatform platform() const override { return policy_.platform(); }
  std::optional<NameIssue> validate_name(std::string_view name) const override {
    return policy_.validate_name(name);
  }
  std::optional<NameIssue> check_path_length(std::size_t base, const RelPath& path) const override {
    return policy_.check_path_length(base, path);
  }
  std::string normalize_name(std::string_view name) const override {
    return policy_.normalize_name(name);
  }
  bool is_os_junk(std::string_view name) const override { return policy_.is_os_junk(name); }
  std::size_t name_len(std::string_view name) const override { return policy_.name_len(name); }
  std::size_t path_limit() const override { return policy_.path_limit(); }

  NamePolicy policy() const { return policy_; }

 private:
  NamePolicy policy_;
};

}  // namespace platform
