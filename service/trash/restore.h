// Bringing items back from a space's server trash. The ids go to the server in bounded batches,
// each under an operation id of its own so that the one retry after "slow down" is recognised
// as a repeat; a batch that fails turns into one error result per id, so what the other batches
// restored still counts.
//
// Servers that take no operation id restore a folder without what was deleted with it, each
// such item being a trash entry of its own. For them `restore` lists the trash before and after,
// finds for every restored folder the entries deleted with it (same origin, path below the
// folder, deleted at most a minute before it), restores those level by level and counts them
// into the folder's own result; the list it returns holds only the results of the ids asked for.
//
// Everything runs on the calling thread, blocking on the client; waits go through the clock.
// Nothing is kept between calls and no lock is taken, so the client may be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/sync_api.h"
#include "platform/clock.h"
#include "protocol/server_info.h"
#include "protocol/trash.h"

namespace service::trash {

// Never more ids in one request, nor more items in one page, whatever the server allows.
inline constexpr std::uint32_t kMaxBatch = 100;
inline constexpr std::uint32_t kMaxPageSize = 100;
// A listing stops after this many pages even when the server says there are more.
inline constexpr int kMaxPages = 50;
// Follow-up passes after the restore, one folder level each.
inline constexpr int kMaxFollowUpPasses = 10;
// The longest wait the client accepts before retrying a batch, and the wait when none is named.
inline constexpr std::uint64_t kMaxRetryAfterS = 30;
inline constexpr std::uint64_t kDefaultRetryAfterS = 5;
// How long before its folder an item may have been deleted to count as deleted with it.
inline constexpr std::int64_t kDeletedWithWindowS = 60;

// Restores `ids` and, on servers without operation ids, what was deleted with each restored
// folder. Fails with feature_disabled from the first listing or any batch of `ids`, or with the
// first batch error when nothing at all was restored.
[[nodiscard]] http::ApiResult<std::vector<protocol::TrashRestoreResult>> restore(
    http::SyncApi& client, const protocol::TrashLimits& limits, std::span<const std::string> ids,
    platform::Clock& clock);

// Restores exactly `ids`, batch by batch, in their order; the results come in the server's order
// per batch, a failed batch giving one conflict result per id.
[[nodiscard]] http::ApiResult<std::vector<protocol::TrashRestoreResult>> restore_in_batches(
    http::SyncApi& client, const protocol::TrashLimits& limits, std::span<const std::string> ids,
    platform::Clock& clock);

// The space's whole trash in the server's order, at most `kMaxPages` pages. The first failing
// page fails the listing.
[[nodiscard]] http::ApiResult<std::vector<protocol::TrashItem>> list_all(http::SyncApi& client,
                                                                         std::uint32_t page_max);

// The ids of the listing's items deleted with `folder`, shallowest first (listing order within
// a depth). Empty when the folder is not a folder deleted from a device, or its deletion time
// does not read.
std::vector<std::string> folder_content_ids(const protocol::TrashItem& folder,
                                            std::span<const protocol::TrashItem> listing);

// Seconds since 1970-01-01T00:00:00Z of an RFC 3339 date and time, the fraction dropped. Lenient
// on purpose: fields are not range-checked (a 13th month is the next year's first), and the
// separators between hours, minutes and seconds are not looked at. None when the shape is wrong.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace service::trash
