// The account summary the status carries as its capabilities: what kind of account this is,
// which modules it has, its web links and their counters. The service core builds it after every
// refresh of the account data; here it is only the value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/account_status.h"
#include "protocol/wire_enum.h"
#include "protocol/wire_enums.h"

namespace service {

// What kind of account this is, as the front end names it. Only ever written.
struct AccountKindDef {
  enum Value : std::uint8_t { Personal, Business, PublicAdmin, Organization, Unknown };
  static constexpr std::array<std::string_view, 5> kWireNames{
      "personal", "business", "public_admin", "organization", "unknown"};
  static constexpr protocol::UnknownName kUnknownName = protocol::UnknownName::NotRead;
};
using AccountKind = protocol::WireEnum<AccountKindDef>;

inline std::string_view account_kind_name(AccountKind kind) { return kind.wire_name(); }

struct AccountSummaryView {
  AccountKind kind = AccountKind::Unknown;
  std::string display_name;
  std::string email;
  std::optional<std::string> organization;
  bool shared = false;
  bool workspaces = false;
  std::uint64_t quota_used = 0;
  std::optional<std::uint64_t> quota_total;
  std::optional<std::string> purchase_url;
  bool show_purchase = false;
  bool delete_confirm_optional = false;
  bool trash = false;
  std::vector<protocol::WebLink> web_links;
  std::uint64_t old_links = 0;
  bool restore_point = false;
  std::optional<std::string> root_web_url;
  protocol::ModuleCounts module_counts;

  friend bool operator==(const AccountSummaryView&, const AccountSummaryView&) = default;
};

}  // namespace service
