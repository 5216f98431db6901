// The signed-in account as the archive server describes it: who the user is, the tenant and
// organisation, whether synchronisation is on, the personal archive's root, the quota, this
// device as the server registered it, the user's groups, the account's features and optional
// modules, the organisation logos, and the links and counters of the web application's pages.
//
// The record holds what the answer said once it is cleaned up: the presentation members are read
// leniently (an odd value there is dropped, never an error), so a value is trimmed, lower-cased
// or checked as a web link where that is its rule, and a member the server sent in a form the
// client cannot use holds its absent value. What the members mean together is decided by the
// feature tests below, which are the one place that reads "features" and "modules".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/json_text/byte_stream.h"
#include "protocol/json_text/lenient_readers.h"
#include "protocol/server_info.h"
#include "protocol/wire_enums.h"

namespace protocol {

namespace json_text {
class Reader;
class TextReader;
class StreamReader;
}  // namespace json_text

// Feature and module names the account's tests look for; the server description names the
// first two among its features as well.
namespace account_feature {
inline constexpr std::string_view kShared = "shared";
inline constexpr std::string_view kWorkspaces = "workspaces";
inline constexpr std::string_view kTrash = "trash";
inline constexpr std::string_view kPleskBackup = "plesk_backup";
// The module whose presence decides whether the web app offers restore points.
inline constexpr std::string_view kRestorePointModule = "restore_point";
}  // namespace account_feature

// The tenant the account belongs to. An account whose answer names no usable tenant has the
// tenant "0" with an empty name.
struct TenantRef {
  std::string id = "0";
  std::string name;  // trimmed; may be empty

  friend bool operator==(const TenantRef&, const TenantRef&) = default;
};

// The tenant of an answer that names none.
TenantRef default_zero_text();

// Storage use and limits ("quota"). Counts are in bytes or items as the server keeps them.
struct Quota {
  std::uint64_t used = 0;
  std::optional<std::uint64_t> total;
  std::optional<QuotaScope> scope;
  std::optional<std::uint64_t> files;
  std::optional<std::uint64_t> versions;
  std::optional<std::uint64_t> trash;
  bool unlimited = false;
  std::optional<bool> configured;

  // Strict throughout. "total" needs its place in the array form, though it may be null there.
  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<Quota>(
        "Quota", r::required("used", &Quota::used), r::optional_positional("total", &Quota::total),
        r::optional("scope", &Quota::scope), r::optional("files", &Quota::files),
        r::optional("versions", &Quota::versions), r::optional("trash", &Quota::trash),
        r::defaulted("unlimited", &Quota::unlimited, [] { return false; }),
        r::optional("configured", &Quota::configured));
  }

  friend bool operator==(const Quota&, const Quota&) = default;
};

// This device as the server registered it ("device").
struct DeviceSummary {
  std::string id;
  std::string name;

  static constexpr auto json_declaration() {
    namespace r = json_record;
    return r::declare<DeviceSummary>("DeviceSummary", r::required("id", &DeviceSummary::id),
                                     r::required("name", &DeviceSummary::name));
  }

  friend bool operator==(const DeviceSummary&, const DeviceSummary&) = default;
};

// The user's membership in one group ("groups").
struct AccountGroup {
  std::string id;    // the server's id, or the name where the server gave no usable id
  std::string name;  // trimmed, never empty
  std::optional<WorkspaceRole> role;
  std::optional<std::string> role_label;  // trimmed, never empty

  friend bool operator==(const AccountGroup&, const AccountGroup&) = default;
};

// A group as the answer carried it, before it is cleaned up into an `AccountGroup`: each member
// as sent when it had a usable JSON type, else absent.
struct RawGroup {
  // A text, an integer of the signed 64-bit range, or neither.
  std::variant<std::monostate, std::string, std::int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> role_label;

  friend bool operator==(const RawGroup&, const RawGroup&) = default;
};

// The account's groups, in the order given: a group without a name (absent or only white
// space) is dropped; names, roles and labels are trimmed, an empty role or label is none; an
// id sent as an integer becomes its decimal text and a group with no usable id takes its name.
std::vector<AccountGroup> groups_from_raw(std::vector<RawGroup> raw);

// The organisation logo for one theme ("logo", "logo_dark"). A logo exists only with a hash,
// which is how the logo cache tells versions apart.
struct OrgLogo {
  std::string url;   // trimmed; may be empty
  std::string hash;  // trimmed, never empty
  std::optional<std::string> content_type;
  std::optional<std::string> source;

  friend bool operator==(const OrgLogo&, const OrgLogo&) = default;
};

// A link to one page of the web application.
struct WebLink {
  WebLinkKind kind;
  std::string url;  // passed the web-link check

  friend bool operator==(const WebLink&, const WebLink&) = default;
};

// The counters shown beside the web-application links, ordered by kind.
using ModuleCounts = std::map<WebLinkKind, std::uint64_t>;

// A member of the account record read by one of its lenient readers, as the record's
// declaration takes it. `Read` takes the reader before the member's value and gives the member.
template <auto Read>
struct LenientMember {
  using Value = typename decltype(Read(std::declval<json_text::Reader&>()))::value_type;
  static std::expected<Value, DecodeError> from_text(json_text::Reader& reader) {
    return Read(reader);
  }
};

// Lenient: a JSON text trimmed of white space, none when nothing remains; null and every other
// JSON type give none. For names shown as they are ("organization", "storage_purchase_url").
std::expected<std::optional<std::string>, DecodeError> trimmed_text_from_reader(
    json_text::Reader& reader);

// The account record. Values, copied and compared freely; not tied to any thread.
struct AccountStatus {
  std::string user_id;
  std::string email;
  std::string display_name;  // as sent, not trimmed
  TenantRef tenant;
  bool sync_enabled = false;
  std::string root_id;  // the personal archive's root node
  Quota quota;
  DeviceSummary device;
  std::optional<std::string> organization;
  std::vector<AccountGroup> groups;
  std::vector<std::string> features;  // as sent; compared exactly
  std::optional<OrgLogo> logo;
  std::optional<OrgLogo> logo_dark;
  std::optional<std::string> storage_purchase_url;
  std::optional<AccountType> account_type;
  // None when the server sent no usable list, which the tests below tell apart from an empty one.
  std::optional<std::vector<std::string>> modules;
  std::vector<WebLink> web_links;  // ordered by kind, at most one per kind
  ModuleCounts module_counts;
  std::optional<std::string> root_web_url;  // passed the web-link check
  // The number of old share links the user is asked to review.
  std::optional<std::uint64_t> share_review;
  // Whether a workspace the user has not chosen for is synchronised.
  std::optional<bool> workspaces_default_sync;

  // The lenient member readers. Each reads one whole JSON value of any type at the reader's
  // position and gives the member's value, its absent value for anything it cannot use; it fails
  // only where the text is not well-formed JSON, ends, or nests beyond the budget. The tenant,
  // group and logo records are judged on a buffered copy that keeps repeated keys, so a record
  // that names one of its members twice is unusable; in the other objects the later value of a
  // repeated key counts.
  template <typename T>
  using Read = std::expected<T, DecodeError>;
  static Read<TenantRef> id_name_record_from_reader(json_text::Reader& reader);
  static Read<std::vector<AccountGroup>> groups_from_reader(json_text::Reader& reader);
  static Read<std::optional<OrgLogo>> logo_from_reader(json_text::Reader& reader);
  static Read<std::optional<AccountType>> account_type_from_reader(json_text::Reader& reader);
  static Read<std::optional<std::vector<std::string>>> name_list_from_reader(
      json_text::Reader& reader);
  static Read<std::vector<WebLink>> web_links_from_reader(json_text::Reader& reader);
  static Read<ModuleCounts> module_counts_from_reader(json_text::Reader& reader);
  static Read<std::optional<std::uint64_t>> share_review_from_reader(json_text::Reader& reader);
  static Read<std::optional<bool>> workspaces_default_sync_from_reader(json_text::Reader& reader);

  // Eight members are strict (the seven required ones and "features"): a value of the wrong
  // JSON type fails the answer. The other thirteen go through the lenient readers above and never
  // fail it for what they hold. In the array form the first eight elements must be there (the
  // tenant's included, any value).
  static constexpr auto json_declaration() {
    namespace r = json_record;
    using A = AccountStatus;
    return r::declare<AccountStatus>(
        "AccountStatus",
        // strict
        r::required("user_id", &A::user_id), r::required("email", &A::email),
        r::required("display_name", &A::display_name),
        // lenient
        r::defaulted<LenientMember<&A::id_name_record_from_reader>>("tenant", &A::tenant,
                                                                    default_zero_text),
        // strict
        r::required("sync_enabled", &A::sync_enabled), r::required("root_id", &A::root_id),
        r::required("quota", &A::quota), r::required("device", &A::device),
        // lenient
        r::optional<LenientMember<&trimmed_text_from_reader>>("organization", &A::organization),
        r::defaulted<LenientMember<&A::groups_from_reader>>(
            "groups", &A::groups, [] { return std::vector<AccountGroup>(); }),
        // strict
        r::defaulted("features", &A::features, [] { return std::vector<std::string>(); }),
        // lenient
        r::optional<LenientMember<&A::logo_from_reader>>("logo", &A::logo),
        r::optional<LenientMember<&A::logo_from_reader>>("logo_dark", &A::logo_dark),
        r::optional<LenientMember<&trimmed_text_from_reader>>("storage_purchase_url",
                                                              &A::storage_purchase_url),
        r::optional<LenientMember<&A::account_type_from_reader>>("account_type", &A::account_type),
        r::optional<LenientMember<&A::name_list_from_reader>>("modules", &A::modules),
        r::defaulted<LenientMember<&A::web_links_from_reader>>(
            "web_links", &A::web_links, [] { return std::vector<WebLink>(); }),
        r::defaulted<LenientMember<&A::module_counts_from_reader>>(
            "module_counts", &A::module_counts, [] { return ModuleCounts(); }),
        r::optional<WebUrlMember>("root_web_url", &A::root_web_url),
        r::optional<LenientMember<&A::share_review_from_reader>>("share_review", &A::share_review),
        r::optional<LenientMember<&A::workspaces_default_sync_from_reader>>(
            "workspaces_default_sync", &A::workspaces_default_sync));
  }

  // One account record at the reader's position, in its object or array form.
  static std::expected<AccountStatus, DecodeError> from_text(json_text::TextReader& reader);
  static std::expected<AccountStatus, DecodeError> from_reader(json_text::StreamReader& reader);
  // A whole answer body: the record, then nothing but whitespace.
  static std::expected<AccountStatus, DecodeError> body_from_text(std::string_view body);
  static std::expected<AccountStatus, DecodeError> body_from_reader(json_text::ByteStream& body);

  friend bool operator==(const AccountStatus&, const AccountStatus&) = default;

  // Feature tests. An empty features list stands for an older server that lists no features:
  // what it offers is then decided as such a server behaves. Names compare exactly.

  // The server trash: on unless a features list leaves it out.
  bool trash_enabled() const;
  // Folders shared with the user: the server must name them among its features (so without
  // the server description they are off), and a features list must not leave them out.
  bool shared_enabled(const ServerInfo* server) const;
  // Team workspaces: a features list decides alone; without one, the server's features do.
  bool workspaces_enabled(const ServerInfo* server) const;
  // The Plesk backup folder: named among the features, and not left out of a modules list.
  bool plesk_backup_enabled() const;
  // Whether the modules list names `module`; unknown when the server sent no usable list.
  std::optional<bool> lists_module(std::string_view module) const;

  bool has_feature(std::string_view feature) const;
};

}  // namespace protocol
