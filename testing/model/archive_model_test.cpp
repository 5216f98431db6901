/*
 * Drives the in-memory archive model as a client and a second device would, and compares each
 * answer or error code with the expected one. The fixture owns a clock moved by hand and a model
 * built on it; tests seed trees mostly through the other-device helpers, then call the server
 * operations. Feed cursors, revisions, trash records and idempotency keys carry over from one call
 * to the next, so the order of steps within a test matters. After the body of a fixture test, the
 * model's tree and feed rules are checked as well. The tests outside the fixture cover the
 * error-to-status mapping and file contents, which need no model.
 */
#include "testing/model/archive_model.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/check.h"
#include "platform/encoding/sha256.h"
#include "testing/expected_matchers.h"
#include "testing/manual_clock.h"

namespace test_support {
namespace {
namespace model_archive_model_test {

using testing_support::IsApiError;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

using protocol::CommitTarget;
using protocol::Entry;
using protocol::ErrorCode;
using protocol::NodeId;

const http::Space kPersonal = http::Space::personal();

// Copies the characters without a terminating zero, so the length equals the text's `size()`,
// which the upload tests declare as the content's size.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

class ArchiveModelTest : public ::testing::Test {
 protected:
  // Pages of two entries make even a three-node tree span two pages, so the listing test has to
  // follow a page token. The other options keep their defaults, which the expiry and name-length
  // tests rely on.
  ArchiveModelTest() : model_(clock_, ModelOptions{.tree_page_size = 2}) {}
  // googletest runs this even when an ASSERT has ended the body early, so a broken tree is
  // reported beside the first failure.
  void TearDown() override { EXPECT_EQ(model_.check_invariants(), std::nullopt); }

  // Goes through the other-device helper, so it needs no idempotency key. ASSERT macros work only
  // in functions returning void, hence the CHECK before the result is dereferenced.
  Entry folder(const NodeId& parent, const std::string& name) {
    auto made = model_.put_folder(kPersonal, parent, name);
    CHECK(made.has_value(), "a seeded folder is made");
    return *made;
  }

  // Declared before the model, which keeps a reference to it: members are built in this order and
  // destroyed in reverse, so the clock outlives the model.
  ManualClock clock_;
  ArchiveModel model_;
  // The default personal root id. Shares and the Plesk folder first have the root id "0" too, so
  // this also serves as their root.
  const NodeId root_{"0"};
};

TEST_F(ArchiveModelTest, TreePagesComeFromOneSnapshotAndTheFeedContinuesFromIt) {
  const Entry docs = folder(root_, "Docs");
  folder(docs.id, "Inner");
  auto first = model_.tree_page(kPersonal, std::nullopt);
  ASSERT_THAT(first, IsOk());
  // Changes after the snapshot do not show in its later pages.
  const Entry late = folder(root_, "Late");
  std::vector<Entry> listed = first->entries;
  std::optional<std::string> token = first->next_page_token;
  while (token) {
    auto page = model_.tree_page(kPersonal, token);
    ASSERT_THAT(page, IsOk());
    // The cursor belongs to the snapshot and not to the page, so the feed can be joined from
    // whichever page was read last.
    EXPECT_EQ(page->snapshot_cursor, first->snapshot_cursor);
    listed.insert(listed.end(), page->entries.begin(), page->entries.end());
    token = page->next_page_token;
  }
  std::vector<std::string> paths;
  for (const auto& e : listed) paths.push_back(e.path);
  EXPECT_THAT(paths, ::testing::ElementsAre("/", "/Docs", "/Docs/Inner"));
  // Three nodes at two a page: the root and Docs first, Docs/Inner on the second page.
  EXPECT_EQ(first->entries.size(), 2u);

  // Docs and Inner are already in the snapshot, so only Late follows its cursor. A wait of 0 keeps
  // the call from blocking on a clock that nobody moves.
  auto changes = model_.changes_page(kPersonal, first->snapshot_cursor, 10, 0);
  ASSERT_THAT(changes, IsOk());
  ASSERT_EQ(changes->changes.size(), 1u);
  EXPECT_EQ(changes->changes[0].entry, late);
  // A token that no earlier page gave is refused, and does not start a new listing.
  EXPECT_THAT(model_.tree_page(kPersonal, "L99:0"), IsApiError(ErrorCode::InvalidRequest));
}

TEST_F(ArchiveModelTest, FeedPagesByLimitAndExpiresBeforeItsCompactionPoint) {
  for (int i = 0; i < 5; ++i) folder(root_, "f" + std::to_string(i));
  // "c0" stands before the first change. Five folders make five changes, the root not being one of
  // them, so a limit of 3 ends at c3 and leaves two for the next call.
  auto page = model_.changes_page(kPersonal, "c0", 3, 0);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(page->changes.size(), 3u);
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->cursor, "c3");
  auto rest = model_.changes_page(kPersonal, page->cursor, 3, 0);
  ASSERT_THAT(rest, IsOk());
  EXPECT_EQ(rest->changes.size(), 2u);
  EXPECT_FALSE(rest->has_more);
  EXPECT_EQ(rest->cursor, "c5");

  // The compaction point becomes c5. A cursor before it, c3, has lost changes and expires; c5
  // itself has lost nothing, so it stays valid and gives an empty page.
  model_.compact_changes(kPersonal);
  EXPECT_THAT(model_.changes_page(kPersonal, "c3", 3, 0), IsApiError(ErrorCode::CursorExpired));
  EXPECT_THAT(
      model_.changes_page(kPersonal, "c5", 3, 0),
      IsOkAndHolds(::testing::Field(&protocol::ChangesPage::changes, ::testing::IsEmpty())));
  // Empty, without a number, with a wrong prefix, and past the last change (5): these are invalid
  // requests, kept apart from a real cursor that has expired.
  for (const char* bad : {"", "c", "x1", "c9"}) {
    EXPECT_THAT(model_.changes_page(kPersonal, bad, 3, 0), IsApiError(ErrorCode::InvalidRequest))
        << bad;
  }
}

TEST_F(ArchiveModelTest, UploadSessionRefusals) {
  const std::string content = "abcdef";
  protocol::UploadOpenRequest request;
  request.target = CommitTarget::NewFile{root_, "f.bin"};
  request.name = "f.bin";
  request.sha256 = platform::sha256_hex(content);
  request.size = content.size();

  auto bad_digest = request;
  // A SHA-256 in hex has 64 digits, so this one is refused when the session is opened, before a
  // byte is sent.
  bad_digest.sha256 = "ABC";
  EXPECT_THAT(model_.open_upload(kPersonal, bad_digest, "k0"),
              IsApiError(ErrorCode::InvalidRequest));

  // A digest that is not the content's fails the commit.
  auto wrong = request;
  // "other!" is six bytes long like the content, so the size agrees and only the digest can fail
  // the commit.
  wrong.sha256 = platform::sha256_hex(std::string_view("other!"));
  auto session = model_.open_upload(kPersonal, wrong, "k1");
  ASSERT_THAT(session, IsOk());
  ASSERT_THAT(model_.upload_chunk(session->upload_id, 0, bytes_of(content)), IsOk());
  // All six declared bytes are in, so 6 is the right next offset and the refusal concerns the size
  // alone. The refused chunk leaves the session usable: the commit below still gets as far as
  // comparing digests.
  EXPECT_THAT(model_.upload_chunk(session->upload_id, 6, bytes_of("x")),
              IsApiError(ErrorCode::PayloadTooLarge));
  EXPECT_THAT(model_.commit_upload({*request.target, session->upload_id}, "m1"),
              IsApiError(ErrorCode::HashMismatch));

  // A session expires.
  auto expiring = model_.open_upload(kPersonal, request, "k2");
  ASSERT_THAT(expiring, IsOk());
  EXPECT_THAT(model_.upload_offset(expiring->upload_id), IsOkAndHolds(0u));
  // The fixture keeps the default session life, so this moves the clock by exactly that much; a
  // session is already gone at the end of its life, not just after it.
  clock_.advance(ModelOptions{}.upload_expiry_ms);
  EXPECT_THAT(model_.upload_offset(expiring->upload_id), IsApiError(ErrorCode::UploadNotFound));
  EXPECT_THAT(model_.upload_chunk(expiring->upload_id, 0, bytes_of(content)),
              IsApiError(ErrorCode::UploadNotFound));

  // A repeated open gives the first session.
  auto again = model_.open_upload(kPersonal, request, "k3");
  ASSERT_THAT(again, IsOk());
  // The same key with the same request gives an equal session, upload id included, so a client
  // that lost the first answer does not end up with two.
  EXPECT_THAT(model_.open_upload(kPersonal, request, "k3"), IsOkAndHolds(*again));

  model_.set_quota_total(5);
  EXPECT_THAT(model_.open_upload(kPersonal, request, "k4"), IsApiError(ErrorCode::QuotaExceeded));
  // The session was opened before the limit of 5 was set, so it still takes its six bytes; the
  // quota is looked at again when the commit would store them.
  ASSERT_THAT(model_.upload_chunk(again->upload_id, 0, bytes_of(content)), IsOk());
  EXPECT_THAT(model_.commit_upload({*request.target, again->upload_id}, "m2"),
              IsApiError(ErrorCode::QuotaExceeded));
  model_.set_quota_total(6);
  // Six bytes may fill a quota of 6 exactly. The key "m2" was refused a moment ago and now
  // succeeds, so a refused commit is not replayed from its key, and the session has kept its
  // bytes.
  EXPECT_THAT(model_.commit_upload({*request.target, again->upload_id}, "m2"), IsOk());
}

TEST_F(ArchiveModelTest, DamagedDownloadsStillAnnounceTheWholeContent) {
  const std::string text = "abcdefgh";
  auto file = model_.put_file(kPersonal, root_, "a.txt", Content::text(text));
  ASSERT_THAT(file, IsOk());
  const http::DownloadRequest whole{file->id, file->revision, 0, text.size()};
  // Fetches the whole file and gives the bytes received. The digest and total size are compared
  // here, so they are checked for damaged and sound answers alike.
  const auto get = [&] {
    auto answer = model_.download_content(kPersonal, whole);
    EXPECT_THAT(answer, IsOk());
    if (!answer) return std::string();
    EXPECT_EQ(answer->content.sha256, platform::sha256_hex(text));
    EXPECT_EQ(answer->content.total_size, text.size());
    return std::string(answer->content.data.begin(), answer->content.data.end());
  };
  model_.damage_downloads(ArchiveModel::DownloadDamage::WrongBytes, 2);
  // An answer without bytes is no answer to damage: it leaves the count alone.
  ASSERT_THAT(model_.download_content(kPersonal, {file->id, file->revision, 8, 8}), IsOk());
  // Both of these answers are damaged, which proves that the empty one (offset 8 of 8 bytes) used
  // up none of the count of 2.
  for (int i = 0; i < 2; ++i) {
    const std::string got = get();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_NE(got, text);
  }
  EXPECT_EQ(get(), text);
  model_.damage_downloads(ArchiveModel::DownloadDamage::ShortBody, 1);
  // Four of the eight bytes arrive, and they are the right ones: only the length gives this damage
  // away. The count of 1 is then spent, so the next answer is whole.
  EXPECT_EQ(get(), "abcd");
  EXPECT_EQ(get(), text);
}

TEST_F(ArchiveModelTest, OverwriteNeedsTheCurrentRevisionAndMakesTheNext) {
  auto file = model_.put_file(kPersonal, root_, "a.txt", Content::text("one"));
  ASSERT_THAT(file, IsOk());
  const std::string two = "two";
  protocol::DirectUploadMetadata metadata;
  metadata.target = CommitTarget::Overwrite{file->id, file->revision};
  metadata.name = "a.txt";
  metadata.size = two.size();
  metadata.sha256 = platform::sha256_hex(two);
  auto replaced = model_.direct_upload(kPersonal, metadata, bytes_of(two), "d1");
  ASSERT_THAT(replaced, IsOk());
  // An overwrite keeps the node's id and moves only its revision on.
  EXPECT_EQ(replaced->revision.text(), "r2");
  EXPECT_EQ(replaced->id, file->id);
  // The metadata still names the revision the file had before the first overwrite, which is now
  // stale. The new key makes this a request of its own and not a repeat of "d1".
  EXPECT_THAT(model_.direct_upload(kPersonal, metadata, bytes_of(two), "d2"),
              IsApiError(ErrorCode::Conflict));
  // The body has three bytes but the metadata now says two. The revision is stale here as well, so
  // the answer also shows that the size is compared before the revision.
  metadata.size = 2;
  EXPECT_THAT(model_.direct_upload(kPersonal, metadata, bytes_of(two), "d3"),
              IsApiError(ErrorCode::InvalidRequest));
}

TEST_F(ArchiveModelTest, TreeRulesRefuseBadRequests) {
  const Entry a = folder(root_, "a");
  const Entry b = folder(a.id, "b");
  // The requests run while the array below is being filled, row by row; each row keeps its answer
  // for the loop at the end, and `what` names the row in a failure message.
  struct Case {
    const char* what;
    ModelResult<Entry> result;
    ErrorCode code;
  };
  const auto move = [&](const Entry& node, const NodeId& parent, std::string name) {
    // The key joins the ids of the node and its new parent, so moves of different nodes or to
    // different parents never share one.
    return model_.move_node(kPersonal, {node.id, node.revision, parent, std::move(name)},
                            "m-" + node.id.text() + parent.text());
  };
  // The overlong name has 256 bytes, one more than the default limit of 255. In the "into itself"
  // row, b lies inside a, so the move would close a loop and cut both folders off from the root.
  // The rows are all refusals, so the tree stays the same from one to the next.
  Case cases[] = {
      {"empty name", model_.create_folder(kPersonal, {root_, ""}, "k1"), ErrorCode::InvalidName},
      {"dot dot", model_.create_folder(kPersonal, {root_, ".."}, "k2"), ErrorCode::InvalidName},
      {"slash", model_.create_folder(kPersonal, {root_, "x/y"}, "k3"), ErrorCode::InvalidName},
      {"control", model_.create_folder(kPersonal, {root_, "x\ny"}, "k4"), ErrorCode::InvalidName},
      {"overlong", model_.create_folder(kPersonal, {root_, std::string(256, 'n')}, "k5"),
       ErrorCode::InvalidName},
      {"no parent", model_.create_folder(kPersonal, {NodeId("999"), "x"}, "k6"),
       ErrorCode::ParentNotFound},
      {"into itself", move(a, b.id, "a"), ErrorCode::InvalidRequest},
      {"unknown node", model_.move_node(kPersonal, {NodeId("999"), {}, root_, "x"}, "k7"),
       ErrorCode::NotFound},
      {"root", model_.move_node(kPersonal, {root_, protocol::Revision("r0"), a.id, "x"}, "k8"),
       ErrorCode::Forbidden},
  };
  for (const auto& c : cases) EXPECT_THAT(c.result, IsApiError(c.code)) << c.what;
}

TEST_F(ArchiveModelTest, FoldersNestOnlySoDeep) {
  ManualClock clock;
  // Options are fixed at creation, so the smaller depth needs a model of its own. `root_` fits it
  // too, since its root id is also the default.
  ArchiveModel shallow(clock, ModelOptions{.max_folder_depth = 2});
  auto one = shallow.create_folder(kPersonal, {root_, "1"}, "k1");
  ASSERT_THAT(one, IsOk());
  auto two = shallow.create_folder(kPersonal, {one->id, "2"}, "k2");
  ASSERT_THAT(two, IsOk());
  // Depth counts the folders below the root: "1" and "2" use up the limit of 2, and "3" would be
  // the third level.
  EXPECT_THAT(shallow.create_folder(kPersonal, {two->id, "3"}, "k3"),
              IsApiError(ErrorCode::FolderTooDeep));
  auto other = shallow.create_folder(kPersonal, {root_, "o"}, "k4");
  ASSERT_THAT(other, IsOk());
  // "1" itself would land on level 2, which is allowed, but its child "2" would sink to level 3. A
  // move therefore has to measure the deepest folder it carries along, not just the one named.
  EXPECT_THAT(shallow.move_node(kPersonal, {one->id, one->revision, other->id, "1"}, "k5"),
              IsApiError(ErrorCode::FolderTooDeep));
}

TEST_F(ArchiveModelTest, AnotherDeviceStoresHostileNames) {
  // A path step, a separator, a control character, an overlong name, a reserved Windows device
  // name, and an "e" followed by a combining accent. Each must come back byte for byte, neither
  // cleaned nor composed.
  for (std::string name : {std::string(".."), std::string("a/b"), std::string("ctl\x01"),
                           std::string(300, 'x'), std::string("CON"), std::string("e\xcc\x81")}) {
    auto made = model_.put_file(kPersonal, root_, name, Content::text("x"));
    ASSERT_THAT(made, IsOk()) << name;
    EXPECT_EQ(made->name, name);
  }
  // The helper takes hostile names but still keeps names unique within a folder, and ".." is
  // already stored there.
  EXPECT_THAT(model_.put_file(kPersonal, root_, "..", Content::text("y")),
              IsApiError(ErrorCode::NameConflict));
  // Six files and the root; the refused seventh file left nothing behind.
  EXPECT_EQ(model_.entries(kPersonal).size(), 7u);
}

TEST_F(ArchiveModelTest, RenewedPleskBackupIsANewEmptyFolder) {
  const http::Space plesk = model_.add_plesk_backup();
  ASSERT_THAT(model_.put_file(plesk, root_, "a.txt", Content::text("abc")), IsOk());
  auto before = model_.plesk_backup();
  ASSERT_THAT(before, IsOk());
  ASSERT_TRUE(before->has_value());
  EXPECT_EQ((*before)->size, 3u);

  // The returned space is not needed: the value held since the folder was first added also reaches
  // the renewed one, as the last two checks show.
  model_.renew_plesk_backup();
  auto after = model_.plesk_backup();
  ASSERT_THAT(after, IsOk());
  ASSERT_TRUE(after->has_value());
  EXPECT_NE((*after)->id, (*before)->id);
  EXPECT_NE((*after)->root_id, (*before)->root_id);
  EXPECT_EQ((*after)->files, 0u);
  EXPECT_EQ(model_.entries(plesk).size(), 1u);  // the new root alone
  EXPECT_EQ(model_.entry_at(plesk, "/a.txt"), std::nullopt);
}

TEST_F(ArchiveModelTest, AccessRulesPerSpace) {
  // Left at its defaults, this permits reading but no changes: creating a folder is refused below,
  // while listing the tree works.
  protocol::WorkspacePermissions view_only;
  const http::Space ws =
      model_.add_workspace({.id = "w", .name = "W", .root_id = "500", .permissions = view_only});
  const http::Space share = model_.add_share("12", "S", true);
  EXPECT_THAT(model_.create_folder(ws, {NodeId("500"), "x"}, "k"),
              IsApiError(ErrorCode::WorkspaceRoleForbidden));
  EXPECT_THAT(model_.tree_page(ws, std::nullopt), IsOk());
  EXPECT_THAT(model_.create_folder(share, {NodeId("0"), "x"}, "k"), IsOk());
  model_.remove_share("12");
  EXPECT_THAT(model_.tree_page(share, std::nullopt), IsApiError(ErrorCode::ShareRevoked));
  EXPECT_THAT(model_.shared_folders(), IsOkAndHolds(::testing::IsEmpty()));
  // A workspace that never existed gets the same code as one that was removed.
  EXPECT_THAT(model_.tree_page(http::Space::workspace("nope"), std::nullopt),
              IsApiError(ErrorCode::WorkspaceAccessRevoked));

  model_.set_sync_enabled(false);
  // Switching synchronisation off closes the trees, but the account must go on answering, since
  // its answer carries the flag.
  EXPECT_THAT(model_.tree_page(kPersonal, std::nullopt), IsApiError(ErrorCode::NotEnabled));
  EXPECT_THAT(model_.account(),
              IsOkAndHolds(::testing::Field(&protocol::AccountStatus::sync_enabled, false)));
}

TEST_F(ArchiveModelTest, ARenamedWorkspaceKeepsItsPlaceRootAndTree) {
  const http::Space first = model_.add_workspace({.id = "w1", .name = "Uno", .root_id = "501"});
  model_.add_workspace({.id = "w2", .name = "Due", .root_id = "502"});
  ASSERT_THAT(model_.create_folder(first, {NodeId("501"), "dentro"}, "k"), IsOk());
  // The first workspace is the one renamed, and "Due" sorts before "Primo", so the index checks
  // below would catch a list put in name order or one that moved the renamed entry to the end.
  model_.rename_workspace("w1", "Primo");
  const auto listed = model_.workspaces();
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "w1");
  EXPECT_EQ((*listed)[0].name, "Primo");
  EXPECT_EQ((*listed)[0].root_id, "501");
  EXPECT_EQ((*listed)[1].name, "Due");
  const std::vector<protocol::Entry> tree = model_.entries(first);
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(),
                          [](const protocol::Entry& e) { return e.name == "dentro"; }));
}

TEST_F(ArchiveModelTest, RestoreRelocatesAndRenamesWhereItMust) {
  const Entry a = folder(root_, "a");
  auto file = model_.put_file(kPersonal, a.id, "f.txt", Content::text("f"));
  ASSERT_THAT(file, IsOk());
  // The file goes first so that it gets a trash record of its own and does not vanish inside the
  // record of its folder. With "a" gone too, a restore has to fall back to the root, where the
  // next "f.txt" already holds the name.
  ASSERT_THAT(model_.trash_as_other(kPersonal, file->id), IsOk());
  ASSERT_THAT(model_.trash_as_other(kPersonal, a.id), IsOk());
  ASSERT_THAT(model_.put_file(kPersonal, root_, "f.txt", Content::text("g")), IsOk());
  const auto trash = model_.trash(kPersonal);
  ASSERT_EQ(trash.size(), 2u);
  EXPECT_EQ(trash[0].item.deleted_from, protocol::DeletedFrom::OtherDevice);
  // `trash` lists the oldest record first, so index 0 is the file and index 1 its folder;
  // `trash_page` gives the newest first.
  const std::vector<std::string> ids{trash[0].item.id};
  auto restored = model_.restore_from_trash(kPersonal, ids, "r1");
  ASSERT_THAT(restored, IsOk());
  EXPECT_TRUE((*restored)[0].relocated);
  EXPECT_TRUE((*restored)[0].renamed);
  // The number goes after the whole name, extension included.
  EXPECT_EQ((*restored)[0].entry->path, "/f.txt (1)");
  // A new key makes a new request. The call as a whole succeeds, and the failure is reported on
  // the item, so one missing id need not spoil the others.
  auto again = model_.restore_from_trash(kPersonal, ids, "r2");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)[0].error, protocol::RestoreError::NotInTrash);
  // The first key gives the recorded answer again, although the item has left the trash since.
  EXPECT_THAT(model_.restore_from_trash(kPersonal, ids, "r1"), IsOkAndHolds(*restored));
}

TEST_F(ArchiveModelTest, TrashedDigestsReachIntoTrashedFoldersAndLeaveWithARestore) {
  const Entry a = folder(root_, "a");
  const Entry b = folder(a.id, "b");
  auto deep = model_.put_file(kPersonal, b.id, "deep.txt", Content::text("deep"));
  auto alone = model_.put_file(kPersonal, root_, "alone.txt", Content::text("alone"));
  ASSERT_THAT(deep, IsOk());
  ASSERT_THAT(alone, IsOk());
  ASSERT_THAT(model_.trash_as_other(kPersonal, alone->id), IsOk());
  // Only "a" gets a trash record; the digest of deep.txt has to be found two folders down, inside
  // it.
  ASSERT_THAT(model_.trash_as_other(kPersonal, a.id), IsOk());
  EXPECT_THAT(model_.trashed_digests(kPersonal),
              ::testing::UnorderedElementsAre(*alone->sha256, *deep->sha256));
  // Index 0 is the oldest record, that of alone.txt. Once it is restored, just the digest inside
  // the trashed folder remains.
  const std::vector<std::string> ids{model_.trash(kPersonal)[0].item.id};
  ASSERT_THAT(model_.restore_from_trash(kPersonal, ids, "r1"), IsOk());
  EXPECT_THAT(model_.trashed_digests(kPersonal), ::testing::ElementsAre(*deep->sha256));
}

TEST_F(ArchiveModelTest, ClientNamesAreRefusedAsTheServerRefusesThem) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // Clients may use reserved device names and decomposed letters, but no path steps, slashes of
  // either kind, control characters or DEL. The length limit counts bytes: 255 pass, 256 do not.
  const std::vector<Case> cases = {
      {"a.txt", true},
      {"CON", true},
      {"e\xCC\x81.txt", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"ctl\x01", false},
      {"del\x7f", false},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_.accepts_name(c.name), c.accepted);
    // The predicate and a real request must agree. The accepted names all differ, and so do the
    // keys built from them, so neither a name conflict nor a replayed answer can disturb a row.
    EXPECT_EQ(model_.create_folder(kPersonal, {root_, c.name}, "k-" + c.name).has_value(),
              c.accepted);
  }
}

TEST_F(ArchiveModelTest, TrashPagesNewestFirstWithACursor) {
  for (int i = 0; i < 5; ++i) {
    const Entry made = folder(root_, "d" + std::to_string(i));
    // Each folder is trashed before the next is made, so d4 is the newest record and d0 the
    // oldest.
    ASSERT_THAT(model_.trash_as_other(kPersonal, made.id), IsOk());
  }
  std::vector<std::string> names;
  std::optional<std::string> cursor;
  do {
    auto page = model_.trash_page(kPersonal, 2, cursor);
    ASSERT_THAT(page, IsOk());
    EXPECT_LE(page->items.size(), 2u);
    for (const auto& item : page->items) names.push_back(item.name);
    // The five items come as 2, 2 and 1. The loop relies on this pairing: it stops when no cursor
    // is given, which must happen exactly on the last page.
    EXPECT_EQ(page->has_more, page->next_cursor.has_value());
    cursor = page->next_cursor;
  } while (cursor);
  EXPECT_THAT(names, ::testing::ElementsAre("d4", "d3", "d2", "d1", "d0"));
  EXPECT_THAT(model_.trash_page(kPersonal, 2, "x"), IsApiError(ErrorCode::InvalidRequest));
}

TEST(HttpStatusTest, OneStatusPerCodeAsTheClientReadsThem) {
  // Similar refusals differ here: Conflict, which a stale revision gets, is 412, while a name
  // already taken is 409.
  const std::pair<ErrorCode, std::uint16_t> cases[] = {
      {ErrorCode::InvalidRequest, 400},
      {ErrorCode::InvalidCode, 400},
      {ErrorCode::Unauthenticated, 401},
      {ErrorCode::TokenExpired, 401},
      {ErrorCode::InvalidRefreshToken, 401},
      {ErrorCode::InvalidCredentials, 401},
      {ErrorCode::Forbidden, 403},
      {ErrorCode::WorkspaceAccessRevoked, 403},
      {ErrorCode::NotFound, 404},
      {ErrorCode::ParentNotFound, 404},
      {ErrorCode::UploadNotFound, 404},
      {ErrorCode::NameConflict, 409},
      {ErrorCode::FolderNotEmpty, 409},
      {ErrorCode::OffsetMismatch, 409},
      {ErrorCode::UploadIncomplete, 409},
      {ErrorCode::CursorExpired, 410},
      {ErrorCode::Conflict, 412},
      {ErrorCode::PayloadTooLarge, 413},
      {ErrorCode::InvalidName, 422},
      {ErrorCode::HashMismatch, 422},
      {ErrorCode::FolderTooDeep, 422},
      {ErrorCode::ReadOnly, 423},
      {ErrorCode::ClientTooOld, 426},
      {ErrorCode::RateLimited, 429},
      {ErrorCode::Internal, 500},
      {ErrorCode::Maintenance, 503},
      {ErrorCode::QuotaExceeded, 507},
      {ErrorCode::StorageFull, 507},
  };
  for (const auto& [code, status] : cases) {
    EXPECT_EQ(http_status_for(code), status) << code.wire_name();
  }
  // Every code has a status the client reads as an error.
  for (std::size_t i = 0; i < ErrorCode::kCount; ++i) {
    // The cast relies on the code values running from 0 to `kCount` - 1 without gaps, so a newly
    // added code is tested without a change here.
    const ErrorCode code(static_cast<ErrorCode::Value>(i));
    EXPECT_GE(http_status_for(code), 400) << code.wire_name();
    EXPECT_LT(http_status_for(code), 600) << code.wire_name();
  }
}

// The server's statuses against the client's own reading of a status whose answer names no code
// (protocol::ErrorCode::from_http_status), so the two mappings cannot drift apart: every status
// the server answers a code with is one the client reads as an error of its own, even where a
// proxy or a cut answer loses the body that names the code.
TEST(HttpStatusTest, TheClientReadsEveryStatusTheServerAnswersWith) {
  for (std::size_t i = 0; i < ErrorCode::kCount; ++i) {
    const ErrorCode code(static_cast<ErrorCode::Value>(i));
    const std::uint16_t status = http_status_for(code);
    EXPECT_TRUE(ErrorCode::from_http_status(status, nullptr).has_value())
        << code.wire_name() << " " << status;
  }
}

TEST(ContentTest, SyntheticContentIsStableAndReadInRanges) {
  const Content big = Content::synthetic(3 << 20, 42);
  EXPECT_EQ(big.size(), 3u << 20);
  const auto middle = big.read(1'000'000, 16);
  ASSERT_EQ(middle.size(), 16u);
  for (std::size_t i = 0; i < middle.size(); ++i) {
    EXPECT_EQ(middle[i], synthetic_byte(42, 1'000'000 + i));
  }
  // A range that passes the end is cut (4 bytes of the 100 asked for), and one that starts at the
  // end is empty; neither is an error.
  EXPECT_EQ(big.read((3 << 20) - 4, 100).size(), 4u);
  EXPECT_TRUE(big.read(3 << 20, 1).empty());
  // The digest made from the seed must equal the one computed over the same bytes held in memory,
  // or a synthetic file would fail a client's check.
  EXPECT_EQ(big.sha256(), Content::bytes(big.all()).sha256());
  EXPECT_NE(Content::synthetic(64, 1).all(), Content::synthetic(64, 2).all());
}

// Bytes are made a word at a time where a range allows it: every start and end within a word
// gives the bytes one at a time would.
TEST(ContentTest, SyntheticRangesMatchTheirBytesAtAnyAlignment) {
  const Content content = Content::synthetic(100, 7);
  // The offsets and lengths lie on and around multiples of 8. The size of 100 is not such a
  // multiple, and 95 + 31 runs past the end, where just 5 bytes remain.
  for (const std::uint64_t offset : {0u, 1u, 7u, 8u, 13u, 95u}) {
    for (const std::uint64_t length : {0u, 1u, 7u, 8u, 9u, 31u}) {
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
      const auto got = content.read(offset, length);
      ASSERT_EQ(got.size(), std::min<std::uint64_t>(length, 100 - offset));
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], synthetic_byte(7, offset + i)) << i;
      }
    }
  }
}

// The edit sees the model's own members and its changes reach every later answer, the quota
// the model keeps filling included; replacing it drops the earlier one.
TEST_F(ArchiveModelTest, AnAccountEditAppliesAfterTheModelsOwnMembers) {
  model_.set_quota_total(1000);
  // The edit runs while `account` builds its answer, so the expectation inside it shows that the
  // quota is filled in first. It holds only for a total of 1000, so the edit is replaced before
  // the account is asked again with 2000.
  model_.edit_account([](protocol::AccountStatus& status) {
    EXPECT_EQ(status.quota.total, std::optional<std::uint64_t>(1000));
    status.workspaces_default_sync = true;
    status.organization = "Studio Rossi";
    status.modules = std::vector<std::string>{"plesk_backup"};
    status.features.clear();
  });
  auto edited = model_.account();
  ASSERT_THAT(edited, IsOk());
  EXPECT_EQ(edited->workspaces_default_sync, std::optional<bool>(true));
  EXPECT_EQ(edited->organization, std::optional<std::string>("Studio Rossi"));
  EXPECT_TRUE(edited->features.empty());
  EXPECT_EQ(edited->email, "utente@example.test");  // the model's own members stay

  model_.set_quota_total(2000);
  model_.edit_account([](protocol::AccountStatus& status) { status.tenant.name = "Ufficio"; });
  auto replaced = model_.account();
  ASSERT_THAT(replaced, IsOk());
  EXPECT_EQ(replaced->quota.total, std::optional<std::uint64_t>(2000));
  EXPECT_EQ(replaced->tenant.name, "Ufficio");
  // The earlier edit has left no trace: an edit changes a freshly built answer, not the state the
  // model keeps.
  EXPECT_EQ(replaced->workspaces_default_sync, std::nullopt);
  EXPECT_FALSE(replaced->features.empty());

  // A null pointer makes an empty `std::function`, which removes the edit.
  model_.edit_account(nullptr);
  auto plain = model_.account();
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(plain->tenant.name, "");
}

}  // namespace model_archive_model_test
}  // namespace
}  // namespace test_support
