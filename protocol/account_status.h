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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/server_info.h"
#include "protocol/wire_enums.h"

namespace protocol {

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

  friend bool operator==(const Quota&, const Quota&) = default;
};

// This device as the server registered it ("device").
struct DeviceSummary {
  std::string id;
  std::string name;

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
