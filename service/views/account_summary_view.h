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
#include "protocol/wire_enums.h"

namespace service {

enum class AccountKind : std::uint8_t { Personal, Business, PublicAdmin, Organization, Unknown };

// The front end's names of the kinds, in enumerator order.
inline constexpr std::array<std::string_view, 5> kAccountKindNames{
    "personal", "business", "public_admin", "organization", "unknown"};

inline std::string_view account_kind_name(AccountKind kind) {
  return kAccountKindNames[static_cast<std::size_t>(kind)];
}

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
