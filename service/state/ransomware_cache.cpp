/*
 * Keeps the ransomware list current and carries it between memory and the state file. load fills a
 * holder; refresh then asks the server, sending the cached ETag, and saves the record when an
 * answer arrives. The holder's next_check spaces the questions out and is not written to the file.
 * A failed save is silent, and the record in memory stays in use.
 */
#include "service/state/ransomware_cache.h"

#include <limits>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/fs/whole_file.h"
#include "protocol/compact_json.h"
#include "protocol/json_text/record.h"
#include "service/logfile.h"
#include "service/state/state_file.h"

namespace service::state {
namespace {

constexpr std::int64_t kCheckEvery = 21600;  // 6 hours
constexpr std::int64_t kRetryNetwork = 900;  // 15 minutes

// now + seconds, held at the top of the range.
std::int64_t later(std::int64_t now, std::int64_t seconds) {
  // The subtraction is on the limit's side so that the test itself cannot overflow; this needs
  // `seconds` not to be negative.
  if (now > std::numeric_limits<std::int64_t>::max() - seconds) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return now + seconds;
}

}  // namespace

std::expected<RansomwareCache, protocol::DecodeError> RansomwareCache::parse(
    std::string_view text) {
  return protocol::json_text::read_body<RansomwareCache>(text);
}

std::string RansomwareCache::serialize() const {
  nlohmann::ordered_json record;
  record["etag"] = etag ? nlohmann::ordered_json(*etag) : nlohmann::ordered_json();
  record["list"] = list.to_json();
  record["checked_at"] = checked_at;
  return protocol::compact_json(record);
}

RansomwareCacheHolder RansomwareCache::load(std::string state_folder) {
  RansomwareCacheHolder holder;
  holder.cache = record_of(read_state_file<RansomwareCache>(
      platform::std_fs::path_in(state_folder, kRansomwareCacheFile), &RansomwareCache::parse));
  // Moved only now, because the path above is built from it.
  holder.state_folder = std::move(state_folder);
  return holder;
}

void RansomwareCache::save(const RansomwareCacheHolder& holder) {
  if (!holder.cache) return;
  auto written = platform::std_fs::replace_file(holder.state_folder, kRansomwareCacheFile,
                                                holder.cache->serialize());
  if (!written) {
    const std::string tmp =
        platform::std_fs::path_in(holder.state_folder, std::string(kRansomwareCacheFile) + ".tmp");
    (void)::unlink(tmp.c_str());
  }
}

bool RansomwareCache::refresh(RansomwareCacheHolder& holder, http::SyncApi& client,
                              std::int64_t now) {
  if (now < holder.next_check) return false;
  std::optional<std::string> etag;
  if (holder.cache) etag = holder.cache->etag;
  auto fetch = client.ransomware_list_if_changed(etag);
  if (!fetch) {
    // A network failure is tried again sooner: with now = 1000 the next check is at 1900, against
    // 22600 after any other error. Either way the cached list stays as it was.
    if (fetch.error().kind() == protocol::ClientError::Kind::Network) {
      holder.next_check = later(now, kRetryNetwork);
      return false;
    }
    logfile::warn("lista del ransomware non letta: " + fetch.error().text());
    holder.next_check = later(now, kCheckEvery);
    return false;
  }
  holder.next_check = later(now, kCheckEvery);
  if (fetch->unchanged()) {
    // Without a cached record there is nothing whose check time could be renewed.
    if (!holder.cache) return false;
    holder.cache->checked_at = now;
    save(holder);
    return false;
  }
  // Member by member, lists in order; the ETag takes no part.
  const bool changed = !holder.cache || holder.cache->list != *fetch->list;
  if (changed) {
    // Logged before the list is moved into the holder below.
    const protocol::RansomwareList& list = *fetch->list;
    logfile::info(
        fmt::format("lista del ransomware: versione {}, {} estensioni, {} note di riscatto",
                    list.version.value_or("-"), list.extensions.size(), list.ransom_notes.size()));
  }
  // Replaced even when the list is equal, since the answer may carry a new ETag, which the next
  // question has to send. `changed` was worked out earlier because this overwrites the old list.
  holder.cache = RansomwareCache{fetch->etag, std::move(*fetch->list), now};
  save(holder);
  return changed;
}

}  // namespace service::state
