// The last ransomware list the server sent, kept in "ransomware-list.json" of the state folder
// with the ETag of its answer, so the engines' upload guard has a list after a start even when
// the server cannot be reached, and an unchanged list costs one short not-modified answer.
//
// The file is one compact object {"etag", "list", "checked_at"}, the list in its written form
// (`protocol::RansomwareList::to_json`). Reading it, every member has a default: no ETag, the
// empty list, 0; null is taken for the ETag and the list's version, date and family count.
//
// The holder belongs to the fleet thread alone; no lock is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/sync_api.h"
#include "protocol/decode_error.h"
#include "protocol/json_signed.h"
#include "protocol/ransomware.h"

namespace service::state {

inline constexpr std::string_view kRansomwareCacheFile = "ransomware-list.json";

struct RansomwareCacheHolder;

// The file's record. A plain value.
struct RansomwareCache {
  std::optional<std::string> etag;  // of the answer that brought the list
  protocol::RansomwareList list;
  std::int64_t checked_at = 0;  // seconds since 1970 of the last stored answer

  static protocol::RansomwareList empty_list() { return {}; }
  static std::int64_t never() { return 0; }
  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<RansomwareCache>(
        "RansomwareCache", r::optional("etag", &RansomwareCache::etag),
        r::defaulted("list", &RansomwareCache::list, empty_list),
        r::defaulted<r::I64>("checked_at", &RansomwareCache::checked_at, never));
  }

  // The whole file's text: the record, then nothing but white space.
  static std::expected<RansomwareCache, protocol::DecodeError> parse(std::string_view text);
  // The compact text of the file.
  std::string serialize() const;

  // The holder of the file in `state_folder`: with the record, or without one when the file is
  // missing, unreadable or malformed. Logs nothing.
  static RansomwareCacheHolder load(std::string state_folder);
  // Writes the holder's record, if it has one, by the replacing write; every error is dropped
  // and a ".tmp" left by a failure is removed.
  static void save(const RansomwareCacheHolder& holder);
  // Asks the server when the next check is due (`now`, whole seconds since 1970): true when a
  // list other than the cached one (or the first one) was stored.
  static bool refresh(RansomwareCacheHolder& holder, http::SyncApi& client, std::int64_t now);

  friend bool operator==(const RansomwareCache&, const RansomwareCache&) = default;
};

struct RansomwareCacheHolder {
  std::optional<RansomwareCache> cache;
  std::string state_folder;
  std::int64_t next_check = 0;  // 0 after loading: the first refresh always asks
};

}  // namespace service::state
