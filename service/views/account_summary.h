// The account summary the status carries as its capabilities, built from the account record
// after every refresh of the account data. Every member has a default for what the record lacks
// or holds in a form the summary cannot use, so building it never fails:
// - the kind comes from the account type, else an organisation or a tenant make it an
//   organisation account, else the server's version tells a personal account from an unknown one;
// - a web link is kept only when its address passes the web-link check, one per kind (the first
//   valid one), ordered by kind; a counter is kept only for a kind that kept a link;
// - the purchase offer shows only with a checked purchase link and a known, limited total of
//   which at least 80 % is used.
// The decoder already cleans most of this; the rules are applied again so that a record made
// any other way gives the same summary.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/account_status.h"
#include "protocol/server_info.h"
#include "protocol/wire_enums.h"
#include "service/views/account_summary_view.h"

namespace service {

// From this server version on, an account with no type, organisation or tenant is personal.
inline constexpr std::string_view kPersonalAccountsSince = "1.25.0";

// What kind of account `account` is; `server` is the server information, when it was read.
AccountKind account_kind_of(const protocol::AccountStatus& account,
                            const protocol::ServerInfo* server);

// The links whose address passes the web-link check (trimmed as the check gives it), the first
// of each kind, stably ordered by kind.
std::vector<protocol::WebLink> checked_web_links(std::span<const protocol::WebLink> links);

// The counters, in kind order, of the kinds that have a link in `links`.
std::vector<std::pair<protocol::WebLinkKind, std::uint64_t>> collect_linked_counts(
    const protocol::ModuleCounts& counts, std::span<const protocol::WebLink> links);

AccountSummaryView account_summary_view(const protocol::AccountStatus& account,
                                        const std::optional<protocol::ServerInfo>& server);

}  // namespace service
