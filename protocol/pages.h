// The two ways the client learns a space's remote tree: the full listing, page by page
// (`TreePage`), and the feed of changes since a cursor (`ChangesPage` of `Change`). A page is
// read whole or not at all: one bad entry or change fails the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

  friend bool operator==(const TreePage&, const TreePage&) = default;
};

// One remote change. The entry is not related to the kind here: a deletion may carry one and
// an upsert may lack it. A plain value.
struct Change {
  ChangeKind kind = ChangeKind::Upsert;
  NodeId node_id{};
  std::optional<Entry> entry{};

  friend bool operator==(const Change&, const Change&) = default;
};

// One page of changes. A plain value.
struct ChangesPage {
  std::vector<Change> changes{};
  std::string cursor{};  // where the next request continues
  bool has_more = false;

  friend bool operator==(const ChangesPage&, const ChangesPage&) = default;
};

}  // namespace protocol
