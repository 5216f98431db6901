// The node operations of the real client against the loopback archive server: what goes on the
// wire (paths, queries, headers, bodies) and how the answers are read.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/space_client.h"
#include "testing/expected_matchers.h"
#include "testing/harness/signed_in_account.h"

namespace http {
namespace {
namespace client_space_client_nodes_test {

using protocol::ClientError;
using protocol::ErrorCode;
using protocol::NodeId;
using protocol::Revision;
using test_support::CapturedRequest;
using test_support::Content;
using test_support::rooted_at;
using test_support::ScriptedAnswer;
using test_support::SignedInAccount;
using test_support::sparse_server;
using test_support::without_root_listed;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using testing_support::IsApiError;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

// Builds an answer with a chosen status and body; the remaining fields of ScriptedAnswer keep
// their defaults.
ScriptedAnswer scripted(int status, std::string body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// The query of a request as it was sent, without its "?".
std::string query_of(const CapturedRequest& request) {
  // A target without "?" gives an empty string, which is how the first tree page is checked to
  // carry no query.
  const auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

TEST(ChangesPage, TheLimitIsClampedAndTheWaitSentAsGiven) {
  // One request: the limit and wait passed in, and the whole query expected on the wire.
  struct Case {
    std::uint32_t limit;
    std::uint32_t wait;
    const char* query;
  };
  // The limits fall below, above and inside 1..1000. The cursor "c 1" has a space, which must be
  // sent as %20, giving c%201. The wait of 0 stays 0, so it is not raised the way the limit is.
  const std::vector<Case> cases = {{0, 0, "cursor=c%201&limit=1&wait=0"},
                                   {5000, 3, "cursor=c%201&limit=1000&wait=3"},
                                   {250, 0, "cursor=c%201&limit=250&wait=0"}};
  SignedInAccount account;
  const auto client = account.personal_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    account.server->script("GET changes", 0,
                           scripted(200, R"({"changes": [], "cursor": "c2", "has_more": false})"));
    EXPECT_THAT(client->changes_page("c 1", c.limit, c.wait), IsOk());
    // Comparing the whole query also pins the order of the pairs: cursor, limit, wait.
    EXPECT_EQ(query_of(account.last_request("GET changes")), c.query);
  }
}

TEST(ChangesPage, EntriesAreCompletedAndChangesWithoutOneLeftAlone) {
  // The root is "7", so a parent filled in from the root can be told from a fixed "0".
  SignedInAccount account({}, rooted_at("7"));
  const auto client = account.personal_client();
  // The folder's entry has no parent_id and claims a size of 4; the deletion has a null entry. The
  // first must be completed and the second must pass through without one.
  account.server->script("GET changes", 0, scripted(200, R"({"changes": [
      {"kind": "upsert", "node_id": "5", "entry": {"id": "5", "name": "Docs", "kind": "folder",
       "revision": "r1", "size": 4}},
      {"kind": "delete", "node_id": "6", "entry": null}], "cursor": "c2", "has_more": true})"));
  const auto page = client->changes_page("c1", 100, 0);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->changes.size(), 2u);
  ASSERT_TRUE(page->changes[0].entry.has_value());
  // The missing parent became the root id, and the size of 4 sent for a folder became 0.
  EXPECT_EQ(page->changes[0].entry->parent_id, NodeId("7"));
  EXPECT_EQ(page->changes[0].entry->size, 0u);
  EXPECT_FALSE(page->changes[1].entry.has_value());
  EXPECT_TRUE(page->has_more);
}

TEST(TreePage, AFirstPageWithoutTheRootGainsTheMadeUpRootAndALaterPageDoesNot) {
  // The server leaves the root out of its listing, so a root in the first page can only come from
  // the client.
  SignedInAccount account(without_root_listed(), rooted_at("7", 2));
  // Three files are enough here for the first page to end with a next page token, which the second
  // half of the test needs.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    ASSERT_THAT(account.model.put_file(Space::personal(), NodeId("7"), name, Content::text(name)),
                IsOk());
  }
  const auto client = account.personal_client();
  const auto first = client->tree_page(std::nullopt);
  ASSERT_THAT(first, IsOk());
  ASSERT_FALSE(first->entries.empty());
  // The root is put in front of the listed entries. It has no parent, path "/" and revision r0.
  const protocol::Entry& root = first->entries.front();
  EXPECT_EQ(root.id, NodeId("7"));
  EXPECT_FALSE(root.parent_id.has_value());
  EXPECT_EQ(root.path, "/");
  EXPECT_EQ(root.revision, Revision("r0"));
  EXPECT_EQ(root.kind, protocol::NodeKind::Folder);
  ASSERT_TRUE(first->next_page_token.has_value());
  EXPECT_EQ(query_of(account.last_request("GET tree")), "");

  // The token from the first answer is passed back unchanged; having one is what marks this as a
  // later page.
  const auto later = client->tree_page(first->next_page_token);
  ASSERT_THAT(later, IsOk());
  for (const auto& entry : later->entries) {
    // No second root appears, and the entries still hang under "7".
    EXPECT_NE(entry.id, NodeId("7"));
    EXPECT_EQ(entry.parent_id, NodeId("7"));
  }
  // Without this check the loop above would pass on an empty page.
  EXPECT_FALSE(later->entries.empty());
  // Only the name of the parameter is compared, because the token's text is the server's own.
  EXPECT_THAT(query_of(account.last_request("GET tree")), StartsWith("page_token="));
}

TEST(TreePage, AnAnswerThatDoesNotDecodeIsAJsonError) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // An id that is a number instead of a string, with the other members absent, is valid JSON but
  // not a valid entry.
  account.server->script("GET tree", 0, scripted(200, R"({"entries": [{"id": 5}]})"));
  EXPECT_THAT(client->tree_page(std::nullopt), testing_support::IsErrorThat(testing::Property(
                                                   &ClientError::detail, StartsWith("json: "))));
}

TEST(CreateFolder, TheParentIsNullOnlyForTheRootOfASpaceRootedAtZero) {
  // One folder creation: the root of the space, whether the client is for a share, and the exact
  // body expected.
  struct Case {
    const char* name;
    std::string root;
    bool share;
    const char* body;
  };
  // In both cases the folder is made directly under the space's root. With root "0" the parent
  // goes out as null, with root "7" as the string "7", so being the root is not enough to make it
  // null.
  const std::vector<Case> cases = {
      {"the root of a share", "0", true, R"({"name":"Nuova","parent_id":null})"},
      {"the root of a personal space rooted at 7", "7", false,
       R"({"name":"Nuova","parent_id":"7"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account({}, rooted_at(c.root));
    account.model.add_share("42", "Contratti", true);
    const auto personal = account.personal_client();
    // The share's client is derived from the personal one and differs in its path prefix, which
    // the target check at the end of the loop confirms.
    const SyncApiHandle client = c.share ? personal->for_shared("42") : personal;
    const auto made = client->create_folder({NodeId(c.root), "Nuova"}, "key-1");
    ASSERT_THAT(made, IsOk());
    EXPECT_EQ(made->name, "Nuova");
    // Although null was sent for the share, the entry that comes back has the root "0" as its
    // parent.
    EXPECT_EQ(made->parent_id, NodeId(c.root));
    const auto sent = account.last_request("POST folders");
    // A byte comparison works because nlohmann::json keeps object members sorted by name, so
    // "name" comes before "parent_id".
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Idempotency-Key"), "key-1");
    EXPECT_EQ(sent.target, c.share ? "/api/sync/v1/shared/42/folders" : "/api/sync/v1/folders");
  }
}

TEST(MoveNode, SendsTheQuotedRevisionTheKeyAndTheSortedBody) {
  SignedInAccount account;
  auto folder = account.model.put_folder(Space::personal(), NodeId("0"), "Docs");
  auto file = account.model.put_file(Space::personal(), NodeId("0"), "a.txt", Content::text("x"));
  ASSERT_THAT(folder, IsOk());
  ASSERT_THAT(file, IsOk());
  const auto client = account.personal_client();
  // The fields are the node, its revision, the new parent and the new name. The answer is kept
  // because the move back to the root sends the revision found in it.
  const auto moved = client->move_node({file->id, file->revision, folder->id, "b.txt"}, "key-move");
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->parent_id, folder->id);
  EXPECT_EQ(moved->name, "b.txt");
  const auto sent = account.last_request("PATCH nodes/{id}");
  // The revision is sent inside double quotes, as the header's syntax for entity tags requires.
  EXPECT_EQ(sent.header("If-Match"), "\"" + file->revision.text() + "\"");
  EXPECT_EQ(sent.header("Idempotency-Key"), "key-move");
  EXPECT_EQ(sent.body, R"({"new_name":"b.txt","new_parent_id":")" + folder->id.text() + R"("})");

  // Back to the root of a space rooted at "0": the parent goes out as null.
  ASSERT_THAT(client->move_node({file->id, moved->revision, NodeId("0"), "c.txt"}, "key-back"),
              IsOk());
  EXPECT_EQ(account.last_request("PATCH nodes/{id}").body,
            R"({"new_name":"c.txt","new_parent_id":null})");
}

TEST(MoveNode, AStaleRevisionIsTheServersConflict) {
  SignedInAccount account;
  auto file = account.model.put_file(Space::personal(), NodeId("0"), "a.txt", Content::text("x"));
  ASSERT_THAT(file, IsOk());
  const auto client = account.personal_client();
  // "r-old" is not the file's revision, so the server refuses the move and its own error code
  // reaches the caller.
  EXPECT_THAT(client->move_node({file->id, Revision("r-old"), NodeId("0"), "b.txt"}, "k"),
              IsApiError(ErrorCode::Conflict));
}

TEST(TrashNode, TheRecursiveFlagAndTheOperationIdAsGiven) {
  // One deletion: the flag, the optional operation id, and the query expected.
  struct Case {
    bool recursive;
    std::optional<std::string> operation_id;
    const char* query;
  };
  // The flag is written out in both cases, so false is sent as recursive=false instead of being
  // left out.
  const std::vector<Case> cases = {{false, std::nullopt, "recursive=false"},
                                   {true, "op-9", "recursive=true"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    SignedInAccount account;
    auto file = account.model.put_file(Space::personal(), NodeId("0"), "a.txt", Content::text("x"));
    ASSERT_THAT(file, IsOk());
    const auto client = account.personal_client();
    EXPECT_THAT(client->trash_node({file->id, file->revision, c.operation_id, c.recursive}, "kt"),
                IsOk());
    const auto sent = account.last_request("DELETE nodes/{id}");
    EXPECT_EQ(query_of(sent), c.query);
    EXPECT_EQ(sent.header("If-Match"), "\"" + file->revision.text() + "\"");
    EXPECT_EQ(sent.header("Idempotency-Key"), "kt");
    // Both sides are optionals: with no operation id the header must be absent, not present and
    // empty.
    EXPECT_EQ(sent.header("X-Operation-Id"), c.operation_id);
    // The server's model shows that the file did reach the trash.
    ASSERT_EQ(account.model.trash(Space::personal()).size(), 1u);
    // The deletion needs no root id: nothing but the deletion was sent.
    EXPECT_EQ(account.server->requests().size(), 1u);
  }
}

TEST(TrashPage, TheLimitIsAtLeastOneAndUnboundedAndTheCursorOnlyWhenGiven) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // A limit of 0 is raised to 1, and without a cursor the query has no cursor parameter at all.
  ASSERT_THAT(client->trash_page(0, std::nullopt), IsOk());
  EXPECT_EQ(query_of(account.last_request("GET trash")), "limit=1");
  account.server->script("GET trash", 0, scripted(200, R"({"items": [], "next_cursor": null})"));
  ASSERT_THAT(client->trash_page(5000, "t 2"), IsOk());
  // 5000 is passed on, where changes_page would have cut it to 1000. The space in "t 2" becomes
  // %20.
  EXPECT_EQ(query_of(account.last_request("GET trash")), "limit=5000&cursor=t%202");
}

TEST(RestoreFromTrash, RestoresTheGivenIdsAndCompletesTheirEntries) {
  SignedInAccount account(sparse_server(), rooted_at("7"));
  auto file = account.model.put_file(Space::personal(), NodeId("7"), "a.txt", Content::text("x"));
  ASSERT_THAT(file, IsOk());
  // Trashing directly in the model sends no request through the client under test.
  ASSERT_THAT(account.model.trash_as_other(Space::personal(), file->id), IsOk());
  const auto trashed = account.model.trash(Space::personal());
  ASSERT_EQ(trashed.size(), 1u);
  // A restore names items of the trash, so the id is taken from the trash listing and not from
  // file->id.
  const std::vector<std::string> ids = {trashed[0].item.id};
  const auto client = account.personal_client();

  const auto results = client->restore_from_trash(ids, "kr");
  ASSERT_THAT(results, IsOk());
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].status, protocol::RestoreStatus::Restored);
  ASSERT_TRUE((*results)[0].entry.has_value());
  // The parent is the root "7" once the entry has been completed and decoded.
  EXPECT_EQ((*results)[0].entry->parent_id, NodeId("7"));
  EXPECT_EQ((*results)[0].entry->name, "a.txt");
  // Looked up by route, since the client may first have read the account to learn its root id.
  const auto sent = account.last_request("POST trash/restore");
  EXPECT_EQ(sent.body, R"({"ids":[")" + ids[0] + R"("]})");
  EXPECT_EQ(sent.header("Idempotency-Key"), "kr");
  // The model holds the node again, so the restore happened on the server and not just in the
  // answer.
  EXPECT_TRUE(account.model.entry(Space::personal(), file->id).has_value());
}

TEST(RestoreFromTrash, MalformedAnswers) {
  // One scripted answer and the start of the error text it must give.
  struct Case {
    const char* name;
    const char* body;
    const char* detail;  // none: the result is the empty list
  };
  // A missing "results" has its own message. A "results" of the wrong type, or with an element
  // that lacks members, fails in the decoder and gets the "json: " prefix. An empty array is a
  // valid answer with nothing in it.
  const std::vector<Case> cases = {
      {"an empty object", "{}", "risposta senza results"},
      {"results holding an object", R"({"results": {"id": "t1"}})", "json: "},
      {"an element that does not decode", R"({"results": [{"id": "t1"}]})", "json: "},
      {"results holding an empty array", R"({"results": []})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const auto client = account.personal_client();
    account.server->script("POST trash/restore", 0, scripted(200, c.body));
    const std::vector<std::string> ids = {"t1"};
    const auto results = client->restore_from_trash(ids, "k");
    // The continue keeps the successful case away from the error checks below, which would read an
    // error that is not there.
    if (c.detail == nullptr) {
      EXPECT_THAT(results, IsOkAndHolds(IsEmpty()));
      continue;
    }
    ASSERT_FALSE(results.has_value());
    EXPECT_EQ(results.error().kind(), ClientError::Kind::Protocol);
    // Only the start is compared: what follows "json: " is the decoder's own wording.
    EXPECT_THAT(results.error().detail(), StartsWith(c.detail));
  }
}

TEST(RestoreFromTrash, AWorkspaceNoLongerListedIsRefusedBeforeAnythingIsRestored) {
  SignedInAccount account;
  const Space workspace = account.model.add_workspace({.id = "w1", .name = "P", .root_id = "wr"});
  auto file = account.model.put_file(workspace, NodeId("wr"), "a.txt", Content::text("x"));
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT(account.model.trash_as_other(workspace, file->id), IsOk());
  // The id is read before the workspace is removed, so the request is a valid one apart from the
  // lost access.
  const std::vector<std::string> ids = {account.model.trash(workspace).at(0).item.id};
  // Removing the workspace takes it off the list while its trash stays readable in the model,
  // which the last check relies on.
  account.model.remove_workspace("w1");
  const auto client = account.personal_client()->for_workspace("w1");

  EXPECT_THAT(client->restore_from_trash(ids, "kr"), IsApiError(ErrorCode::WorkspaceAccessRevoked));
  // No restore request reached the server and the item is still in the trash, so the refusal came
  // from the root lookup made before sending.
  EXPECT_EQ(account.server->count("POST trash/restore"), 0u);
  EXPECT_EQ(account.model.trash(workspace).size(), 1u);
}

TEST(NodeWrites, AWorkspaceNoLongerListedStopsThemBeforeSending) {
  SignedInAccount account;
  // Creating the client succeeds even for an unknown workspace; the refusal comes from each
  // operation as it resolves the root.
  const auto client = account.personal_client()->for_workspace("gone");
  EXPECT_THAT(client->tree_page(std::nullopt), IsApiError(ErrorCode::WorkspaceAccessRevoked));
  EXPECT_THAT(client->changes_page("c", 10, 0), IsApiError(ErrorCode::WorkspaceAccessRevoked));
  EXPECT_THAT(client->create_folder({NodeId("x"), "n"}, "k"),
              IsApiError(ErrorCode::WorkspaceAccessRevoked));
  EXPECT_THAT(client->move_node({NodeId("a"), Revision("r1"), NodeId("x"), "n"}, "k"),
              IsApiError(ErrorCode::WorkspaceAccessRevoked));
  // Reading the workspace list is how the client learns that the space is gone. Any other route
  // here would mean that an operation was sent despite the failed lookup.
  for (const auto& request : account.server->requests()) {
    EXPECT_EQ(request.route, "GET workspaces");
  }
}

}  // namespace client_space_client_nodes_test
}  // namespace
}  // namespace http
