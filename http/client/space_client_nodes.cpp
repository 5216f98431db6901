// The operations that read and change a space's node tree: listings, the change feed, new
// folders, moves, deletions into the trash, the trash listing and the restore from it.
#include <algorithm>
#include <string>
#include <vector>

#include "http/client/entry_completion.h"
#include "http/client/space_client.h"
#include "http/client/space_client_detail.h"
#include "http/core/answers.h"
#include "protocol/upload_bodies.h"

namespace http {

using protocol::ClientError;
using space_detail::decoded;
using space_detail::failed;
using space_detail::quoted;

namespace {

// The most changes asked for in one request. changes_page clamps to 1..1000, so a limit of 5000
// goes out as 1000 and 0 as 1.
constexpr std::uint32_t kMaxChangesLimit = 1000;

}  // namespace

// Last step of create_folder and move_node. It takes the answer by value because
// complete_entry_value fills in members in place before the decoder sees them. Both callers have
// passed guard_space before sending, since their bodies need the root id too.
ApiResult<protocol::Entry> SpaceClient::read_entry_response(nlohmann::json value) {
  auto root = guard_space();
  if (!root) return failed<protocol::Entry>(std::move(root.error()));
  complete_entry_value(value, *root);
  return decoded(protocol::Entry::from_value(std::move(value)));
}

ApiResult<protocol::TreePage> SpaceClient::tree_page(const std::optional<std::string>& page_token) {
  auto root = guard_space();
  if (!root) return failed<protocol::TreePage>(std::move(root.error()));
  QueryPairs query;
  if (page_token) query.emplace_back("page_token", *page_token);
  auto value = send_reading_json(RequestKind::get(), space_path({"tree"}), query);
  if (!value) return failed<protocol::TreePage>(std::move(value.error()));
  // Completion comes before decoding, so that the decoder sees the filled-in members. The last
  // argument is true only when no page token was given: a first page that lacks the root gains
  // one, and a later page must not gain a second.
  complete_tree_entries(*value, *root, !page_token.has_value());
  return decoded(protocol::TreePage::from_value(std::move(*value)));
}

ApiResult<protocol::ChangesPage> SpaceClient::changes_page(const std::string& cursor,
                                                           std::uint32_t limit,
                                                           std::uint32_t wait) {
  auto root = guard_space();
  if (!root) return failed<protocol::ChangesPage>(std::move(root.error()));
  // Only limit is bounded here; cursor and wait go out as the caller gave them.
  const QueryPairs query = {
      {"cursor", cursor},
      {"limit", std::to_string(std::clamp<std::uint32_t>(limit, 1, kMaxChangesLimit))},
      {"wait", std::to_string(wait)}};
  auto value = send_reading_json(RequestKind::get(), space_path({"changes"}), query);
  if (!value) return failed<protocol::ChangesPage>(std::move(value.error()));
  // Answers of another shape are passed over here without an error, which leaves from_value to
  // accept or refuse them.
  if (value->is_object()) {
    const auto changes = value->find("changes");
    if (changes != value->end() && changes->is_array()) {
      // The iterator is const but the elements are not, so each entry is completed inside value
      // itself and the decoder below reads the result.
      for (nlohmann::json& change : *changes) {
        if (!change.is_object()) continue;
        const auto entry = change.find("entry");
        // A deletion can carry a null entry. It has nothing to complete and stays as it came.
        if (entry != change.end() && entry->is_object()) complete_entry_value(*entry, *root);
      }
    }
  }
  return decoded(protocol::ChangesPage::from_value(std::move(*value)));
}

ApiResult<protocol::Entry> SpaceClient::create_folder(const FolderRequest& request,
                                                      const std::string& idempotency_key) {
  auto root = guard_space();
  if (!root) return failed<protocol::Entry>(std::move(root.error()));
  // parent_id_json needs the root to choose the form of the parent. In a space rooted at "0",
  // parent "0" is sent as null; in one rooted at "7", parent "7" is sent as "7".
  const nlohmann::json body = {{"name", request.name},
                               {"parent_id", protocol::parent_id_json(request.parent_id, *root)}};
  auto value = send_reading_json(RequestKind::post_json(body), space_path({"folders"}), {},
                                 {{"Idempotency-Key", idempotency_key}});
  if (!value) return failed<protocol::Entry>(std::move(value.error()));
  return read_entry_response(std::move(*value));
}

ApiResult<protocol::Entry> SpaceClient::move_node(const MoveRequest& request,
                                                  const std::string& idempotency_key) {
  auto root = guard_space();
  if (!root) return failed<protocol::Entry>(std::move(root.error()));
  const nlohmann::json body = {
      {"new_name", request.new_name},
      {"new_parent_id", protocol::parent_id_json(request.new_parent_id, *root)}};
  // If-Match names the revision the caller last saw, in quotes: r1 is sent as "r1" with the quotes
  // included. A stale one comes back as the server's Conflict, and the move is not made.
  auto value = send_reading_json(
      RequestKind::patch_json(body), space_path({"nodes", request.node_id.text()}), {},
      {{"If-Match", quoted(request.if_match.text())}, {"Idempotency-Key", idempotency_key}});
  if (!value) return failed<protocol::Entry>(std::move(value.error()));
  return read_entry_response(std::move(*value));
}

// No guard_space here: the request names no parent and the answer holds no entry to complete, so
// the deletion goes out without a root lookup before it.
ApiResult<void> SpaceClient::trash_node(const TrashRequest& request,
                                        const std::string& idempotency_key) {
  HeaderPairs headers = {{"If-Match", quoted(request.if_match.text())},
                         {"Idempotency-Key", idempotency_key}};
  if (request.operation_id) headers.emplace_back("X-Operation-Id", *request.operation_id);
  return send_without_answer(RequestKind::delete_(), space_path({"nodes", request.node_id.text()}),
                             {{"recursive", request.recursive ? "true" : "false"}}, headers);
}

ApiResult<protocol::TrashPage> SpaceClient::trash_page(std::uint32_t limit,
                                                       const std::optional<std::string>& cursor) {
  // Only a lower bound, unlike changes_page: 0 becomes 1, while 5000 is sent as 5000.
  QueryPairs query = {{"limit", std::to_string(std::max<std::uint32_t>(limit, 1))}};
  if (cursor) query.emplace_back("cursor", *cursor);
  auto value = send_reading_json(RequestKind::get(), space_path({"trash"}), query);
  if (!value) return failed<protocol::TrashPage>(std::move(value.error()));
  return decoded(protocol::TrashPage::from_value(std::move(*value)));
}

ApiResult<std::vector<protocol::TrashRestoreResult>> SpaceClient::restore_from_trash(
    std::span<const std::string> ids, const std::string& idempotency_key) {
  using Results = std::vector<protocol::TrashRestoreResult>;
  // Resolved before sending, like every other write: resolving it only after the server has
  // restored would report a failure for a restore that happened.
  auto root = guard_space();
  if (!root) return failed<Results>(std::move(root.error()));
  auto value = send_reading_json(RequestKind::post_json(protocol::trash_restore_body(ids)),
                                 space_path({"trash", "restore"}), {},
                                 {{"Idempotency-Key", idempotency_key}});
  if (!value) return failed<Results>(std::move(value.error()));
  // An answer that is not an object takes end() directly, so it meets the same error below as an
  // object without "results".
  const auto results = value->is_object() ? value->find("results") : value->end();
  if (results == value->end()) {
    return failed<Results>(ClientError::protocol("risposta senza results"));
  }
  // Anything but an array skips completion and still goes to list_from_value, whose refusal
  // becomes a "json: " error.
  if (results->is_array()) {
    for (nlohmann::json& result : *results) {
      if (!result.is_object()) continue;
      const auto entry = result.find("entry");
      if (entry != result.end() && entry->is_object()) complete_entry_value(*entry, *root);
    }
  }
  // Only the "results" member is moved out and decoded; other members of the answer are ignored.
  return decoded(protocol::TrashRestoreResult::list_from_value(std::move(*results)));
}

}  // namespace http
