/*
 * Checks the planner's questions about single local entries: their digest, whether they moved,
 * whether they are held back and whether they lie in a merged folder. Tests that need a world
 * build a PlanWorld of base rows, server nodes and files, then take a whole plan or a PlanContext
 * and compare its answers with a table of cases. When the context is taken matters: a change made
 * before it belongs to the scan, one made after it happens behind the planner's back. Counting
 * file reads shows which answers came without opening the content.
 */
#include "engine/plan/local_checks.h"

#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/plan/name_forms.h"
#include "platform/text/render.h"
#include "protocol/content_digest.h"
#include "testing/expected_matchers.h"
#include "testing/harness/plan_world.h"

namespace engine::plan {
namespace {
namespace plan_local_checks_test {

using test_support::FsOp;
using test_support::MemFs;
using test_support::PlanWorld;
using testing_support::IsOk;

NodeId id(std::string text) { return NodeId(std::move(text)); }

std::string known(std::string_view content) {
  std::string text = "Known(";
  text += protocol::Sha256Hasher::digest_hex(content);
  text += ')';
  return text;
}

// The optional is dereferenced unchecked, so the path must have been on disk when the context was
// taken.
std::size_t at(const PlanContext& c, std::string_view path) {
  return *c.inputs.local.position(split_path(path));
}

// New files read ahead on other threads are planned as when each is read when asked for:
// uploads, conflict copies against new server files, a file too large to read ahead and one
// in a subfolder.
TEST(LocalDigest, NewFilesReadAheadArePlannedAsFilesReadOneByOne) {
  // Builds the same world afresh on each call, so the two plans can differ only through
  // `parallel_reads`.
  const auto planned = [](bool parallel) {
    PlanWorld w(platform::NamePlatform::Linux, MemFs::Options{.parallel_reads = parallel});
    w.synced_folder("d", "0", "Docs");
    for (int i = 0; i < 300; ++i) {
      w.local_file("Docs/new " + std::to_string(1000 + i) + ".txt", "content " + std::to_string(i));
    }
    // 43 of the 300 files meet a server file of the same name. For even i the contents agree; for
    // odd i the server's 12 bytes stand against at most 11 ("content 287"), so the sizes differ as
    // well.
    for (int i = 0; i < 300; i += 7) {
      w.remote_file("r" + std::to_string(i), "d", "new " + std::to_string(1000 + i) + ".txt",
                    i % 2 == 0 ? "content " + std::to_string(i) : "the server's");
    }
    w.local_file("Docs/big.bin", std::string(ListedFileHasher::kReadAheadBytes + 5, 'b'));
    w.local_file("Docs/sub/inner.txt");
    return w.plan();
  };
  const Plan serial = planned(false);
  const Plan ahead = planned(true);
  EXPECT_TRUE(ahead.well_formed());
  EXPECT_EQ(ahead.actions, serial.actions);
  EXPECT_EQ(ahead.notices, serial.notices);
  EXPECT_EQ(ahead.deferred, serial.deferred);
  EXPECT_EQ(ahead.moved, serial.moved);
  EXPECT_EQ(ahead.anchors, serial.anchors);
  // Two empty plans would be equal too, so the plan must be shown to hold the new files.
  EXPECT_GT(serial.actions.size(), 300u);
}

// A new file that meets a new server file of another size is a conflict copy whatever it
// holds: it is read neither when the plan comes to it nor ahead of that; one of the same size
// is read to tell.
TEST(LocalDigest, ANewFileMeetingANewServerFileOfAnotherSizeIsNotRead) {
  struct Case {
    std::string what;
    std::string server_prefix;  // the local files hold "content <number>"
    bool copies;
    bool read;
  };
  // "content 1000" and "CONTENT 1000" both have 12 bytes, so only reading tells them apart; "the
  // server's 1000" has 17, and the size alone settles the case.
  const Case cases[] = {
      {"the same content", "content ", false, true},
      {"the same size, another content", "CONTENT ", true, true},
      {"another size", "the server's ", true, false},
  };
  constexpr int kFiles = 40;
  for (const bool parallel : {false, true}) {
    for (const Case& k : cases) {
      const std::string what = k.what + (parallel ? ", read ahead" : ", one by one");
      PlanWorld w(platform::NamePlatform::Linux, MemFs::Options{.parallel_reads = parallel});
      w.synced_folder("d", "0", "Docs");
      for (int i = 0; i < kFiles; ++i) {
        const std::string number = std::to_string(1000 + i);
        const std::string name = "both " + number + ".txt";
        w.local_file("Docs/" + name, "content " + number);
        w.remote_file("r" + number, "d", name, k.server_prefix + number);
      }
      // Taken once the world is built, so the difference counts only the reads of w.plan(), ahead
      // or in turn.
      const std::uint64_t before = w.fs().calls(FsOp::ReadAt);
      const Plan plan = w.plan();
      EXPECT_EQ(w.fs().calls(FsOp::ReadAt) > before, k.read) << what;
      std::size_t copies = 0;
      std::size_t recorded = 0;
      for (const PlanAction& action : plan.actions) {
        // All 40 pairs must end the same way: as conflict copies without a base update, or as base
        // updates without a copy.
        copies += action.is<PlanAction::ConflictCopy>() ? 1 : 0;
        recorded += action.is<PlanAction::UpdateBase>() ? 1 : 0;
      }
      EXPECT_EQ(copies, k.copies ? kFiles : 0u) << what;
      EXPECT_EQ(recorded, k.copies ? 0u : kFiles) << what;
    }
  }
}

// The base row's digest stands in for the content only while size and time match, the row is given
// and the plan does not reverify. In the other cases the content is read, once for both calls.
TEST(LocalDigest, TheBaseDigestWithoutAReadElseOneReadPerPlan) {
  const std::string stale(64, 'f');  // a base digest the content does not have: seen only unread
  struct Case {
    std::string what;
    std::function<void(PlanWorld&)> arrange;
    bool with_base;
    std::string digest;
    std::uint64_t reads;
  };
  const Case cases[] = {
      {"unchanged since the base", [](PlanWorld&) {}, true, "Known(" + stale + ")", 0},
      {"unchanged, but this plan reverifies", [](PlanWorld& w) { w.reverify = true; }, true,
       known("content"), 1},
      {"edited",
       [](PlanWorld& w) {
         const std::uint8_t more[] = {'!'};
         ASSERT_THAT(w.fs().append_file(split_path("a.txt"), more), IsOk());
       },
       true, known("content!"), 1},
      {"asked without its base row", [](PlanWorld&) {}, false, known("content"), 1},
      {"touched: same size, other time",
       [](PlanWorld& w) { w.fs().set_mtime(split_path("a.txt"), 7); }, true, known("content"), 1},
  };
  for (const Case& k : cases) {
    PlanWorld w;
    w.synced_file("f", "0", "a.txt", "content");
    w.base()[id("f")].sha256 = stale;
    // Runs before w.context(), so the scan already sees the change: the file counts as edited, not
    // as unstable.
    k.arrange(w);
    PlanContext c = w.context();
    const db::BaseRow* base = k.with_base ? &w.base().at(id("f")) : nullptr;
    const std::uint64_t before = w.fs().calls(FsOp::ReadAt);
    EXPECT_EQ(platform::render::to_text(local_digest(c, at(c, "a.txt"), base)), k.digest) << k.what;
    // Asked again in the same context: the count below covers both calls, so an expected 1 means
    // that this one read nothing.
    EXPECT_EQ(platform::render::to_text(local_digest(c, at(c, "a.txt"), base)), k.digest) << k.what;
    EXPECT_EQ(w.fs().calls(FsOp::ReadAt) - before, k.reads) << k.what;
    EXPECT_TRUE(c.plan.notices.empty()) << k.what;
  }
}

// A digest must belong to the file the scan saw. A change after the scan gives Unstable, even in
// the last two cases, where the bytes are still "abc".
TEST(LocalDigest, AFileThatDoesNotHoldStillIsUnstable) {
  struct Case {
    std::string what;
    std::function<void(PlanWorld&)> after_scan;
  };
  const Case cases[] = {
      {"it grows while it is read",
       [](PlanWorld& w) {
         // Appends one byte at the first read only, as the hook removes itself: the file goes from
         // 3 to 4 bytes while its digest is being taken.
         w.fs().set_read_hook([&w](const RelPath& path, std::uint64_t) {
           w.fs().set_read_hook(nullptr);
           const std::uint8_t more[] = {'x'};
           ASSERT_THAT(w.fs().append_file(path, more), IsOk());
         });
       }},
      {"it changed between the scan and the read",
       [](PlanWorld& w) { w.fs().set_mtime(split_path("new.txt"), 99); }},
      {"it was made read-only after the scan",
       [](PlanWorld& w) { ASSERT_THAT(w.fs().set_readonly(split_path("new.txt"), true), IsOk()); }},
  };
  for (const Case& k : cases) {
    PlanWorld w;
    w.local_file("new.txt", "abc");
    PlanContext c = w.context();
    // Runs after w.context(), the reverse of the test above, so the scan holds the state from
    // before the change.
    k.after_scan(w);
    EXPECT_EQ(platform::render::to_text(local_digest(c, at(c, "new.txt"), nullptr)), "Unstable")
        << k.what;
  }
}

// Both errors come back as they were injected, but only the locked file leaves a notice, and
// asking twice does not add a second one.
TEST(LocalDigest, ALockedFileGivesItsErrorAndOneNoticePerPlan) {
  PlanWorld w;
  w.local_file("Docs/busy.txt", "abc");
  w.local_file("other.txt", "abc");
  const platform::FsError busy{"risorsa occupata", platform::FsErrorKind::Locked};
  const platform::FsError denied{"permesso negato", platform::FsErrorKind::PermissionDenied};
  w.fs().inject_fault(FsOp::ReadAt, split_path("Docs/busy.txt"), 0, busy);
  w.fs().inject_fault(FsOp::ReadAt, split_path("other.txt"), 0, denied);
  PlanContext c = w.context();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(local_digest(c, at(c, "Docs/busy.txt"), nullptr), LocalDigest(busy));
    EXPECT_EQ(local_digest(c, at(c, "other.txt"), nullptr), LocalDigest(denied));
  }
  EXPECT_THAT(c.plan.notices,
              ::testing::ElementsAre(PlanNotice(PlanNotice::Locked{"Docs/busy.txt"})));
}

// A move is a new name or another parent node. In "Fresh" the file has a new parent folder but no
// node stands behind it, so that does not count.
TEST(MovedFromBase, ANewNameOrAnotherKnownFolder) {
  struct Case {
    std::string what;
    std::string to;  // where a.txt goes; empty: it stays
    bool moved;
  };
  const Case cases[] = {
      {"in place", "", false},
      {"renamed", "b.txt", true},
      {"into another synced folder", "Docs/a.txt", true},
      {"into a folder no node backs", "Fresh/a.txt", false},
  };
  for (const Case& k : cases) {
    PlanWorld w;
    w.synced_folder("d", "0", "Docs");
    w.synced_file("f", "0", "a.txt");
    w.local_folder("Fresh");
    if (!k.to.empty()) {
      ASSERT_THAT(w.fs().rename(split_path("a.txt"), split_path(k.to)), IsOk());
    }
    const PlanContext c = w.context();
    // The file keeps its file id through the rename, so it still pairs with "f" and at() finds it.
    const std::size_t position = c.local_by_node.at(id("f"));
    EXPECT_EQ(moved_from_base(c, w.base().at(id("f")), position), k.moved) << k.what;
  }
}

// A path stays held only while the grounds for it stand. The digest must equal the recorded one,
// where none matches only none; a row held for a read-only folder also needs its parent given and
// still read-only.
TEST(IsHeldUnchanged, TheSameDigestOrNoneAndAReadOnlyFolderStillReadOnly) {
  PlanWorld w;
  w.remote_folder("ro", "0", "Locked").read_only = protocol::ReadOnlyReason::Retention;
  w.remote_folder("rw", "0", "Free");
  const std::string sha(64, 'a');
  w.hold("bad.txt", "rejected", sha);
  w.hold("BadFolder", "rejected");
  w.hold("Locked/x.txt", std::string(kReadOnlyHeldReason), sha);
  w.hold("Free/x.txt", std::string(kReadOnlyHeldReason), sha);
  const PlanContext c = w.context();
  struct Case {
    std::string path;
    std::optional<std::string> digest;
    std::optional<std::string> parent;
    bool held;
  };
  const Case cases[] = {
      {"bad.txt", sha, std::nullopt, true},
      {"bad.txt", std::string(64, 'b'), std::nullopt, false},  // edited since it was refused
      {"bad.txt", std::nullopt, std::nullopt, false},
      {"BadFolder", std::nullopt, std::nullopt, true},
      {"BadFolder", sha, std::nullopt, false},
      {"Locked/x.txt", sha, "ro", true},
      {"Free/x.txt", sha, "rw", false},  // the folder is writable again
      {"Locked/x.txt", sha, std::nullopt, false},
      {"elsewhere.txt", std::nullopt, std::nullopt, false},
  };
  for (const Case& k : cases) {
    const std::optional<NodeId> parent = k.parent ? std::optional(id(*k.parent)) : std::nullopt;
    EXPECT_EQ(is_held_unchanged(c, split_path(k.path), k.digest, parent), k.held)
        << k.path << " " << k.digest.value_or("(no digest)");
  }
}

TEST(IsUnderHeld, OnlyProperAncestorsByWholeComponents) {
  const HeldRows held{{"a/b", db::HeldRow{std::nullopt, "rejected"}}};
  struct Case {
    std::string path;
    bool under;
  };
  // "a/bc/d" starts with the characters of "a/b", but its second component is "bc", so comparing
  // plain text prefixes would give the wrong answer. The empty path is the root and has no
  // ancestors.
  for (const Case& k : {Case{"a/b/c", true}, Case{"a/b/c/d", true}, Case{"a/b", false},
                        Case{"a/bc/d", false}, Case{"a", false}, Case{"", false}}) {
    EXPECT_EQ(is_under_held(held, split_path(k.path)), k.under) << k.path;
  }
}

// Three things must hold at once: the name or folder differs from the base, the server still has
// the node where the base had it, and the rights cover the change. A rename in place passes
// without the move right; a change of folder needs both the move and the delete right.
TEST(IsLocalMove, ALocalChangeTheServerHasNotMadeAndTheRightsAllow) {
  const std::string nfd_name = "Cafe\xCC\x81.txt";  // "Café.txt" decomposed
  struct Case {
    std::string what;
    std::string to;
    std::function<void(PlanWorld&)> arrange;
    bool local_move;
  };
  const auto none = [](PlanWorld&) {};
  // Restriction 2 lets a rename through but stops a change of folder; 0 stops the rename as well.
  const Case cases[] = {
      {"renamed in place", "b.txt", none, true},
      {"moved to another folder", "Docs/a.txt", none, true},
      {"not moved", "a.txt", none, false},
      {"renamed here and on the server", "b.txt",
       [](PlanWorld& w) { w.remote()[id("f")].name = "c.txt"; }, false},
      {"moved here while the server moved it", "Docs/a.txt",
       [](PlanWorld& w) { w.remote()[id("f")].parent_id = id("d"); }, false},
      {"renamed only in its Unicode form", nfd_name,
       [](PlanWorld& w) { w.remote()[id("f")].name = w.base()[id("f")].name = "Caf\xC3\xA9.txt"; },
       false},
      {"restriction 2: renamed in place", "b.txt",
       [](PlanWorld& w) { w.restrictions[id("f")] = 2; }, true},
      {"restriction 2: moved", "Docs/a.txt", [](PlanWorld& w) { w.restrictions[id("f")] = 2; },
       false},
      {"restriction 0: renamed in place", "b.txt",
       [](PlanWorld& w) { w.restrictions[id("f")] = 0; }, false},
      {"without the move right: moved", "Docs/a.txt", [](PlanWorld& w) { w.may_move = false; },
       false},
      {"without the delete right: moved", "Docs/a.txt", [](PlanWorld& w) { w.may_delete = false; },
       false},
      {"without the move right: renamed in place", "b.txt",
       [](PlanWorld& w) { w.may_move = false; }, true},
  };
  for (const Case& k : cases) {
    PlanWorld w;
    w.synced_folder("d", "0", "Docs");
    w.synced_file("f", "0", "a.txt");
    k.arrange(w);
    // The Unicode case changes only `name`, so `local_name` is still a.txt and the file really is
    // renamed on disk. Its new decomposed name then counts as equal to the composed `name`, which
    // makes it no move.
    const std::string from = w.base()[id("f")].local_name;
    if (k.to != from) {
      ASSERT_THAT(w.fs().rename(split_path(from), split_path(k.to)), IsOk());
    }
    const PlanContext c = w.context();
    EXPECT_EQ(is_local_move(c, id("f")), k.local_move) << k.what;
  }
}

// A path is inside a merged folder when a folder above it has no node of its own but pairs by name
// with a server folder that is synced or spelt otherwise. That folder need not be the nearest one:
// Synced/deep/x.txt qualifies through Synced.
TEST(IsInsideMergedFolder, ANewLocalFolderThatPairsWithASyncedOrOtherwiseNamedRemoteOne) {
  PlanWorld w;
  // A new local folder beside a new remote one of the same name: merged as one new folder.
  w.remote_folder("n", "0", "Same");
  w.local_file("Same/x.txt");
  // A new local folder carrying the name of a synced remote folder whose own copy is elsewhere.
  w.synced_folder("s", "0", "Synced");
  // "Gone" is not on disk, so this row finds no folder by path, and without base children it
  // cannot pair by file id either. The local "Synced" is thus left without a node.
  w.base()[id("s")].local_name = "Gone";
  w.local_file("Synced/x.txt");
  w.local_file("Synced/deep/x.txt");
  // A synced remote folder below a new one: the new local folder of its name has no node
  // behind its own folder, so it pairs with nothing.
  w.remote_folder("o", "0", "Outer");
  w.remote_folder("i", "o", "Inner");
  // Without a file id and with the local name "Away", this row claims no folder of the scan.
  db::BaseRow inner;
  inner.node_id = id("i");
  inner.parent_id = id("o");
  inner.name = "Inner";
  inner.local_name = "Away";
  inner.kind = protocol::NodeKind::Folder;
  w.base()[id("i")] = inner;
  w.local_file("Outer/Inner/deep/x.txt");
  w.local_file("Alone/x.txt");
  // The same name in the other Unicode form: the names pair, their keys differ.
  w.remote_folder("u", "0", "Caf\xC3\xA9");
  w.local_file("Cafe\xCC\x81/x.txt");
  PlanContext c = w.context();
  struct Case {
    std::string path;
    bool inside;
  };
  // Outer/x.txt and top.txt are not on disk: asking by path needs no scan entry.
  for (const Case& k :
       {Case{"Same/x.txt", false}, Case{"Synced/x.txt", true}, Case{"Synced/deep/x.txt", true},
        Case{"Outer/Inner/deep/x.txt", false}, Case{"Outer/x.txt", false},
        Case{"Alone/x.txt", false}, Case{"Cafe\xCC\x81/x.txt", true}, Case{"top.txt", false}}) {
    EXPECT_EQ(is_inside_merged_folder(c, split_path(k.path)), k.inside) << k.path;
  }
  // Asked by scan position, every folder's verdict kept, the answers are the same; the
  // folders that are met again come from the kept verdicts.
  for (int round = 0; round < 2; ++round) {
    // Leaves out the two paths that have no scan position. The second round asks the rest again on
    // the same context, so a wrongly kept verdict would show.
    for (const Case& k : {Case{"Same/x.txt", false}, Case{"Synced/x.txt", true},
                          Case{"Synced/deep/x.txt", true}, Case{"Outer/Inner/deep/x.txt", false},
                          Case{"Alone/x.txt", false}, Case{"Cafe\xCC\x81/x.txt", true}}) {
      const std::optional<std::size_t> at = c.inputs.local.position(split_path(k.path));
      ASSERT_TRUE(at.has_value()) << k.path;
      EXPECT_EQ(is_inside_merged_folder(c, *at), k.inside) << k.path << " round " << round;
    }
  }
}

}  // namespace plan_local_checks_test
}  // namespace
}  // namespace engine::plan
