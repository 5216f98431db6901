/*
 * Builds a small synced world for each case, disturbs its disk, server rows or base rows, and
 * compares what the planner decides for a node. Most tests feed a table of cases to one runner,
 * which takes the plan context after the world is arranged and checks the whole outcome and the
 * full list of notices. The tests that need several questions against one context drive it by
 * hand, because the memo, the notices and the nesting counter are state that successive decisions
 * share. Expected outcomes are either fixed values or functions of the context, for fields such as
 * scan positions that exist once the scan has run.
 */
#include "engine/plan/node_decision.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/content_digest.h"
#include "testing/expected_matchers.h"
#include "testing/harness/plan_world.h"

namespace engine::plan {
namespace {
namespace plan_node_decision_test {

using test_support::PlanWorld;
using testing_support::IsOk;
using A = PlanAction;
using R = protocol::ReadOnlyReason;

NodeId id(std::string text) { return NodeId(std::move(text)); }
RelPath path(std::string_view text) { return split_path(text); }
std::string sha(std::string_view content) { return protocol::Sha256Hasher::digest_hex(content); }
// The expected outcomes use this revision as the precondition of each server change, so the rows
// that the world's synced helpers make must carry the same value.
const protocol::Revision kR1("r1");

// Joined by appending: g++ 12 warns wrongly about "x" + text.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// The base row of a folder with no local copy behind it.
db::BaseRow base_folder(const std::string& node, const std::string& parent,
                        const std::string& name = "c") {
  // Name and local name start out equal, so the planner sees no rename on either side. Nothing is
  // created on disk, which makes the folder count as locally deleted.
  db::BaseRow row;
  row.node_id = id(node);
  row.parent_id = id(parent);
  row.name = name;
  row.local_name = name;
  row.kind = protocol::NodeKind::Folder;
  row.revision = kR1;
  return row;
}

// Hides the planner's own function of the same name inside this namespace, so the expected value
// is spelled out field by field and does not come from the code under test.
NodeOutcome forget(std::string node) {
  return A(A::ForgetBase{.node = id(std::move(node)), .hold = std::nullopt});
}
// The path is where the item was last seen locally, which need not be the place in the base row:
// the depth-limit case expects x/y/z/a.txt for a file whose base name is a.txt.
NodeOutcome trash(std::string node, std::string_view at) {
  return A(A::RemoteTrash{.node = id(std::move(node)), .if_match = kR1, .path = path(at)});
}
NodeOutcome deferred() { return NodeOutcome::Deferred{}; }

// Files go first, then folders in the order given, so a caller lists a nested folder before its
// parent, as in "a/b", "a". The helper returns void because ASSERT_THAT needs that; a failed
// assertion leaves the helper, not the calling test.
void remove(PlanWorld& w, std::initializer_list<const char*> files,
            std::initializer_list<const char*> folders = {}) {
  for (const char* f : files) ASSERT_THAT(w.fs().remove_file(path(f)), IsOk());
  for (const char* f : folders) ASSERT_THAT(w.fs().remove_dir(path(f)), IsOk());
}

// A rename rather than a removal and a new file: the cases count on the moved entry still being
// paired with its node.
void move(PlanWorld& w, std::string_view from, std::string_view to) {
  ASSERT_THAT(w.fs().rename(path(from), path(to)), IsOk());
}

// A recording fake of the fleet's board: holds the given items and notes every question.
class FakeBoard final : public CrossProbe {
 public:
  explicit FakeBoard(std::vector<CrossMoveItem> held) : held_(std::move(held)) {}
  // Notes the item before looking it up, so a question answered with false is recorded too. The
  // log is what lets a test count how often the planner asked.
  bool held_elsewhere(const CrossMoveItem& item) const override {
    asked.push_back(item);
    for (const CrossMoveItem& h : held_) {
      if (h == item) return true;
    }
    return false;
  }
  // Mutable because the interface's question is const, yet has to leave a trace here.
  mutable std::vector<CrossMoveItem> asked;

 private:
  std::vector<CrossMoveItem> held_;
};

// One case of one plan: the world arranged, the node decided, the whole outcome and every
// notice compared.
struct Case {
  std::string what;
  std::function<void(PlanWorld&)> arrange;
  std::string node;
  // A function rather than a value, because an upload's metadata and a base update's scan index
  // are known only once the context exists.
  std::function<NodeOutcome(const PlanContext&)> outcome;
  // Left empty, it still asserts something: the decision must add no notice at all.
  std::vector<PlanNotice> notices = {};
};

// Each case gets a fresh world, so no memo entry or notice carries over. The shared setup runs
// before the case's own, which may therefore edit or erase rows the setup made. The checks are
// EXPECTs, so one failing case does not hide the later ones.
void run_cases(
    const std::vector<Case>& cases,
    const std::function<void(PlanWorld&)>& common = [](PlanWorld&) {}) {
  for (const Case& k : cases) {
    PlanWorld w;
    common(w);
    k.arrange(w);
    // Taken after both arrangements, so the decision works on the disturbed world and not on the
    // synced one.
    PlanContext c = w.context();
    EXPECT_EQ(decide_node(c, id(k.node)), k.outcome(c)) << k.what;
    EXPECT_EQ(c.plan.notices, k.notices) << k.what;
  }
}

// Takes a bare action and wraps it twice, as action and as outcome. Given a NodeOutcome, both
// overloads match equally well and the non-template one below is chosen.
template <typename T>
std::function<NodeOutcome(const PlanContext&)> is(T value) {
  return [value](const PlanContext&) { return NodeOutcome(A(value)); };
}
// std::function needs a callable it can copy, while an outcome is duplicated through clone(). The
// lambda therefore shares one stored outcome and hands out a new clone at each call.
std::function<NodeOutcome(const PlanContext&)> is(const NodeOutcome& outcome) {
  return [o = std::make_shared<NodeOutcome>(outcome.clone())](const PlanContext&) {
    return o->clone();
  };
}

TEST(DecideNode, DispatchBusyNodesMemoAndRepairRenames) {
  // 300 bytes against a limit of 255, the two numbers the expected name_too_long notices repeat.
  const std::string long_name(300, 'n');
  run_cases(
      {
          {"a busy node waits", [](PlanWorld& w) { w.busy_nodes.insert(id("f")); }, "f",
           is(deferred())},
          {"an unplaceable remote name whose local copy was renamed validly in place",
           [&](PlanWorld& w) {
             // The server's name has no local place, but the user's rename to short.txt gives a
             // usable one. Sending it repairs the server's name, with no new parent since the
             // folder stays the same.
             w.remote()[id("f")].name = long_name;
             move(w, "a.txt", "short.txt");
           },
           "f",
           is(A::RemoteMove{.node = id("f"),
                            .if_match = kR1,
                            .from = path("short.txt"),
                            .new_name = "short.txt",
                            .new_parent = std::nullopt}),
           {PlanNotice::IncompatibleName{cat({"/", long_name}), PlanWorld::kRoot, std::nullopt,
                                         platform::NameIssue::name_too_long(300, 255)}}},
          {"the same renamed into another folder without the move right",
           [&](PlanWorld& w) {
             // Sending this rename would also change the parent from the root to Docs, which needs
             // the move right. With no way to repair the server's name, the base row goes and the
             // local file is held with its digest.
             w.may_move = false;
             w.remote()[id("f")].name = long_name;
             move(w, "a.txt", "Docs/short.txt");
           },
           "f",
           is(A::ForgetBase{.node = id("f"),
                            .hold = A::Hold{path("Docs/short.txt"), sha("content"), "unsyncable"}}),
           {PlanNotice::IncompatibleName{cat({"/", long_name}), PlanWorld::kRoot, std::nullopt,
                                         platform::NameIssue::name_too_long(300, 255)}}},
          {"renamed in place to a name the server refuses",
           [&](PlanWorld& w) {
             w.remote()[id("f")].name = long_name;
             // The literal is the name a\b.txt with a single backslash. The server refuses it, so
             // it cannot replace the overlong name and the file ends up held as above.
             move(w, "a.txt", "a\\b.txt");
           },
           "f",
           is(A::ForgetBase{.node = id("f"),
                            .hold = A::Hold{path("a\\b.txt"), sha("content"), "unsyncable"}}),
           {PlanNotice::IncompatibleName{cat({"/", long_name}), PlanWorld::kRoot, std::nullopt,
                                         platform::NameIssue::name_too_long(300, 255)}}},
      },
      [](PlanWorld& w) {
        w.synced_folder("d", "0", "Docs");
        w.synced_file("f", "0", "a.txt");
      });
}

TEST(DecideNode, ADecisionAskedWhileItIsComputedWaits) {
  // A damaged store: two locally missing folders, each the other's parent on both sides.
  PlanWorld w;
  for (const auto& [node, parent] : {std::pair{"x", "y"}, std::pair{"y", "x"}}) {
    w.remote_folder(node, parent, node);
    w.base()[id(node)] = base_folder(node, parent, node);
  }
  PlanContext c = w.context();
  const Placement placeable(Placement::Placeable{});
  // Placements are set by hand so that the decisions reach the folder recursion, whatever
  // placement a looped parent chain would get.
  for (const char* node : {"x", "y"}) c.placements.insert_or_assign(id(node), placeable);
  // x asks for its child y, y asks for its child x, and x is still being computed and reads
  // Deferred. That makes y wait, and x in turn.
  EXPECT_EQ(decide_node(c, id("x")), deferred());
  EXPECT_EQ(decide_node(c, id("y")), deferred());
  // One entry per node: the question that closed the loop added none.
  EXPECT_EQ(c.decisions.size(), 2u);
}

TEST(DecideNode, ALocalCopyGone) {
  run_cases(
      {
          {"an unchanged file is trashed", [](PlanWorld& w) { remove(w, {"a.txt"}); }, "f",
           is(trash("f", "a.txt"))},
          {"a file changed on the server comes back",
           [](PlanWorld& w) {
             remove(w, {"a.txt"});
             // Only the digest changes and the revision stays r1, so the changed content alone
             // stops the trash. With its base row gone, the node is no longer a local deletion to
             // send.
             w.remote()[id("f")].sha256 = sha("newer");
           },
           "f", is(forget("f"))},
          {"a file moved on the server comes back",
           [](PlanWorld& w) {
             remove(w, {"a.txt"});
             // The content is the same, but a move on the server counts as a change there and also
             // outweighs the local deletion.
             w.remote()[id("f")].parent_id = id("d");
           },
           "f", is(forget("f"))},
          {"a folder whose children all go is trashed whole",
           [](PlanWorld& w) {
             // x and y each ask to be trashed, so one trash of d covers all three nodes.
             remove(w, {"Docs/x.txt", "Docs/y.txt"}, {"Docs"});
           },
           "d", is(trash("d", "Docs"))},
          {"a folder waits for a child still on disk elsewhere",
           [](PlanWorld& w) {
             // x is still on disk, now in the root, and has yet to be moved there on the server.
             // Trashing d first would take x along with it.
             move(w, "Docs/x.txt", "x.txt");
             remove(w, {"Docs/y.txt"}, {"Docs"});
           },
           "d", is(deferred())},
          {"a folder whose child the server renamed is forgotten",
           [](PlanWorld& w) {
             remove(w, {"Docs/x.txt", "Docs/y.txt"}, {"Docs"});
             w.remote()[id("x")].name = "renamed.txt";
           },
           "d", is(forget("d"))},
          // The child must come back, so the folder that holds it stays on the server: trashing
          // it would take the child's new content with it.
          {"a folder whose child the server changed is forgotten",
           [](PlanWorld& w) {
             remove(w, {"Docs/x.txt", "Docs/y.txt"}, {"Docs"});
             w.remote()[id("x")].sha256 = sha("newer");
           },
           "d", is(forget("d"))},
          {"and that child is forgotten, to be downloaded again",
           [](PlanWorld& w) {
             remove(w, {"Docs/x.txt", "Docs/y.txt"}, {"Docs"});
             w.remote()[id("x")].sha256 = sha("newer");
           },
           "x", is(forget("x"))},
          {"a read-only file is forgotten with a report",
           [](PlanWorld& w) {
             remove(w, {"a.txt"});
             // A read-only node cannot be trashed on the server, so the deletion is dropped and
             // reported instead.
             w.remote()[id("f")].read_only = R::Retention;
           },
           "f",
           is(forget("f")),
           {PlanNotice::ReadOnlyViolation{"a.txt", R::Retention}}},
          {"a file moved to a folder it was held back from waits",
           [](PlanWorld& w) {
             remove(w, {"a.txt"});
             // A link now sits at the path the file was removed from. The same removal without it
             // gives a trash in the first case; here the node waits.
             w.fs().add_link(path("a.txt"));
           },
           "f", is(deferred())},
      },
      [](PlanWorld& w) {
        w.synced_folder("d", "0", "Docs");
        w.synced_file("x", "d", "x.txt");
        w.synced_file("y", "d", "y.txt");
        w.synced_file("f", "0", "a.txt");
      });
}

TEST(DecideNode, WithoutTheDeleteRightADeletedSubtreeIsForgottenWithOneNotice) {
  PlanWorld w;
  w.may_delete = false;
  w.synced_folder("a", "0", "a");
  w.synced_folder("b", "a", "b");
  w.synced_file("c", "b", "c.txt");
  remove(w, {"a/b/c.txt"}, {"a/b", "a"});
  PlanContext c = w.context();
  // Asked from the deepest node up, to show that the notice names the top of the missing subtree
  // even when the first question is about c. Three decisions still leave a single notice.
  for (const char* node : {"c", "b", "a"})
    EXPECT_EQ(decide_node(c, id(node)), forget(node)) << node;
  EXPECT_THAT(c.plan.notices,
              ::testing::ElementsAre(PlanNotice(PlanNotice::RoleRestricted{"a", 1})));
}

TEST(DecideNode, AFileAnotherMemberPublishedIsCrossedAndOnlyTheTopIsReported) {
  PlanWorld w;
  w.synced_folder("a", "0", "a");
  w.synced_file("f", "a", "f.txt", "12345");
  w.synced_file("g", "0", "g.txt");
  const db::BaseRow& f = w.base().at(id("f"));
  const db::BaseRow& g = w.base().at(id("g"));
  // The board holds both files but nothing for folder a, whose crossing must follow from f, the
  // file inside it.
  FakeBoard board({cross_move_item(f), cross_move_item(g)});
  // The world keeps a plain pointer, so the board is a local that outlives the decisions. It is
  // set before the context is made.
  w.cross_board = &board;
  remove(w, {"a/f.txt", "g.txt"}, {"a"});
  PlanContext c = w.context();
  EXPECT_EQ(decide_node(c, id("a")), NodeOutcome(NodeOutcome::Crossed{}));
  // f gets the same outcome as its folder but no notice of its own, since a is the top of the
  // missing subtree. g is its own top and is reported.
  EXPECT_EQ(decide_node(c, id("f")), NodeOutcome(NodeOutcome::Crossed{}));
  EXPECT_EQ(decide_node(c, id("g")), NodeOutcome(NodeOutcome::Crossed{}));
  EXPECT_THAT(c.plan.notices,
              ::testing::ElementsAre(PlanNotice(PlanNotice::CrossPerimeterMove{id("a"), "a"}),
                                     PlanNotice(PlanNotice::CrossPerimeterMove{id("g"), "g.txt"})));
  // One walk per missing subtree: f once for the subtree of a, g once for its own.
  EXPECT_THAT(board.asked, ::testing::ElementsAre(cross_move_item(f), cross_move_item(g)));
}

TEST(DecideNode, AllSidesMoves) {
  // Compared literally, so the world has to supply exactly this device label and minute. It goes
  // before the extension: new.txt becomes "new", the tag, then ".txt".
  const std::string tag = " (copia in conflitto di PC 2024-03-05 1407)";
  run_cases(
      {
          {"the server moved folder A into its own former child: A is parked first",
           [](PlanWorld& w) {
             // On disk B is still inside A, so A cannot be moved straight into B. A is parked in
             // the root first; its id is the one byte 0x41, which gives the name .~sync-mv-41. The
             // action still carries the final parent B and name A.
             w.remote()[id("B")].parent_id = PlanWorld::kRoot;
             w.remote()[id("A")].parent_id = id("B");
           },
           "A",
           is(A::LocalMove{.node = id("A"),
                           .from = path("A"),
                           .to = path(temporary_name(id("A"))),
                           .new_parent = id("B"),
                           .new_name = "A"})},
          {"a leftover temporary name moves to its place",
           [](PlanWorld& w) { move(w, "a.txt", temporary_name(id("f"))); }, "f",
           is(A::LocalMove{.node = id("f"),
                           .from = path(temporary_name(id("f"))),
                           .to = path("a.txt"),
                           .new_parent = PlanWorld::kRoot,
                           .new_name = "a.txt"})},
          {"a temporary name the server holds too is where the item belongs",
           [](PlanWorld& w) {
             move(w, "a.txt", temporary_name(id("f")));
             // With the server holding the same temporary name, disk and server agree and just the
             // base row lags behind. It is rebased and nothing moves, unlike the case before.
             w.remote()[id("f")].name = temporary_name(id("f"));
           },
           "f",
           is(A::RebasePosition{.node = id("f"),
                                .parent = PlanWorld::kRoot,
                                .name = temporary_name(id("f")),
                                .local_name = temporary_name(id("f"))})},
          {"a local rename to a name the server refuses",
           [](PlanWorld& w) { move(w, "a.txt", "a\\b.txt"); },
           "f",
           is(NodeOutcome()),
           {PlanNotice::InvalidName{"a\\b.txt"}}},
          {"a local rename is sent", [](PlanWorld& w) { move(w, "a.txt", "c.txt"); }, "f",
           is(A::RemoteMove{.node = id("f"),
                            .if_match = kR1,
                            .from = path("c.txt"),
                            .new_name = "c.txt",
                            .new_parent = std::nullopt})},
          {"a local swap of two names starts with the temporary name",
           [](PlanWorld& w) {
             // The three renames leave f at b.txt and g at a.txt. On the server g still holds
             // b.txt, so f cannot take that name directly and goes through its temporary name,
             // .~sync-mv-66 for the id byte 0x66.
             move(w, "a.txt", "tmp");
             move(w, "b.txt", "a.txt");
             move(w, "tmp", "b.txt");
           },
           "f",
           is(A::RemoteMove{.node = id("f"),
                            .if_match = kR1,
                            .from = path("b.txt"),
                            .new_name = temporary_name(id("f")),
                            .new_parent = PlanWorld::kRoot})},
          {"a local rename onto a name another remote child keeps",
           [](PlanWorld& w) {
             // n exists on the server alone and keeps new.txt, so f cannot be renamed to it there.
             // The local file steps aside under a conflict name, while the server's name for f
             // stays a.txt.
             w.remote_file("n", "0", "new.txt");
             move(w, "a.txt", "new.txt");
           },
           "f",
           is(A::LocalMove{.node = id("f"),
                           .from = path("new.txt"),
                           .to = path(cat({"new", tag, ".txt"})),
                           .new_parent = PlanWorld::kRoot,
                           .new_name = "a.txt"})},
          {"a local move of a folder into its own remote subtree is undone",
           [](PlanWorld& w) {
             // B has to leave A before A can enter B, as a folder cannot be moved into itself. On
             // the server B is still A's child, so sending A's new parent would close a loop, and
             // A goes back to its old place.
             move(w, "A/B", "B");
             move(w, "A", "B/A");
           },
           "A",
           is(A::LocalMove{.node = id("A"),
                           .from = path("B/A"),
                           .to = path("A"),
                           .new_parent = PlanWorld::kRoot,
                           .new_name = "A"})},
          {"without the move right a move into another folder is undone",
           [](PlanWorld& w) {
             // Changing the parent needs the move right, so the local move is reversed. The notice
             // names the file by its old path, a.txt.
             w.may_move = false;
             move(w, "a.txt", "A/a.txt");
           },
           "f",
           is(A::LocalMove{.node = id("f"),
                           .from = path("A/a.txt"),
                           .to = path("a.txt"),
                           .new_parent = PlanWorld::kRoot,
                           .new_name = "a.txt"}),
           {PlanNotice::RoleRestricted{"a.txt", 0}}},
          {"without the move right a rename in place is sent",
           [](PlanWorld& w) {
             // The parent stays the same and the action carries none, so the missing move right
             // does not matter here.
             w.may_move = false;
             move(w, "a.txt", "c.txt");
           },
           "f",
           is(A::RemoteMove{.node = id("f"),
                            .if_match = kR1,
                            .from = path("c.txt"),
                            .new_name = "c.txt",
                            .new_parent = std::nullopt})},
          {"moved below the depth limit: the unchanged remote copy is trashed",
           [](PlanWorld& w) {
             // The limit is two folders and x/y/z is three deep. The notice names the folder,
             // while the trash carries the file's full current path.
             w.max_folder_depth = 2;
             w.local_folder("x/y/z");
             move(w, "a.txt", "x/y/z/a.txt");
           },
           "f",
           is(trash("f", "x/y/z/a.txt")),
           {PlanNotice::TooDeep{"x/y/z"}}},
      },
      [](PlanWorld& w) {
        // A folder pairs by file id while it holds one of its own files.
        w.synced_folder("A", "0", "A");
        w.synced_file("k", "A", "k.txt");
        w.synced_folder("B", "A", "B");
        w.synced_file("m", "B", "m.txt");
        w.synced_file("f", "0", "a.txt");
        // f's neighbour in the root, needed for the swap of two names.
        w.synced_file("g", "0", "b.txt");
      });
}

TEST(DecideNode, AllSidesContent) {
  // Path and metadata are read from the scan entry itself, as the metadata comes from the file
  // just written and cannot be a literal. The overwrite names revision r1, the state the edit was
  // based on.
  const auto upload = [](const PlanContext& c) {
    const LocalEntry& e = c.inputs.local.entries()[c.local_by_node.at(id("f"))];
    return NodeOutcome(A(A::Upload{.path = e.path,
                                   .overwrite = A::Overwrite{id("f"), kR1},
                                   .hash = sha("content, edited"),
                                   .meta = e.meta}));
  };
  // The digest is the content both sides now share, and the index points at the scan entry paired
  // with f.
  const auto update_base = [](std::optional<std::string> hash) {
    return [hash](const PlanContext& c) {
      return NodeOutcome(
          A(A::UpdateBase{.node = id("f"), .idx = c.local_by_node.at(id("f")), .hash = hash}));
    };
  };
  // Appending to "content" gives "content, edited", the text whose digest the upload and the
  // both-sides-alike case expect.
  const auto edit = [](PlanWorld& w) {
    const std::string more = ", edited";
    ASSERT_THAT(w.fs().append_file(
                    path("a.txt"),
                    std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size())),
                IsOk());
  };
  // Replaces the digest and leaves the revision alone, so these cases show that content is
  // compared by digest.
  const auto remote_content = [](std::string content) {
    return [content](PlanWorld& w) { w.remote()[id("f")].sha256 = sha(content); };
  };
  const NodeOutcome conflict = A(A::ConflictCopy{
      .node = id("f"), .path = path("a.txt"), .is_dir = false, .readonly = std::nullopt});
  run_cases(
      {
          {"in step", [](PlanWorld&) {}, "f", is(NodeOutcome())},
          {"only the server's revision moved",
           [](PlanWorld& w) { w.remote()[id("f")].revision = protocol::Revision("r2"); }, "f",
           update_base(sha("content"))},
          {"edited here", edit, "f", upload},
          {"edited here, read-only there",
           [&](PlanWorld& w) {
             edit(w);
             // The edit cannot be uploaded to a read-only node, so it is set aside as a conflict
             // copy that carries the reason, and the violation is reported.
             w.remote()[id("f")].read_only = R::LegalHold;
           },
           "f",
           is(A::ConflictCopy{
               .node = id("f"), .path = path("a.txt"), .is_dir = false, .readonly = R::LegalHold}),
           {PlanNotice::ReadOnlyViolation{"a.txt", R::LegalHold}}},
          {"edited on both sides apart",
           [&](PlanWorld& w) {
             edit(w);
             remote_content("other")(w);
           },
           "f", is(conflict)},
          {"edited on both sides alike",
           [&](PlanWorld& w) {
             edit(w);
             // Both sides reached the same digest on their own, so nothing is transferred and the
             // base row catches up.
             remote_content("content, edited")(w);
           },
           "f", update_base(sha("content, edited"))},
          {"edited there", remote_content("newer"), "f",
           is(A::Download{.node = id("f"),
                          .path = path("a.txt"),
                          .replace = sha("content"),
                          .readonly = false})},
          {"edited there, still being scanned",
           [&](PlanWorld& w) {
             remote_content("newer")(w);
             // The server has newer content, but the download waits until the scan is over. The
             // outcome is empty and the notice says why.
             w.remote()[id("f")].status = protocol::AvailabilityStatus::Scanning;
           },
           "f",
           is(NodeOutcome()),
           {PlanNotice::Scanning{"a.txt"}}},
          {"no content on the server yet",
           [](PlanWorld& w) { w.remote()[id("f")].sha256.reset(); },
           "f",
           is(NodeOutcome()),
           {PlanNotice::NotAvailable{"a.txt"}}},
          {"edited here, no content on the server",
           [&](PlanWorld& w) {
             edit(w);
             // With no server digest the edit cannot be compared, and it is set aside instead of
             // being uploaded over unknown content.
             w.remote()[id("f")].sha256.reset();
           },
           "f", is(conflict)},
          {"no base digest on either side",
           [](PlanWorld& w) {
             w.remote()[id("f")].sha256.reset();
             // Now neither the base row nor the server has a digest, so there is nothing to
             // conflict with. The local content is uploaded against r1, even though the file was
             // not edited.
             w.base()[id("f")].sha256.reset();
           },
           "f",
           [](const PlanContext& c) {
             const LocalEntry& e = c.inputs.local.entries()[c.local_by_node.at(id("f"))];
             return NodeOutcome(A(A::Upload{.path = e.path,
                                            .overwrite = A::Overwrite{id("f"), kR1},
                                            .hash = sha("content"),
                                            .meta = e.meta}));
           }},
          {"the local copy's read-only flag follows the server",
           [](PlanWorld& w) { w.remote()[id("f")].read_only = R::Retention; }, "f",
           is(A::SetReadonly{.path = path("a.txt"), .readonly = true})},
      },
      [](PlanWorld& w) { w.synced_file("f", "0", "a.txt", "content"); });
}

TEST(DecideNode, ContentStillGoesUnderALocalNameTheServerRefuses) {
  // The base row keeps the server's name and the local one apart: the local name cannot go to
  // the server, and the file's content must still follow either side.
  const auto refused_local_name = [](PlanWorld& w) {
    move(w, "a.txt", "a\\b.txt");
    // The base row's local name matches the disk, so the odd name does not count as a new local
    // rename, while its server name stays a.txt.
    w.base()[id("f")].local_name = "a\\b.txt";
  };
  // Expected in both cases: the refused name is reported whether or not there is content to fetch.
  const std::vector<PlanNotice> refused = {PlanNotice::InvalidName{"a\\b.txt"}};
  run_cases(
      {
          {"in step", refused_local_name, "f", is(NodeOutcome()), refused},
          {"edited there",
           [&](PlanWorld& w) {
             refused_local_name(w);
             w.remote()[id("f")].sha256 = sha("newer");
             // Digest and revision both move on. The download goes to the file's present local
             // path, not to the server's name.
             w.remote()[id("f")].revision = protocol::Revision("r2");
           },
           "f",
           is(A::Download{.node = id("f"),
                          .path = path("a\\b.txt"),
                          .replace = sha("content"),
                          .readonly = false}),
           refused},
      },
      [](PlanWorld& w) { w.synced_file("f", "0", "a.txt", "content"); });
}

TEST(DecideNode, RemoteCopyGone) {
  run_cases(
      {
          {"an unchanged file is deleted against its digest",
           [](PlanWorld& w) { w.remote().erase(id("f")); }, "f",
           is(A::LocalDelete{.node = id("f"), .path = path("a.txt"), .expected = sha("content")})},
          {"an edited file stays, its base forgotten",
           [](PlanWorld& w) {
             w.remote().erase(id("f"));
             // One extra byte is enough to change the digest, which turns the deletion into
             // keeping the file and dropping its base row.
             const std::uint8_t more[] = {'!'};
             ASSERT_THAT(w.fs().append_file(path("a.txt"), more), IsOk());
           },
           "f", is(forget("f"))},
          {"a rejected file is held with its digest",
           [](PlanWorld& w) {
             w.remote().erase(id("f"));
             // The rejected status stands in the base row, since the remote row is gone. The
             // unchanged file is held with its digest instead of being deleted.
             w.base()[id("f")].status = protocol::AvailabilityStatus::Rejected;
           },
           "f",
           is(A::ForgetBase{.node = id("f"),
                            .hold = A::Hold{path("a.txt"), sha("content"), "rejected"}})},
          {"a folder of deletable children is removed",
           [](PlanWorld& w) {
             // x is unchanged and e is empty, so both can go, and d can be removed after them.
             for (const char* node : {"d", "x", "e"}) w.remote().erase(id(node));
           },
           "d", is(A::LocalRmdir{.node = id("d"), .path = path("Docs")})},
          {"a folder holding an entry no node claims stays",
           [](PlanWorld& w) {
             for (const char* node : {"d", "x", "e"}) w.remote().erase(id(node));
             // No base row knows this file, so removing Docs would take the user's own file along.
             // The folder stays and only its base row goes.
             w.local_file("Docs/mine.txt");
           },
           "d", is(forget("d"))},
          {"a folder whose child moves waits",
           [](PlanWorld& w) {
             w.remote().erase(id("d"));
             w.remote().erase(id("e"));
             // x is still inside Docs on disk and belongs in the root now. Docs cannot be removed
             // until x has moved out.
             w.remote()[id("x")].parent_id = PlanWorld::kRoot;
           },
           "d", is(deferred())},
          {"a new remote folder expected at its place takes it over",
           [](PlanWorld& w) {
             w.remote().erase(id("d"));
             w.remote().erase(id("e"));
             w.remote()[id("x")].parent_id = PlanWorld::kRoot;
             // The new folder n is expected at the very path d leaves behind. Letting go of d's
             // base row leaves the local folder there for n, so d need not wait for x.
             w.remote_folder("n", "0", "Docs");
           },
           "d", is(forget("d"))},
      },
      [](PlanWorld& w) {
        w.synced_file("f", "0", "a.txt", "content");
        w.synced_folder("d", "0", "Docs");
        w.synced_file("x", "d", "x.txt");
        w.synced_folder("e", "d", "Empty");
      });
}

TEST(DecideNode, ALocallyDeletedChainDeeperThanTheNestingBoundIsDecided) {
  // Deeper than kMaxPendingDecisions: the recursion stops at the bound instead of the stack.
  PlanWorld w;
  std::string parent = "0";
  for (int i = 1; i <= 1500; ++i) {
    std::string node = "c";
    node += std::to_string(i);
    w.remote_folder(node, parent, "c");
    // Every link is on the server and in the base but not on disk, so each folder's decision asks
    // for the next one down.
    w.base()[id(node)] = base_folder(node, parent);
    parent = std::move(node);
  }
  PlanContext c = w.context();
  // The top waits for the part of its chain beyond the nesting bound.
  EXPECT_EQ(decide_node(c, id("c1")), deferred());
  // Nodes cut off by the bound get their decision when asked directly. After the loop each of the
  // 1500 rows has one memo entry.
  for (const auto& [node, row] : w.base()) decide_node(c, node);
  EXPECT_EQ(c.decisions.size(), w.base().size());
  // The nesting counter must be back at zero, including after calls that hit the bound; a leftover
  // would make the bound bite too early for later nodes.
  EXPECT_EQ(c.pending_decisions, 0u);
}

TEST(DecideNode, AHundredThousandFoldersDeepChainNeedsNoMoreStackThanTheNestingBound) {
  // A damaged store's chain of locally deleted folders, decided on the test's own stack (the
  // sanitizer build's frames are the largest): the recursion from the top stops at the bound.
  constexpr int kLength = 100'000;
  PlanWorld w;
  std::string parent = "0";
  for (int i = 1; i <= kLength; ++i) {
    std::string node = cat({"c", std::to_string(i)});
    w.remote_folder(node, parent, "c");
    w.base()[id(node)] = base_folder(node, parent);
    parent = std::move(node);
  }
  PlanContext c = w.context();
  EXPECT_EQ(decide_node(c, id("c1")), deferred());
  EXPECT_EQ(c.pending_decisions, 0u);
  // c1 to c256 are computed inside one another. The question for c257 meets the bound and reads
  // Deferred without a memo entry, so exactly 256 are stored and c257 can still be decided later.
  EXPECT_EQ(c.decisions.size(), kMaxPendingDecisions);
  // Below the longest path the platform holds the server's folders have no local place: the
  // bottom's base row is let go and the server keeps the folder.
  const std::string bottom = cat({"c", std::to_string(kLength)});
  // The bottom's path would have 100,000 one-letter names and 99,999 separators, 199,999 bytes in
  // all.
  EXPECT_EQ(decide_node(c, id(bottom)), forget(bottom));
  EXPECT_EQ(c.pending_decisions, 0u);
}

}  // namespace plan_node_decision_test
}  // namespace
}  // namespace engine::plan
