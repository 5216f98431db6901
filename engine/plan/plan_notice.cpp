/*
 * Turns a plan notice into a text record: the name of its alternative, then the fields that
 * alternative carries. The variant's index picks the name from a table, and std::visit picks the
 * matching add_notice_fields overload. A new alternative therefore needs a name here, and an
 * overload if it has more than a path to show.
 */
#include "engine/plan/plan_notice.h"

#include <array>

#include "platform/text/render.h"
#include "protocol/renderings.h"

namespace engine::plan {
namespace {

using platform::render::RecordWriter;

// Must keep the order of PlanNoticeCases::Variant, because variant_name() looks names up by index.
constexpr std::array<std::string_view, kPlanNoticeCount> kNoticeNames{
    "IncompatibleName", "Rejected",     "Scanning",     "Locked",
    "ReadOnlyViolation", "InvalidName", "NotAvailable", "NameConflict",
    "TooDeep",          "RoleRestricted", "CrossPerimeterMove", "RenamedToExcluded"};
// Checks the count constant against the variant; a missing name would still compile and leave an
// empty one at the end.
static_assert(kPlanNoticeCount == std::variant_size_v<PlanNoticeCases::Variant>);

// Serves the alternatives without an overload below; for the others the non-template function
// wins.
template <typename N>
void add_notice_fields(RecordWriter& r, const N& notice) {
  r.field("path", notice.path);
}
void add_notice_fields(RecordWriter& r, const PlanNotice::IncompatibleName& n) {
  r.field("path", n.path)
      .field("remote_parent_id", n.remote_parent_id)
      .field("remote_parent_web_url", n.remote_parent_web_url)
      .field("issue", n.issue);
}
void add_notice_fields(RecordWriter& r, const PlanNotice::ReadOnlyViolation& n) {
  r.field("path", n.path).field("reason", n.reason);
}
void add_notice_fields(RecordWriter& r, const PlanNotice::RoleRestricted& n) {
  r.field("path", n.path).field("restriction", n.restriction);
}
void add_notice_fields(RecordWriter& r, const PlanNotice::CrossPerimeterMove& n) {
  r.field("node", n.node).field("path", n.path);
}
void add_notice_fields(RecordWriter& r, const PlanNotice::RenamedToExcluded& n) {
  r.field("path", n.path).field("new_name", n.new_name);
}

}  // namespace

std::string_view PlanNotice::variant_name() const { return kNoticeNames[index()]; }

// Compiles only while every alternative has a std::string `path`. The reference points into this
// notice.
const std::string& PlanNotice::path() const {
  return std::visit([](const auto& notice) -> const std::string& { return notice.path; },
                    value());
}

void render_to(std::string& out, const PlanNotice& notice) {
  RecordWriter record(out, notice.variant_name());
  std::visit([&](const auto& data) { add_notice_fields(record, data); }, notice.value());
  record.finish();
}

}  // namespace engine::plan
