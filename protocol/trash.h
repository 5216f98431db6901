// The server trash of a space: one trashed item (`TrashItem`), one page of the trash listing
// (`TrashPage`), the outcome of restoring one item (`TrashRestoreResult`) and the body of a
// restore request. The client reads the pages and the restore results from parsed answers; the
// service and the front end show them. Nothing here is written back except the ids to restore.
//
// Decoding is all or nothing: one failing item fails the page, one failing result the list.
// Unknown members are skipped; a "deleted_from" or "error" text the client does not know reads
// as `Unknown`, while an unknown node kind or restore status fails the answer.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/entry.h"
#include "protocol/json_record.h"
#include "protocol/wire_enums.h"

namespace protocol {

// A plain value, copied freely. Texts are kept exactly as sent.
struct TrashItem {
  std::string id;  // what a restore request sends back
  NodeKind kind = NodeKind::File;
  std::string name;
  std::string original_path;  // where the item was before it was deleted
  std::optional<std::string> original_parent_id;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> item_count;  // for a trashed folder
  std::string deleted_at;                   // as sent, never parsed
  std::optional<DeletedFrom> deleted_from;
  std::optional<std::string> sha256;

  static std::uint64_t no_bytes() { return 0; }
  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<TrashItem>(
        "TrashItem", required("id", &TrashItem::id), required("kind", &TrashItem::kind),
        required("name", &TrashItem::name), required("original_path", &TrashItem::original_path),
        optional("original_parent_id", &TrashItem::original_parent_id),
        defaulted("size", &TrashItem::size, no_bytes),
        optional("item_count", &TrashItem::item_count),
        required("deleted_at", &TrashItem::deleted_at),
        optional("deleted_from", &TrashItem::deleted_from), optional("sha256", &TrashItem::sha256));
  }

  // An object member by member, an array by position (8 to 10 elements); any other kind fails
  // with wrong type "struct TrashItem". The value is taken over.
  static std::expected<TrashItem, DecodeError> from_value(nlohmann::json value);
  // A JSON array of items, in order; the first failing element fails the list.
  static std::expected<std::vector<TrashItem>, DecodeError> list_from_value(nlohmann::json value);

  friend bool operator==(const TrashItem&, const TrashItem&) = default;
};

// One page of the trash listing. A plain value.
struct TrashPage {
  std::vector<TrashItem> items;
  // Passed back unchanged to fetch the next page.
  std::optional<std::string> next_cursor;
  // False (or absent): the listing ends with this page.
  bool has_more = false;

  static bool last_page() { return false; }
  static constexpr auto json_declaration() {
    using namespace json_record;
    // In the array form the cursor's element must be there (null for none).
    return declare<TrashPage>("TrashPage", required("items", &TrashPage::items),
                              optional_positional("next_cursor", &TrashPage::next_cursor),
                              defaulted("has_more", &TrashPage::has_more, last_page));
  }

  // As TrashItem::from_value, "struct TrashPage"; the array form holds 2 or 3 elements.
  static std::expected<TrashPage, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const TrashPage&, const TrashPage&) = default;
};

// The outcome of restoring one item. A plain value. `error` is not checked against `status`.
struct TrashRestoreResult {
  std::string id;
  RestoreStatus status = RestoreStatus::Restored;
  std::optional<RestoreError> error;
  bool renamed = false;    // restored under another name
  bool relocated = false;  // restored to another place
  std::uint64_t restored_items = 0;
  std::optional<Entry> entry;  // the restored node as it now is

  static bool no() { return false; }
  static std::uint64_t none_restored() { return 0; }
  static constexpr auto json_declaration() {
    using namespace json_record;
    using R = TrashRestoreResult;
    return declare<R>("TrashRestoreResult", required("id", &R::id), required("status", &R::status),
                      optional("error", &R::error), defaulted("renamed", &R::renamed, no),
                      defaulted("relocated", &R::relocated, no),
                      defaulted("restored_items", &R::restored_items, none_restored),
                      optional("entry", &R::entry));
  }

  // As TrashItem::from_value, "struct TrashRestoreResult"; the array form holds 2 to 7
  // elements. An "entry" that does not decode as an `Entry` fails the result.
  static std::expected<TrashRestoreResult, DecodeError> from_value(nlohmann::json value);
  static std::expected<std::vector<TrashRestoreResult>, DecodeError> list_from_value(
      nlohmann::json value);

  friend bool operator==(const TrashRestoreResult&, const TrashRestoreResult&) = default;
};

// The body of a restore request: {"ids":[…]} with the ids in the caller's order.
nlohmann::json trash_restore_body(std::span<const std::string> ids);

}  // namespace protocol
