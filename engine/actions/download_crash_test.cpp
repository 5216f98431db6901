// A replacement interrupted at every step: the engine dies (every later file-system call and
// store write fails without effect), is opened again on the same files, and its passes must
// leave the server's content in place, the local edit (if any) in a conflict copy, and no
// leftover rows or staged files.

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/actions/action_helpers.h"
#include "engine/db/base_table.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "testing/harness/download_world.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {
namespace {
namespace actions_download_crash_test {

using test_support::DownloadWorld;
using test_support::FsCall;
using test_support::FsOp;
using test_support::SqliteFaultVfs;
using test_support::value_or_fail;
using testing::IsEmpty;
using testing_support::IsOk;

struct Scenario {
  const char* what;
  // The user edits the file between the plan and its replacement.
  bool local_edit;
  bool real_fs;
};

class InterruptedReplacement : public testing::TestWithParam<Scenario> {};

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedReplacement,
                         testing::Values(Scenario{"Unchanged", false, true},
                                         Scenario{"EditedMeanwhile", true, true},
                                         Scenario{"UnchangedInMemory", false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(InterruptedReplacement, ThePassesAfterTheRestartSettleEveryStep) {
  const Scenario& s = GetParam();
  const RelPath target{"a.txt"};
  std::uint64_t crashes = 0;
  for (std::uint64_t step = 1;; ++step) {
    SCOPED_TRACE("crash at call event " + std::to_string(step));
    SqliteFaultVfs vfs;
    DownloadWorld w(s.real_fs);
    const protocol::Entry e = w.put("a.txt", "version 1");
    ASSERT_THAT(w.f.engine().sync_pass(), IsOk());
    ASSERT_EQ(w.read("a.txt"), "version 1");
    w.replace(e.id, "version 2");

    // Counts the hooks' events (before and after each call) from the moment the original is
    // moved aside, and dies at the `step`-th.
    bool started = false;
    bool died = false;
    std::uint64_t seen = 0;
    const auto tick = [&] {
      if (!started || died || ++seen != step) return;
      died = true;
      w.f.fault_fs().crash();
      vfs.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_IOERR_WRITE, SqliteFaultVfs::Files::Any,
                  true);
    };
    w.f.fault_fs().set_before_hook([&](const FsCall& call) {
      if (!started && call.op == FsOp::Rename && call.path == target && call.to != nullptr &&
          call.to->size() == 2) {
        started = true;
        if (s.local_edit) w.write("a.txt", "my edit");
      }
      tick();
    });
    w.f.fault_fs().set_after_hook([&](const FsCall&, bool) { tick(); });
    (void)w.f.engine().sync_pass();
    w.f.fault_fs().set_before_hook({});
    w.f.fault_fs().set_after_hook({});
    ASSERT_TRUE(started) << "the pass never replaced the file";

    if (died) {
      ++crashes;
      w.f.drop();
      vfs.disarm();
      w.f.fault_fs().recover();
      w.f.open_or_fail();
      // A path left empty is forgotten by the first plan and downloaded anew by the next.
      ASSERT_THAT(w.f.engine().run_passes(5), IsOk());
    }

    EXPECT_EQ(w.read("a.txt"), "version 2");
    std::vector<std::string> copies;
    for (const std::string& name : w.root()) {
      if (name.starts_with("a (copia in conflitto di PC ")) copies.push_back(name);
    }
    if (s.local_edit) {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(w.read(copies[0]), "my edit");
    } else {
      EXPECT_THAT(copies, IsEmpty());
    }
    EXPECT_THAT(w.intents(), IsEmpty());
    EXPECT_THAT(w.placements(), IsEmpty());
    std::set<std::string> current;
    for (const auto& [node, row] : value_or_fail(db::load_remote(w.f.db()))) {
      current.insert(staging_name(node, row.revision));
    }
    for (const std::string& name : w.staging()) {
      EXPECT_TRUE(current.contains(name)) << name << " left in the staging folder";
    }
    if (!died) break;
  }
  // Every step of the replacement was interrupted once before the run that went through.
  EXPECT_GE(crashes, 8u);
}

// A new file's placement interrupted around the rename of its staged file into place, after
// which another device moves the file into a folder whose name this platform cannot hold: the
// node must end on the server alone, as any node under such a name does, with no placements row
// waiting for a download that never comes. Nothing goes to the server again, unless the server's
// content changed too: the placed file is then told apart from a local edit by nothing, and
// stays as an item of its own.
struct CutPlacement {
  const char* what;
  bool renamed;              // the staged file reached its place before the engine died
  bool placed_file_removed;  // the user deleted the placed file before the restart
  bool changed_on_server;    // the other device also wrote new content
};

class PlacementCutBeforeAnImpossibleMove : public testing::TestWithParam<CutPlacement> {};

INSTANTIATE_TEST_SUITE_P(Cases, PlacementCutBeforeAnImpossibleMove,
                         testing::Values(CutPlacement{"StillStaged", false, false, false},
                                         CutPlacement{"PlacedWithoutItsBaseRow", true, false,
                                                      false},
                                         CutPlacement{"PlacedThenDeleted", true, true, false},
                                         CutPlacement{"PlacedThenChanged", true, false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(PlacementCutBeforeAnImpossibleMove, TheNodeStaysOnTheServerAloneAndNoRowIsLeft) {
  const CutPlacement& s = GetParam();
  const http::Space space = http::Space::personal();
  SqliteFaultVfs vfs;
  DownloadWorld w(false);
  const protocol::Entry e = w.put("a.txt", "the server's content");
  const RelPath staged{std::string(kStagingFolderName), staging_name(e.id, e.revision)};
  bool died = false;
  const auto die = [&] {
    died = true;
    w.f.fault_fs().crash();
    vfs.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_IOERR_WRITE, SqliteFaultVfs::Files::Any, true);
  };
  const auto is_placing = [&](const FsCall& call) {
    return call.op == FsOp::Rename && call.path == staged;
  };
  w.f.fault_fs().set_before_hook([&](const FsCall& call) {
    if (!died && !s.renamed && is_placing(call)) die();
  });
  w.f.fault_fs().set_after_hook([&](const FsCall& call, bool succeeded) {
    if (!died && s.renamed && succeeded && is_placing(call)) die();
  });
  (void)w.f.engine().sync_pass();
  w.f.fault_fs().set_before_hook({});
  w.f.fault_fs().set_after_hook({});
  ASSERT_TRUE(died) << "the pass never placed the download";
  w.f.drop();
  vfs.disarm();
  w.f.fault_fs().recover();
  w.f.open_or_fail();
  ASSERT_EQ(w.placements().size(), 1u);
  ASSERT_EQ(w.read("a.txt").has_value(), s.renamed);
  if (s.placed_file_removed) {
    ASSERT_THAT(w.f.fs().remove_file(RelPath{"a.txt"}), IsOk());
  }

  const auto folder = w.f.model().put_folder(
      space, protocol::NodeId(w.f.model().personal_root_id()), std::string(300, 'x'));
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(w.f.model().move_as_other(space, e.id, folder->id, "a.txt").has_value());
  if (s.changed_on_server) {
    ASSERT_TRUE(w.f.model()
                    .replace_content(space, e.id, test_support::Content::text("another device's"))
                    .has_value());
  }
  ASSERT_THAT(w.f.engine().run_passes(5), IsOk());

  EXPECT_THAT(w.placements(), IsEmpty());
  EXPECT_FALSE(value_or_fail(db::load_base(w.f.db())).contains(e.id));
  std::vector<std::string> files;
  for (const protocol::Entry& entry : w.f.model().entries(space)) {
    if (entry.kind == protocol::NodeKind::File) files.push_back(entry.path);
  }
  const std::string moved = "/" + folder->name + "/a.txt";
  if (s.changed_on_server) {
    EXPECT_EQ(w.read("a.txt"), "the server's content");
    EXPECT_THAT(files, testing::UnorderedElementsAre(moved, "/a.txt"));
  } else {
    EXPECT_FALSE(w.read("a.txt").has_value());
    EXPECT_THAT(files, testing::ElementsAre(moved));
  }
  EXPECT_EQ(w.f.model().entry(space, e.id)->parent_id, folder->id);
  // A staged download stays while its revision is current, for the day the file has a place.
  if (s.renamed) {
    EXPECT_THAT(w.staging(), IsEmpty());
  } else {
    EXPECT_THAT(w.staging(), testing::ElementsAre(staged.components().back()));
  }
  bool reported = false;
  for (const std::string& event : w.events()) {
    reported = reported || event.find("\"incompatible_name\"") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

}  // namespace actions_download_crash_test
}  // namespace
}  // namespace engine
