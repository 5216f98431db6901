/*
 * Restores trashed items in batches and, when the server takes no operation ids, also brings back
 * what was trashed together with each restored folder. That content is recognised by path, origin
 * and deletion time in a fresh listing, and folders found among it are followed in the next pass.
 * The trash has to be listed before the first restore, because the folders' paths and times are
 * read from that listing. An ordinary batch failure costs only its own ids, while a disabled
 * feature ends the first round with an error.
 */
#include "service/trash/restore.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/naming/utc_time.h"
#include "platform/encoding/hex.h"
#include "platform/encoding/random.h"
#include "protocol/error_code.h"
#include "service/logfile.h"

namespace service::trash {

namespace {

using protocol::ClientError;
using protocol::DeletedFrom;
using protocol::NodeKind;
using protocol::RestoreStatus;
using protocol::TrashItem;
using protocol::TrashRestoreResult;
using Results = std::vector<TrashRestoreResult>;

constexpr std::size_t kOperationIdBytes = 16;

// A fresh id per batch: the server must never take a new batch for the repeat of another. A
// generator that fails gives no id at all rather than a guessable one.
http::ApiResult<std::string> new_operation_id() {
  auto bytes = platform::random_bytes(kOperationIdBytes);
  if (!bytes) {
    return std::unexpected(ClientError::protocol(
        "identificativo dell'operazione non disponibile: " + bytes.error().message));
  }
  return "restore-" + platform::hex_lower(*bytes);
}

// The kind is tested first, because only an error of kind Api is asked for its api_error().
bool has_code(const ClientError& error, protocol::ErrorCode code) {
  return error.kind() == ClientError::Kind::Api && error.api_error().code == code;
}

// The result the front end shows for an id whose batch never got an answer. Always conflict,
// never unknown: the front end reads this code.
TrashRestoreResult failed_result(const std::string& id) {
  TrashRestoreResult result;
  result.id = id;
  result.status = RestoreStatus::Error;
  result.error = protocol::RestoreError::Conflict;
  return result;
}

// An absent origin equals neither value, so it gives false.
bool deleted_from_a_device(const std::optional<DeletedFrom>& from) {
  return from == DeletedFrom::ThisDevice || from == DeletedFrom::OtherDevice;
}

const TrashItem* find_folder(std::span<const TrashItem> listing, const std::string& id) {
  for (const auto& item : listing) {
    if (item.id == id && item.kind == NodeKind::Folder) return &item;
  }
  return nullptr;
}

// One batch: the first answer, and after a "slow down" the one retry with the same id.
http::ApiResult<Results> send_batch(http::SyncApi& client, std::span<const std::string> slice,
                                    platform::Clock& clock) {
  auto operation_id = new_operation_id();
  if (!operation_id) return std::unexpected(operation_id.error());
  auto answer = client.restore_from_trash(slice, *operation_id);
  // Only a rate limit earns a retry; a success or any other error goes straight back.
  if (answer || !has_code(answer.error(), protocol::ErrorCode::RateLimited)) return answer;
  const std::optional<std::uint64_t> asked = answer.error().api_error().retry_after_s;
  // A wait longer than the limit is not served at all: the caller gets the rate-limit error at
  // once instead of blocking.
  if (asked && *asked > kMaxRetryAfterS) return answer;
  // The server's figure is in seconds and the clock sleeps in milliseconds. The answer to the
  // retry is final, even if it is another rate limit.
  clock.sleep(asked.value_or(kDefaultRetryAfterS) * 1000);
  return client.restore_from_trash(slice, *operation_id);
}

// Reads a field of two bytes ("07", "+7", "-7") or, for the year, of four ("2024", "+024",
// "-024"), at `at`.
std::optional<std::int64_t> read_field(std::string_view text, std::size_t at, std::size_t width) {
  // Also makes field[0] below valid, since both widths in use are above zero.
  if (at + width > text.size()) return std::nullopt;
  const std::string_view field = text.substr(at, width);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::int64_t sign = 1;
  std::size_t first = 0;
  if (field[0] == '+' || field[0] == '-') {
    sign = field[0] == '-' ? -1 : 1;
    first = 1;
  }
  std::int64_t value = 0;
  for (std::size_t i = first; i < width; ++i) {
    if (!is_digit(field[i])) return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  return sign * value;
}

std::size_t depth_of(const TrashItem& item) {
  return static_cast<std::size_t>(
      std::count(item.original_path.begin(), item.original_path.end(), '/'));
}

}  // namespace

// Gives whole seconds on one scale with the zone taken out, so that times written in different
// zones can be subtracted. Text that does not fit gives none, which folder_content_ids treats as
// "cannot be matched".
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // Nineteen bytes of date and time plus a one-byte zone make 20, which also keeps each fixed
  // index below, up to 19, inside the text.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const auto year = read_field(text, 0, 4);
  const auto month = read_field(text, 5, 2);
  const auto day = read_field(text, 8, 2);
  const auto hours = read_field(text, 11, 2);
  const auto minutes = read_field(text, 14, 2);
  const auto seconds = read_field(text, 17, 2);
  if (!year || !month || !day || !hours || !minutes || !seconds) return std::nullopt;

  std::size_t at = 19;
  if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) return std::nullopt;
  // The fraction is skipped, not rounded: "10:00:00.9Z" and "10:00:00Z" give the same second.
  if (text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  // Whatever follows the seconds or the fraction; an empty rest is neither "Z" nor long enough for
  // an offset, so a time without a zone is refused.
  const std::string_view zone = text.substr(at);
  std::int64_t offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    if (zone.size() < 6 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    const auto offset_hours = read_field(zone, 1, 2);
    const auto offset_minutes = read_field(zone, 4, 2);
    if (!offset_hours || !offset_minutes) return std::nullopt;
    const std::int64_t sign = zone[0] == '-' ? -1 : 1;
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    offset = sign * (*offset_hours * 3600 + *offset_minutes * 60);
  }
  // The offset is subtracted to reach UTC: 10:00:00+02:00 loses 7200 seconds and equals 08:00:00Z.
  return engine::naming::days_from_civil(*year, *month, *day) * 86400 + *hours * 3600 +
         *minutes * 60 + *seconds - offset;
}

// Picks from the listing what went into the trash with the folder: below its path, from the same
// origin, and deleted at the same time or shortly before. A folder that is not from a device, or
// whose time cannot be read, gives an empty list.
std::vector<std::string> folder_content_ids(const TrashItem& folder,
                                            std::span<const TrashItem> listing) {
  if (folder.kind != NodeKind::Folder || !deleted_from_a_device(folder.deleted_from)) return {};
  const auto folder_time = parse_rfc3339(folder.deleted_at);
  if (!folder_time) return {};

  std::string prefix = folder.original_path;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // Exactly one slash ends the prefix, so "/a" and "/a/" both match "/a/x" but not "/ab/x".
  prefix += '/';

  std::vector<const TrashItem*> kept;
  for (const auto& item : listing) {
    if (item.id == folder.id || !item.original_path.starts_with(prefix)) continue;
    if (item.deleted_from != folder.deleted_from) continue;
    const auto time = parse_rfc3339(item.deleted_at);
    if (!time) continue;
    // Positive when the item went first. An item deleted after the folder gives a negative value
    // and is left out, as is one deleted more than the window before it.
    const std::int64_t before = *folder_time - *time;
    if (before < 0 || before > kDeletedWithWindowS) continue;
    kept.push_back(&item);
  }
  // Fewer slashes come first, so a subfolder is asked for ahead of what lies in it; the stable
  // sort keeps the listing's order within one depth.
  std::stable_sort(kept.begin(), kept.end(), [](const TrashItem* a, const TrashItem* b) {
    return depth_of(*a) < depth_of(*b);
  });
  std::vector<std::string> ids;
  ids.reserve(kept.size());
  for (const TrashItem* item : kept) ids.push_back(item->id);
  return ids;
}

// Follows the cursor from page to page. An error on one page drops the pages already read, so the
// caller gets either a list or an error, never both.
http::ApiResult<std::vector<TrashItem>> list_all(http::SyncApi& client, std::uint32_t page_max) {
  const std::uint32_t page_size = std::clamp<std::uint32_t>(page_max, 1, kMaxPageSize);
  std::vector<TrashItem> items;
  std::optional<std::string> cursor;
  // The page cap ends the loop even if the server keeps handing out cursors; what was gathered by
  // then is returned as the list.
  for (int page_number = 0; page_number < kMaxPages; ++page_number) {
    auto page = client.trash_page(page_size, cursor);
    if (!page) return std::unexpected(std::move(page.error()));
    std::move(page->items.begin(), page->items.end(), std::back_inserter(items));
    if (!page->next_cursor) break;
    cursor = std::move(page->next_cursor);
  }
  return items;
}

http::ApiResult<Results> restore_in_batches(http::SyncApi& client,
                                            const protocol::TrashLimits& limits,
                                            std::span<const std::string> ids,
                                            platform::Clock& clock) {
  // The lower bound matters: a limit of 0 would make the loop below step by 0 and never end.
  const std::size_t batch = std::clamp<std::uint32_t>(limits.restore_max_items, 1, kMaxBatch);
  Results results;
  std::optional<ClientError> first_failure;
  for (std::size_t start = 0; start < ids.size(); start += batch) {
    // The last slice takes what is left: 120 ids in batches of 50 go out as 50, 50 and 20.
    const auto slice = ids.subspan(start, std::min(batch, ids.size() - start));
    auto answer = send_batch(client, slice, clock);
    if (answer) {
      std::move(answer->begin(), answer->end(), std::back_inserter(results));
      continue;
    }
    // No later batch could fare better with the feature off, so the whole call ends here and the
    // results gathered so far are dropped.
    if (has_code(answer.error(), protocol::ErrorCode::FeatureDisabled)) {
      return std::unexpected(std::move(answer.error()));
    }
    logfile::warn("ripristino dal cestino non riuscito: " + answer.error().text());
    // Moved only after its text has been logged. Later failures are logged too, but only the first
    // can become the call's error.
    if (!first_failure) first_failure = std::move(answer.error());
    for (const auto& id : slice) results.push_back(failed_result(id));
  }
  const bool any_restored = std::any_of(results.begin(), results.end(), [](const auto& result) {
    return result.status == RestoreStatus::Restored;
  });
  // The error is returned only when nothing at all came back. After a partial success the caller
  // gets the list, in which the ids of failed batches stand as conflicts.
  if (first_failure && !any_restored) return std::unexpected(std::move(*first_failure));
  return results;
}

// Without operation ids the requested items are restored first, then up to kMaxFollowUpPasses
// rounds look for folder content. Trouble in those rounds never turns the first restore into an
// error.
http::ApiResult<Results> restore(http::SyncApi& client, const protocol::TrashLimits& limits,
                                 std::span<const std::string> ids, platform::Clock& clock) {
  // A server that takes operation ids brings a folder back whole.
  if (limits.operation_id_header) return restore_in_batches(client, limits, ids, clock);

  std::vector<TrashItem> before;
  // Any failure other than a disabled feature leaves `before` empty: the requested ids are still
  // restored, but no folder is known to follow.
  if (auto listed = list_all(client, limits.page_max)) {
    before = std::move(*listed);
  } else if (has_code(listed.error(), protocol::ErrorCode::FeatureDisabled)) {
    return std::unexpected(std::move(listed.error()));
  }

  auto restored = restore_in_batches(client, limits, ids, clock);
  if (!restored) return restored;
  Results& results = *restored;

  // Each entry names the result of a folder the caller asked for, also for folders found below
  // it, so that everything restored with it is counted there.
  std::vector<std::pair<std::size_t, TrashItem>> to_follow;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].status != RestoreStatus::Restored) continue;
    const TrashItem* folder = find_folder(before, results[i].id);
    // The item is copied, because later passes work from new listings; `i` remembers which result
    // its content is counted on.
    if (folder && deleted_from_a_device(folder->deleted_from)) to_follow.emplace_back(i, *folder);
  }

  // Holds each id ever sent, so an id found under two folders, or one whose restore failed, is not
  // sent again in a later pass.
  std::unordered_set<std::string> requested(ids.begin(), ids.end());
  for (int pass = 0; pass < kMaxFollowUpPasses && !to_follow.empty(); ++pass) {
    // Listed anew in each pass, so that items restored by the previous one are no longer offered.
    auto listing = list_all(client, limits.page_max);
    if (!listing) break;  // what is restored so far stands
    std::vector<std::pair<std::size_t, TrashItem>> next;
    for (const auto& [position, folder] : to_follow) {
      std::vector<std::string> candidates;
      for (auto& id : folder_content_ids(folder, *listing)) {
        if (requested.insert(id).second) candidates.push_back(std::move(id));
      }
      if (candidates.empty()) continue;
      auto content = restore_in_batches(client, limits, candidates, clock);
      if (!content) {
        logfile::warn("ripristino del contenuto di una cartella non riuscito: " +
                      content.error().text());
        // Gives up on this folder's content only; the other folders of the pass go on.
        continue;
      }
      for (const auto& result : *content) {
        if (result.status != RestoreStatus::Restored) continue;
        // An item the server counts as 0 still adds 1 for itself, while one that brought back 4
        // adds 4.
        results[position].restored_items += std::max<std::uint64_t>(result.restored_items, 1);
        // A subfolder is followed with its own deletion time, so content trashed with it long
        // before the outer folder is found in the next pass. It keeps `position`, so that content
        // is counted on the folder the caller asked for.
        if (const TrashItem* inner = find_folder(*listing, result.id)) {
          next.emplace_back(position, *inner);
        }
      }
      logfile::info("ripristino dal cestino: " + std::to_string(content->size()) +
                    " elementi cancellati con la cartella");
    }
    // Only folders restored in this pass are followed next; when there are none, the loop ends
    // before the pass limit.
    to_follow = std::move(next);
  }
  return restored;
}

}  // namespace service::trash
