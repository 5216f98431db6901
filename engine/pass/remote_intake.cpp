// The remote intake: the engine's copy of the server tree (the remote table) brought up to date
// from the change feed, or replaced whole from a full listing when there is no cursor or the
// server says it expired. The cursor is only ever written together with the rows it describes.
//
// A server that never lets the intake advance would keep the fleet thread here for ever, so the
// intake gives up with a Protocol failure when a listing repeats a page token, when a change
// page answers its own cursor with nothing and more to come, or when the cursor expires again
// right after two fresh listings.

#include <set>
#include <utility>

#include "engine/db/meta_keys.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"

namespace engine {
namespace {

// Change pages never long-poll: the intake takes what there is and goes on with the pass.
constexpr std::uint32_t kChangesPageLimit = 500;
constexpr std::uint32_t kChangesPageWait = 0;
// Full listings in a row, without a change page applied between, after which an expired cursor
// means the server cannot give a usable one.
constexpr std::uint32_t kListingsWithoutProgress = 2;

IntakeError server_stalls(std::string text) {
  return IntakeError(protocol::ClientError::protocol(std::move(text)));
}

bool is_cursor_expired(const protocol::ClientError& error) {
  return error.kind() == protocol::ClientError::Kind::Api &&
         error.api_error().code == protocol::ErrorCode::CursorExpired;
}

}  // namespace

IntakeResult<std::string> Engine::list_remote_tree() {
  check_owner();
  std::vector<protocol::Entry> entries;
  std::optional<std::string> token;
  std::set<std::string> tokens_seen;
  std::string cursor;
  while (true) {
    auto page = api_->tree_page(token);
    if (!page) return std::unexpected(IntakeError(std::move(page.error())));
    // The last page's snapshot cursor is the listing's.
    cursor = std::move(page->snapshot_cursor);
    entries.insert(entries.end(), std::make_move_iterator(page->entries.begin()),
                   std::make_move_iterator(page->entries.end()));
    if (!page->next_page_token) break;
    if (!tokens_seen.insert(*page->next_page_token).second) {
      return std::unexpected(server_stalls("il server ripete una pagina dell'elenco completo"));
    }
    token = std::move(page->next_page_token);
  }
  if (auto replaced = db::replace_remote_listing(db_, entries, cursor); !replaced) {
    return std::unexpected(IntakeError(std::move(replaced.error())));
  }
  return cursor;
}

IntakeResult<IntakeOutcome> Engine::pull_remote_changes() {
  check_owner();
  auto stored = db_.get_meta(db::meta_key::kCursor);
  if (!stored) return std::unexpected(IntakeError(std::move(stored.error())));

  IntakeOutcome outcome;
  std::uint32_t listings_in_a_row = 0;
  std::string cursor;
  auto list_again = [&]() -> IntakeResult<void> {
    auto listed = list_remote_tree();
    if (!listed) return std::unexpected(std::move(listed.error()));
    cursor = std::move(*listed);
    outcome.full_listing = true;
    listings_in_a_row = listings_in_a_row + 1;
    return {};
  };
  if (*stored) {
    cursor = std::move(**stored);
  } else if (auto listed = list_again(); !listed) {
    return std::unexpected(std::move(listed.error()));
  }

  while (true) {
    auto page = api_->changes_page(cursor, kChangesPageLimit, kChangesPageWait);
    if (!page) {
      if (!is_cursor_expired(page.error())) {
        return std::unexpected(IntakeError(std::move(page.error())));
      }
      if (listings_in_a_row >= kListingsWithoutProgress) {
        return std::unexpected(
            server_stalls("il cursore delle modifiche scade subito dopo ogni elenco completo"));
      }
      if (auto listed = list_again(); !listed) return std::unexpected(std::move(listed.error()));
      continue;
    }
    if (page->changes.empty() && page->has_more && page->cursor == cursor) {
      return std::unexpected(server_stalls("il server non fa avanzare le modifiche"));
    }
    if (auto applied = db::apply_change_page(db_, page->changes, page->cursor); !applied) {
      return std::unexpected(IntakeError(std::move(applied.error())));
    }
    outcome.changes = outcome.changes + page->changes.size();
    listings_in_a_row = 0;
    cursor = std::move(page->cursor);
    if (!page->has_more) return outcome;
  }
}

}  // namespace engine
