// The two ways the client learns a space's remote tree: the full listing, page by page
// (`TreePage`), and the feed of changes since a cursor (`ChangesPage` of `Change`). A page is
// read whole or not at all: one bad entry or change fails the page.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/decode_error.h"
#include "protocol/entry.h"
#include "protocol/ids.h"
#include "protocol/wire_enums.h"

namespace protocol {

// One page of the full listing of a space. A plain value.
struct TreePage {
  std::vector<Entry> entries{};
  // Sent back as "page_token" to fetch the next page; none on the last page.
  std::optional<std::string> next_page_token{};
  // The change cursor that belongs to the listing.
  std::string snapshot_cursor{};

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<TreePage>("TreePage", required("entries", &TreePage::entries),
                             optional_positional("next_page_token", &TreePage::next_page_token),
                             required("snapshot_cursor", &TreePage::snapshot_cursor));
  }

  // An object member by member, an array of exactly 3 elements; any other kind fails with wrong
  // type "struct TreePage". The value is taken over.
  static std::expected<TreePage, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const TreePage&, const TreePage&) = default;
};

// One remote change. The entry is not related to the kind here: a deletion may carry one and
// an upsert may lack it. A plain value.
struct Change {
  ChangeKind kind = ChangeKind::Upsert;
  NodeId node_id{};
  std::optional<Entry> entry{};

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<Change>("Change", required("kind", &Change::kind),
                           required("node_id", &Change::node_id),
                           optional_positional("entry", &Change::entry));
  }

  // As TreePage::from_value, "struct Change".
  static std::expected<Change, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const Change&, const Change&) = default;
};

// One page of changes. A plain value.
struct ChangesPage {
  std::vector<Change> changes{};
  std::string cursor{};  // where the next request continues
  bool has_more = false;

  static constexpr auto json_declaration() {
    using namespace json_record;
    return declare<ChangesPage>("ChangesPage", required("changes", &ChangesPage::changes),
                                required("cursor", &ChangesPage::cursor),
                                required("has_more", &ChangesPage::has_more));
  }

  // As TreePage::from_value, "struct ChangesPage".
  static std::expected<ChangesPage, DecodeError> from_value(nlohmann::json value);

  friend bool operator==(const ChangesPage&, const ChangesPage&) = default;
};

}  // namespace protocol
