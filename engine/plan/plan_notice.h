// Facts a plan wants reported: twelve kinds in a fixed declaration order, each carrying the
// path text of the item concerned (its RelPath joined with "/"), some more. The engine turns
// them into attention items and events; two kinds (RoleRestricted, CrossPerimeterMove) the
// sync pass handles itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/sync_state.h"
#include "platform/fs/name_policy.h"
#include "protocol/ids.h"
#include "protocol/wire_enums.h"

namespace engine::plan {

// What RoleRestricted says was held back.
enum class Restriction : std::uint8_t {
  MoveUndone = 0,        // a local move or rename undone: the rights or a restriction forbid it
  DeleteNotPassed = 1,   // a local deletion not passed on: no delete right
  ChangeRefused = 2,     // a local change refused: no write right
};

struct PlanNoticeCases {
  // A remote name that cannot exist locally. `path` is the placement walk's remote text, which
  // begins with "/" (empty when the walk did not reach the node).
  struct IncompatibleName {
    std::string path;
    std::optional<protocol::NodeId> remote_parent_id;
    std::optional<std::string> remote_parent_web_url;
    platform::NameIssue issue;
    friend bool operator==(const IncompatibleName&, const IncompatibleName&) = default;
  };
  struct Rejected {
    std::string path;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  struct Scanning {
    std::string path;
    friend bool operator==(const Scanning&, const Scanning&) = default;
  };
  struct Locked {
    std::string path;
    friend bool operator==(const Locked&, const Locked&) = default;
  };
  struct ReadOnlyViolation {
    std::string path;
    protocol::ReadOnlyReason reason;
    friend bool operator==(const ReadOnlyViolation&, const ReadOnlyViolation&) = default;
  };
  struct InvalidName {
    std::string path;
    friend bool operator==(const InvalidName&, const InvalidName&) = default;
  };
  struct NotAvailable {
    std::string path;
    friend bool operator==(const NotAvailable&, const NotAvailable&) = default;
  };
  struct NameConflict {
    std::string path;
    friend bool operator==(const NameConflict&, const NameConflict&) = default;
  };
  struct TooDeep {
    std::string path;
    friend bool operator==(const TooDeep&, const TooDeep&) = default;
  };
  struct RoleRestricted {
    std::string path;
    std::uint8_t restriction = 0;  // a Restriction
    friend bool operator==(const RoleRestricted&, const RoleRestricted&) = default;
  };
  // The top of a locally missing subtree that another member holds.
  struct CrossPerimeterMove {
    protocol::NodeId node;
    std::string path;
    friend bool operator==(const CrossPerimeterMove&, const CrossPerimeterMove&) = default;
  };
  // The server renamed a node into an excluded or junk name; `path` is the local item.
  struct RenamedToExcluded {
    std::string path;
    std::string new_name;
    friend bool operator==(const RenamedToExcluded&, const RenamedToExcluded&) = default;
  };

  using Variant = std::variant<IncompatibleName, Rejected, Scanning, Locked, ReadOnlyViolation,
                               InvalidName, NotAvailable, NameConflict, TooDeep, RoleRestricted,
                               CrossPerimeterMove, RenamedToExcluded>;

  friend bool operator==(const PlanNoticeCases&, const PlanNoticeCases&) = default;
};

inline constexpr std::size_t kPlanNoticeCount = 12;

class PlanNotice : public PlanNoticeCases, public OneOf<PlanNoticeCases::Variant> {
 public:
  using OneOf::OneOf;

  std::string_view variant_name() const;
  // The path text every kind carries.
  const std::string& path() const;

  friend bool operator==(const PlanNotice&, const PlanNotice&) = default;
};

// Rejected { path: "a/b.txt" }, RoleRestricted { path: "x", restriction: 2 } ...
void render_to(std::string& out, const PlanNotice& notice);

}  // namespace engine::plan
