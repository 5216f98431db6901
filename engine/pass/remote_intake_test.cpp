/*
 * Runs pull_remote_changes against a fake server and checks what it leaves in the store: the rows
 * of the remote table and the cursor of the change feed. Tests either build a tree in the
 * fixture's model or script single pages, and faults are set on a numbered call of one operation.
 * Without a cursor, or once it expires, the intake lists the tree and then asks the feed from the
 * listing's cursor. The last group of tests covers servers that answer without advancing, where
 * the intake has to end with a Protocol error instead of looping.
 */
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/meta_keys.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"

namespace engine {
namespace {
namespace pass_remote_intake_test {

using protocol::Change;
using protocol::ChangesPage;
using protocol::ClientError;
using protocol::Entry;
using protocol::NodeId;
using protocol::TreePage;
using test_support::ApiOp;
using test_support::Content;
using test_support::EngineFixture;
using test_support::Fault;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing_support::IsOk;
using Code = protocol::ErrorCode;

const http::Space kPersonal = http::Space::personal();

ClientError api(Code code) { return ClientError::api(test_support::api_error(code)); }

// Each entry has revision "1" and the kind is left at its default, so these tests tell rows apart
// by id and parent alone.
Entry entry(std::string id, std::string parent, std::string name) {
  Entry e;
  e.id = NodeId(std::move(id));
  e.parent_id = NodeId(std::move(parent));
  e.name = std::move(name);
  e.revision = protocol::Revision("1");
  return e;
}

// Braced initialisers run left to right, so e.id is copied before e is moved from; with the
// members in another order the id could be read from an emptied entry.
Change upsert(Entry e) { return Change{protocol::ChangeKind::Upsert, e.id, std::move(e)}; }

// The remote table and the cursor, to compare before and after an intake.
struct Stored {
  db::RemoteRows rows;
  std::optional<std::string> cursor;

  // Compares rows and cursor together: a cursor that moved without its rows, or rows without their
  // cursor, makes a before/after check fail.
  friend bool operator==(const Stored&, const Stored&) = default;
};

class Intake : public testing::Test {
 protected:
  // Pages of two make even a tree of three items need a second tree page, so paging is exercised
  // without a large model.
  explicit Intake(std::size_t tree_page_size = 2) : f(options(tree_page_size)) {
    f.open_or_fail();
    // The client resolves the root before its first listing, as the pass's account check does.
    (void)f.api().account();
  }

  // Static because the constructor calls it while f is still being built; a test that needs its
  // own fixture uses it too.
  static EngineFixture::Options options(std::size_t tree_page_size) {
    EngineFixture::Options o;
    o.model.tree_page_size = tree_page_size;
    return o;
  }

  Stored stored() {
    return Stored{value_or_fail(db::load_remote(f.db())),
                  value_or_fail(f.db().get_meta(db::meta_key::kCursor))};
  }
  // Keeps the order in which load_remote yields its rows. Comparing with model_ids() therefore
  // also relies on that order being the order of the id text.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& [id, row] : value_or_fail(db::load_remote(f.db()))) out.push_back(id.text());
    return out;
  }
  std::vector<std::string> model_ids() {
    std::vector<std::string> out;
    for (const Entry& e : f.model().entries(kPersonal)) out.push_back(e.id.text());
    // Sorted by text to line up with ids(), whatever order the model lists its entries in.
    std::sort(out.begin(), out.end());
    return out;
  }
  Entry put_folder(const NodeId& parent, std::string name) {
    auto made = f.model().put_folder(kPersonal, parent, std::move(name));
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  Entry put_file(const NodeId& parent, std::string name) {
    auto made = f.model().put_file(kPersonal, parent, std::move(name), Content::text("x"));
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  IntakeResult<IntakeOutcome> pull() { return f.engine().pull_remote_changes(); }
  // Gives each recorded request as operation and token, "-" when it carried none, so one list
  // checks both the order of calls and which page or cursor each asked for.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& call : f.api().hooks().calls()) {
      // The constructor's own account request is recorded as well and says nothing about the
      // intake.
      if (call.op == ApiOp::Account) continue;
      out.push_back(std::string(test_support::op_name(call.op)) + " " + call.text.value_or("-"));
    }
    return out;
  }

  EngineFixture f;
};

// The text is searched for inside the message, so a test passes just the word that tells the
// stalls apart: "elenco" for the listing, "modifiche" for a change page, "cursore" for repeated
// expiry.
MATCHER_P(IsStalledServer, text, "a Protocol failure saying the server does not advance") {
  if (arg.has_value()) return false;
  const auto* error = arg.error().template get_if<ClientError>();
  return error != nullptr && error->kind() == ClientError::Kind::Protocol &&
         error->text().find(text) != std::string::npos;
}

TEST_F(Intake, WithoutACursorTheWholeTreeIsListedThenTheFeedAsked) {
  const Entry docs = put_folder(NodeId("0"), "Docs");
  put_file(docs.id, "a.txt");
  put_file(NodeId("0"), "b.txt");

  const auto outcome = pull();
  ASSERT_TRUE(outcome.has_value());
  // Items that arrive by listing are not counted as changes: the first number covers the feed
  // alone, which had nothing to add.
  EXPECT_EQ(*outcome, (IntakeOutcome{0, true}));
  EXPECT_EQ(ids(), model_ids());
  const auto cursor = stored().cursor;
  ASSERT_TRUE(cursor.has_value());
  const auto changes = f.api().hooks().calls_of(ApiOp::ChangesPage);
  ASSERT_EQ(changes.size(), 1u);
  // The feed is asked from the listing's cursor, and its empty answer leaves that cursor in the
  // store, so the two are equal.
  EXPECT_EQ(changes[0].text, cursor);
  EXPECT_EQ(changes[0].limit, std::optional<std::uint32_t>(500));
  EXPECT_EQ(changes[0].wait, std::optional<std::uint32_t>(0));
  EXPECT_GE(f.api().hooks().count_of(ApiOp::TreePage), 2u);  // several pages of two

  // The next intake goes on from the stored cursor and counts the feed's changes.
  put_file(docs.id, "c.txt");
  const auto next = pull();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, (IntakeOutcome{1, false}));
  EXPECT_EQ(ids(), model_ids());
}

TEST_F(Intake, TheLastTreePagesCursorIsStored) {
  f.api().hooks().script_tree_page(TreePage{{entry("0", "0", "")}, "p2", "c1"});
  f.api().hooks().script_tree_page(TreePage{{entry("5", "0", "a")}, "p3", "c2"});
  // No next token ends the listing. Each page carries a cursor of its own, and only c3, from this
  // last page, may start the feed; the call list shows it, because by the end the store already
  // holds c4.
  f.api().hooks().script_tree_page(TreePage{{entry("6", "5", "b")}, std::nullopt, "c3"});
  f.api().hooks().script_changes_page(ChangesPage{{}, "c4", false});
  ASSERT_TRUE(pull().has_value());
  EXPECT_THAT(ids(), ElementsAre("0", "5", "6"));
  EXPECT_THAT(calls(),
              ElementsAre("tree_page -", "tree_page p2", "tree_page p3", "changes_page c3"));
  EXPECT_EQ(stored().cursor, std::optional<std::string>("c4"));
}

TEST_F(Intake, ChangePagesApplyInOrderUntilNoMore) {
  // A stored cursor makes the intake go straight to the feed, so no tree page has to be scripted.
  ASSERT_THAT(f.db().set_meta(db::meta_key::kCursor, "c0"), IsOk());
  auto& hooks = f.api().hooks();
  hooks.script_changes_page(ChangesPage{{}, "c1", true});  // nothing yet, more to come
  hooks.script_changes_page(ChangesPage{
      {upsert(entry("5", "0", "d")), upsert(entry("6", "5", "f")), upsert(entry("7", "6", "g"))},
      "c2",
      true});
  // A change without entry only moves the cursor; a delete takes the whole subtree.
  hooks.script_changes_page(
      ChangesPage{{Change{protocol::ChangeKind::Upsert, NodeId("8"), std::nullopt},
                   Change{protocol::ChangeKind::Delete, NodeId("6"), std::nullopt}},
                  "c3",
                  false});
  const auto outcome = pull();
  ASSERT_TRUE(outcome.has_value());
  // Changes are counted as received, whether or not they alter a row: 0 + 3 + 2 = 5. Node 8 gets
  // no row, and deleting 6 also takes its child 7, which leaves 5.
  EXPECT_EQ(*outcome, (IntakeOutcome{5, false}));
  EXPECT_THAT(ids(), ElementsAre("5"));
  EXPECT_EQ(stored().cursor, std::optional<std::string>("c3"));
  EXPECT_THAT(calls(), ElementsAre("changes_page c0", "changes_page c1", "changes_page c2"));
}

TEST_F(Intake, AnExpiredCursorMidFeedListsAgainAndGoesOn) {
  put_folder(NodeId("0"), "Docs");
  ASSERT_TRUE(pull().has_value());
  const std::string first_cursor = *stored().cursor;
  auto& hooks = f.api().hooks();
  hooks.script_changes_page(ChangesPage{{upsert(entry("5", "0", "gone"))}, "c-mid", true});
  // Calls are counted from the start of the test: the first pull made call 1, the scripted page
  // answers call 2, and call 3, asked with "c-mid", meets the expiry. Call 4 follows the new
  // listing.
  hooks.add_fault(Fault{ApiOp::ChangesPage, api(Code::CursorExpired), 3});
  put_file(NodeId("0"), "new.txt");

  const auto outcome = pull();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->full_listing);
  EXPECT_EQ(outcome->changes, 1u);  // the page applied before the expiry
  // The listing replaced the table: the scripted node "5" is gone, the new file is in.
  EXPECT_EQ(ids(), model_ids());
  const auto asked = hooks.calls_of(ApiOp::ChangesPage);
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1].text, std::optional(first_cursor));
  EXPECT_EQ(asked[2].text, std::optional<std::string>("c-mid"));
  EXPECT_EQ(asked[3].text, stored().cursor);
}

TEST_F(Intake, AnExpiryRightAfterAFreshListingIsListedAgain) {
  put_folder(NodeId("0"), "Docs");
  // The expiry hits the very first feed call, straight after the listing. One such expiry is
  // tolerated: the tree is listed again and call 2 succeeds.
  f.api().hooks().add_fault(Fault{ApiOp::ChangesPage, api(Code::CursorExpired), 1});
  const auto outcome = pull();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, (IntakeOutcome{0, true}));
  EXPECT_EQ(f.api().hooks().count_of(ApiOp::ChangesPage), 2u);
  EXPECT_EQ(ids(), model_ids());
}

TEST_F(Intake, AFailedListingLeavesTableAndCursorAsTheyWere) {
  put_folder(NodeId("0"), "Docs");
  ASSERT_TRUE(pull().has_value());
  put_folder(NodeId("0"), "More");
  // With three folders the new listing needs at least two pages of two, so the fault on its second
  // page is certain to be reached.
  put_folder(NodeId("0"), "Most");
  const Stored before = stored();
  auto& hooks = f.api().hooks();
  // Call 1 belonged to the first pull, so the second pull's opening request expires and forces a
  // listing. That listing's first page succeeds and its second fails, hence the count so far plus
  // 2.
  hooks.add_fault(Fault{ApiOp::ChangesPage, api(Code::CursorExpired), 2});
  hooks.add_fault(
      Fault{ApiOp::TreePage, ClientError::network("rete"), hooks.count_of(ApiOp::TreePage) + 2});
  const auto outcome = pull();
  ASSERT_FALSE(outcome.has_value());
  const auto* error = outcome.error().get_if<ClientError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind(), ClientError::Kind::Network);
  // The page that did arrive must leave no trace: a table holding half a listing would make the
  // missing nodes look deleted on the server.
  EXPECT_EQ(stored(), before);
}

TEST_F(Intake, AFailedChangePageKeepsThePagesBeforeIt) {
  ASSERT_THAT(f.db().set_meta(db::meta_key::kCursor, "c0"), IsOk());
  auto& hooks = f.api().hooks();
  hooks.script_changes_page(ChangesPage{{upsert(entry("5", "0", "d"))}, "c1", true});
  // An API error other than an expired cursor is returned as it is, without a new listing.
  hooks.add_fault(Fault{ApiOp::ChangesPage, api(Code::Internal), 2});
  const auto outcome = pull();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(*outcome.error().get_if<ClientError>(), testing_support::IsApiError(Code::Internal));
  EXPECT_THAT(ids(), ElementsAre("5"));
  // Rows and cursor advance page by page, so the next intake resumes at c1 and does not fetch node
  // 5 again.
  EXPECT_EQ(stored().cursor, std::optional<std::string>("c1"));
}

TEST_F(Intake, AStoreErrorOnAPageKeepsTheCursorBeforeIt) {
  ASSERT_THAT(f.db().set_meta(db::meta_key::kCursor, "c0"), IsOk());
  // A store that refuses every remote row.
  ASSERT_THAT(f.db().connection().execute_batch(
                  "CREATE TRIGGER refuse BEFORE INSERT ON remote BEGIN SELECT RAISE(ABORT, 'no'); "
                  "END"),
              IsOk());
  f.api().hooks().script_changes_page(ChangesPage{{upsert(entry("5", "0", "d"))}, "c1", false});
  const Stored before = stored();
  const auto outcome = pull();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().get_if<db::DbError>(), nullptr);
  // Had the cursor moved to c1 although the row was refused, the feed would not offer that change
  // again and node 5 would stay missing.
  EXPECT_EQ(stored(), before);
}

// --- Servers that never let the intake advance -------------------------------------------------

TEST_F(Intake, AListingThatRepeatsAPageTokenEnds) {
  ASSERT_THAT(f.db().set_meta(db::meta_key::kCursor, "keep"), IsOk());
  // The expiry sends an intake that has a cursor into a listing, so the test can also see that
  // "keep" survives the failure.
  f.api().hooks().add_fault(Fault{ApiOp::ChangesPage, api(Code::CursorExpired), 1});
  f.api().hooks().script_tree_page(TreePage{{entry("5", "0", "a")}, "p2", "c1"});
  f.api().hooks().script_tree_page(TreePage{{entry("6", "0", "b")}, "p3", "c2"});
  // The tokens go p2, p3, p2. The repeat is not of the token just used, so comparing with the
  // previous one alone would miss the loop; the third page is where it shows.
  f.api().hooks().script_tree_page(TreePage{{entry("7", "0", "c")}, "p2", "c3"});
  const Stored before = stored();
  EXPECT_THAT(pull(), IsStalledServer("elenco"));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(f.api().hooks().count_of(ApiOp::TreePage), 3u);
}

TEST_F(Intake, AChangePageAnsweringItsOwnCursorWithNothingEnds) {
  ASSERT_THAT(f.db().set_meta(db::meta_key::kCursor, "c0"), IsOk());
  f.api().hooks().script_changes_page(ChangesPage{{}, "c1", true});
  // The first empty page moved the cursor from c0 to c1 and counts as progress. This one answers
  // c1 with c1, no changes and more to come, so asking again could go on for ever.
  f.api().hooks().script_changes_page(ChangesPage{{}, "c1", true});
  EXPECT_THAT(pull(), IsStalledServer("modifiche"));
  EXPECT_EQ(stored().cursor, std::optional<std::string>("c1"));  // the page that advanced stays
  EXPECT_EQ(f.api().hooks().count_of(ApiOp::ChangesPage), 2u);
}

TEST_F(Intake, ACursorThatExpiresAfterEveryListingEnds) {
  for (const bool start_with_cursor : {false, true}) {
    SCOPED_TRACE(start_with_cursor ? "with a cursor" : "without a cursor");
    // A fresh fixture for each round, since the store and the call counts of the round before
    // would spoil the numbers below.
    EngineFixture g(options(2));
    g.open_or_fail();
    (void)g.api().account();
    if (start_with_cursor) {
      ASSERT_THAT(g.db().set_meta(db::meta_key::kCursor, "old"), IsOk());
    }
    g.api().hooks().add_fault(Fault{ApiOp::ChangesPage, api(Code::CursorExpired), 1, 10});
    const auto outcome = g.engine().pull_remote_changes();
    EXPECT_THAT(outcome, IsStalledServer("cursore"));
    // Two listings in a row, each answered by an expiry; never a third.
    EXPECT_EQ(g.api().hooks().count_of(ApiOp::ChangesPage), start_with_cursor ? 3u : 2u);
  }
}

}  // namespace pass_remote_intake_test
}  // namespace
}  // namespace engine
