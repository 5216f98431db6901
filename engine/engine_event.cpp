/*
 * Turns an engine event into its two text shapes: the JSON object for the front end and the debug
 * record for the log. Both start from the index of the active variant alternative, which picks a
 * name from one of two parallel tables. The members then come from `kEventLayouts` for JSON and
 * from the `add_fields` overloads for the debug record. The two listings are separate and differ
 * in places, so a new variant or member has to be considered in both. No state is kept between
 * calls.
 */
#include "engine/engine_event.h"

#include <tuple>
#include <type_traits>

#include "engine/json_members.h"
#include "engine/state_json.h"
#include "platform/text/render.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "protocol/renderings.h"

namespace engine {
namespace {

using nlohmann::ordered_json;

// Indexed by the position in `EngineEventCases::Variant`, so the order must match it: ItemSynced
// is alternative 3 and finds "item_synced" here. The array length rejects an entry too many, but a
// missing last entry would still compile and leave an empty name.
constexpr std::array<std::string_view, EngineEvent::kCaseCount> kEventTypes{
    "state_changed",
    "progress",
    "attention_resolved",
    "item_synced",
    "conflict",
    "incompatible_name",
    "scanning",
    "rejected",
    "read_only_violation",
    "quota_full",
    "quota_updated",
    "mass_change_pending",
    "upload_guard_triggered",
    "locked",
    "item_error",
    "full_resync",
    "modified_while_removed",
    "renamed_to_excluded",
    "role_restricted",
    "local_copy_set_aside",
    "cross_perimeter_move",
    "selective_set_aside",
    "space_freed",
};

// Indexed by the numeric value of `platform::NameIssue::Kind`, so the order has to follow that
// enum. A kind inserted in its middle needs its code at the same place here; the compiler checks
// only the type and the maximum number of entries.
constexpr std::array<std::string_view, 9> kNameIssueCodes{
    "empty",         "dot_name",      "forbidden_char",
    "control_char",  "reserved_name", "trailing_dot_or_space",
    "name_too_long", "path_too_long", "collision"};

using E = EngineEventCases;

// The members of every variant, in declaration order.
constexpr auto kEventLayouts = std::tuple{
    layout(member("state", &E::StateChanged::state)),
    layout(member("pending_uploads", &E::Progress::pending_uploads),
           member("pending_downloads", &E::Progress::pending_downloads),
           member("bytes_done", &E::Progress::bytes_done),
           member("bytes_total", &E::Progress::bytes_total)),
    layout(member("path", &E::AttentionResolved::path)),
    layout(member("path", &E::ItemSynced::path), member("direction", &E::ItemSynced::direction),
           member("action", &E::ItemSynced::action)),
    layout(member("path", &E::Conflict::path),
           member("conflict_copy", &E::Conflict::conflict_copy)),
    layout(member("remote_path", &E::IncompatibleName::remote_path),
           member("issue", &E::IncompatibleName::issue),
           member_if_present("remote_parent_id", &E::IncompatibleName::remote_parent_id),
           member_if_present("remote_parent_web_url", &E::IncompatibleName::remote_parent_web_url)),
    layout(member("path", &E::Scanning::path)),
    layout(member("path", &E::Rejected::path), member_if_present("reason", &E::Rejected::reason)),
    layout(member("path", &E::ReadOnlyViolation::path),
           member("reason", &E::ReadOnlyViolation::reason),
           member("conflict_copy", &E::ReadOnlyViolation::conflict_copy)),
    layout(member("used", &E::QuotaFull::used), member("total", &E::QuotaFull::total)),
    layout(member("used", &E::QuotaUpdated::used), member("total", &E::QuotaUpdated::total)),
    layout(member("id", &E::MassChangePending::id), member("kind", &E::MassChangePending::kind),
           member("direction", &E::MassChangePending::direction),
           member("count", &E::MassChangePending::count),
           member("sample_paths", &E::MassChangePending::sample_paths),
           member_if_present("shared_folders", &E::MassChangePending::shared_folders)),
    layout(member("modified", &E::UploadGuardTriggered::modified),
           member("suspicious", &E::UploadGuardTriggered::suspicious),
           member("ransomware", &E::UploadGuardTriggered::ransomware),
           member("encrypted", &E::UploadGuardTriggered::encrypted),
           member("sample_paths", &E::UploadGuardTriggered::sample_paths)),
    layout(member("path", &E::Locked::path)),
    layout(member("path", &E::ItemError::path), member("error", &E::ItemError::error)),
    layout<E::FullResync>(),
    layout(member("path", &E::ModifiedWhileRemoved::path)),
    layout(member("path", &E::RenamedToExcluded::path),
           member("new_name", &E::RenamedToExcluded::new_name)),
    layout(member("path", &E::RoleRestricted::path), member("action", &E::RoleRestricted::action)),
    layout(member("path", &E::LocalCopySetAside::path),
           member("aside", &E::LocalCopySetAside::aside)),
    layout(member("path", &E::CrossPerimeterMove::path),
           member("waiting", &E::CrossPerimeterMove::waiting)),
    layout(member("path", &E::SelectiveSetAside::path),
           member("aside", &E::SelectiveSetAside::aside)),
    layout(member("files", &E::SpaceFreed::files), member("bytes", &E::SpaceFreed::bytes)),
};
// Compares counts only: a variant added without a layout stops the build here, while a member left
// out of its layout does not and is simply missing from the JSON.
static_assert(std::tuple_size_v<decltype(kEventLayouts)> == EngineEvent::kCaseCount,
              "every variant has its layout");

// Debug forms, one per case with members, in declaration order.
using platform::render::RecordWriter;
using E = EngineEventCases;

// Shares its index with `kEventTypes`, so a change to the variant list touches both tables at the
// same position.
constexpr std::array<std::string_view, EngineEvent::kCaseCount> kEventNames{
    "StateChanged",
    "Progress",
    "AttentionResolved",
    "ItemSynced",
    "Conflict",
    "IncompatibleName",
    "Scanning",
    "Rejected",
    "ReadOnlyViolation",
    "QuotaFull",
    "QuotaUpdated",
    "MassChangePending",
    "UploadGuardTriggered",
    "Locked",
    "ItemError",
    "FullResync",
    "ModifiedWhileRemoved",
    "RenamedToExcluded",
    "RoleRestricted",
    "LocalCopySetAside",
    "CrossPerimeterMove",
    "SelectiveSetAside",
    "SpaceFreed",
};

// `render_to` picks the overload by the static type of the active alternative. Field names are
// repeated as texts, so renaming a member means changing its text here and in `kEventLayouts` too.
void add_fields(RecordWriter& r, const E::StateChanged& e) { r.field("state", e.state); }
void add_fields(RecordWriter& r, const E::Progress& e) {
  r.field("pending_uploads", e.pending_uploads)
      .field("pending_downloads", e.pending_downloads)
      .field("bytes_done", e.bytes_done)
      .field("bytes_total", e.bytes_total);
}
void add_fields(RecordWriter& r, const E::AttentionResolved& e) { r.field("path", e.path); }
void add_fields(RecordWriter& r, const E::ItemSynced& e) {
  r.field("path", e.path).field("direction", e.direction).field("action", e.action);
}
void add_fields(RecordWriter& r, const E::Conflict& e) {
  r.field("path", e.path).field("conflict_copy", e.conflict_copy);
}
// Both parent members are passed on even when absent, whereas the JSON form leaves an absent one
// out.
void add_fields(RecordWriter& r, const E::IncompatibleName& e) {
  r.field("remote_path", e.remote_path)
      .field("issue", e.issue)
      .field("remote_parent_id", e.remote_parent_id)
      .field("remote_parent_web_url", e.remote_parent_web_url);
}
void add_fields(RecordWriter& r, const E::Scanning& e) { r.field("path", e.path); }
void add_fields(RecordWriter& r, const E::Rejected& e) {
  r.field("path", e.path).field("reason", e.reason);
}
void add_fields(RecordWriter& r, const E::ReadOnlyViolation& e) {
  r.field("path", e.path).field("reason", e.reason).field("conflict_copy", e.conflict_copy);
}
void add_fields(RecordWriter& r, const E::QuotaFull& e) {
  r.field("used", e.used).field("total", e.total);
}
void add_fields(RecordWriter& r, const E::QuotaUpdated& e) {
  r.field("used", e.used).field("total", e.total);
}
// `paths` appears here although `kEventLayouts` omits it, so the full list reaches the debug form
// but never the front end. With samples a, b and paths a, b, c, the JSON shows two paths and this
// record is given all three. `shared_folders` is passed even when empty.
void add_fields(RecordWriter& r, const E::MassChangePending& e) {
  r.field("id", e.id)
      .field("kind", e.kind)
      .field("direction", e.direction)
      .field("count", e.count)
      .field("sample_paths", e.sample_paths)
      .field("shared_folders", e.shared_folders)
      .field("paths", e.paths);
}
void add_fields(RecordWriter& r, const E::UploadGuardTriggered& e) {
  r.field("modified", e.modified)
      .field("suspicious", e.suspicious)
      .field("ransomware", e.ransomware)
      .field("encrypted", e.encrypted)
      .field("sample_paths", e.sample_paths);
}
void add_fields(RecordWriter& r, const E::Locked& e) { r.field("path", e.path); }
void add_fields(RecordWriter& r, const E::ItemError& e) {
  r.field("path", e.path).field("error", e.error);
}
// FullResync, declared just before this case, has no overload because it has no members;
// `render_to` handles it in its other branch.
void add_fields(RecordWriter& r, const E::ModifiedWhileRemoved& e) { r.field("path", e.path); }
void add_fields(RecordWriter& r, const E::RenamedToExcluded& e) {
  r.field("path", e.path).field("new_name", e.new_name);
}
void add_fields(RecordWriter& r, const E::RoleRestricted& e) {
  r.field("path", e.path).field("action", e.action);
}
void add_fields(RecordWriter& r, const E::LocalCopySetAside& e) {
  r.field("path", e.path).field("aside", e.aside);
}
void add_fields(RecordWriter& r, const E::CrossPerimeterMove& e) {
  r.field("path", e.path).field("waiting", e.waiting);
}
void add_fields(RecordWriter& r, const E::SelectiveSetAside& e) {
  r.field("path", e.path).field("aside", e.aside);
}
void add_fields(RecordWriter& r, const E::SpaceFreed& e) {
  r.field("files", e.files).field("bytes", e.bytes);
}

// True when an overload above accepts the case. The overloads must stay above this concept: they
// live in an unnamed namespace, which argument-dependent lookup does not search, so one declared
// further down would not be found.
template <typename T>
concept HasEventFields = requires(RecordWriter& r, const T& value) {
  add_fields(r, value);
};

}  // namespace

std::string_view EngineEvent::variant_name() const { return kEventNames[index()]; }

void render_to(std::string& out, const EngineEvent& event) {
  RecordWriter record(out, event.variant_name());
  std::visit(
      [&](const auto& data) {
        using Data = std::remove_cvref_t<decltype(data)>;
        if constexpr (HasEventFields<Data>) {
          add_fields(record, data);
        } else {
          // Depends on `Data`, so it is checked only for cases that reach this branch. A new
          // variant with members but no overload stops the build here instead of being logged as a
          // bare name.
          static_assert(std::is_empty_v<Data>, "a case with data lists its members");
        }
      },
      event.value());
  // Runs after both branches, so a case without members is completed in the same way as one with
  // fields.
  record.finish();
}

std::string_view EngineEvent::type_name() const { return kEventTypes[index()]; }

// The code is written for every kind; the switch then adds the details that kind has. Reading
// `len`, `max`, `ch` or `other` makes sense only for the kinds that write them.
nlohmann::ordered_json to_json(const platform::NameIssue& issue) {
  using K = platform::NameIssue::Kind;
  ordered_json out = ordered_json::object();
  // Set first because `ordered_json` keeps insertion order, which puts "code" ahead of the
  // details.
  out["code"] = kNameIssueCodes[static_cast<std::size_t>(issue.kind)];
  switch (issue.kind) {
    case K::ForbiddenChar: {
      std::string ch;
      // JSON texts are UTF-8 while the issue holds a single code point, so it is encoded first:
      // U+00E8 becomes the two bytes of "è", a colon stays one byte.
      platform::unicode::append_utf8(ch, issue.ch);
      out["ch"] = ch;
      break;
    }
    case K::NameTooLong:
    case K::PathTooLong:
      out["len"] = issue.len;
      out["max"] = issue.max;
      break;
    case K::Collision:
      out["other"] = issue.other;
      break;
    // A raw control character has no place in a page, so the issue carries only its code.
    case K::ControlChar:
    // These kinds are listed rather than covered by a default label, so a compiler that warns
    // about unhandled enum values can point at a new kind.
    case K::Empty:
    case K::DotName:
    case K::ReservedName:
    case K::TrailingDotOrSpace:
      break;
  }
  return out;
}

nlohmann::ordered_json to_json(const EngineEvent& event) {
  ordered_json out = ordered_json::object();
  // Has to come before the members: insertion order is output order, and the object is read as a
  // "type" followed by its members.
  out["type"] = event.type_name();
  write_case_members(out, event, kEventLayouts);
  return out;
}

// The text keeps the member order of `to_json`, so two equal events give the same text.
std::string to_json_text(const EngineEvent& event) {
  return protocol::compact_json(to_json(event));
}

}  // namespace engine
