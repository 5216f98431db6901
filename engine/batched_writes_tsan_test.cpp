// The pass's grouped store writes, seen from outside: how often a first sync commits, and what a
// crash at any commit of a batch of uploads and downloads leaves for the passes after it. The
// crash is simulated in process at a chosen sync of the store or write to its log, or just
// after a transfer ends, at the commit that would record it: from that instant every write and
// sync of the store, every call of the file system and every call to the server fails without
// effect, as if the process had died there; then the engine is dropped and opened again on the
// same files and the same server, and its passes must end with every file once on the server
// and once in the tree.
//
// VELUCARTA_CRASH_SEEDS sets how many random crash points the crash test tries (default 24).

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/actions/action_helpers.h"
#include "engine/db/intent_table.h"
#include "engine/db/placement_table.h"
#include "engine/db/queue_table.h"
#include "engine/engine.h"
#include "engine/job_runner.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {
namespace {
namespace batched_writes_tsan_test {

using protocol::NodeId;
using test_support::ApiOp;
using test_support::Content;
using test_support::EngineFixture;
using test_support::SqliteFaultVfs;
using test_support::value_or_fail;
using testing_support::IsOk;

const http::Space kPersonal = http::Space::personal();

// The files of a first sync: each name with the content it must end with on both sides.
using Files = std::map<std::string, std::string>;

// Puts `uploads` files in the local root and `downloads` files on the server, at the top of
// both, each with content of its own.
Files seed(EngineFixture& f, int uploads, int downloads) {
  Files files;
  for (int i = 0; i < uploads; ++i) {
    const std::string name = "su-" + std::to_string(i) + ".txt";
    const std::string content = "local content " + std::to_string(i * 7919);
    const RelPath path{name};
    EXPECT_THAT(f.fs().create_new_file(path), IsOk());
    EXPECT_THAT(f.fs().append_file(path, std::vector<std::uint8_t>(content.begin(), content.end())),
                IsOk());
    files.emplace(name, content);
  }
  const NodeId root(f.model().personal_root_id());
  for (int i = 0; i < downloads; ++i) {
    const std::string name = "dal-server-" + std::to_string(i) + ".txt";
    const std::string content = "server content " + std::to_string(i * 104729);
    EXPECT_TRUE(f.model().put_file(kPersonal, root, name, Content::text(content)).has_value());
    files.emplace(name, content);
  }
  return files;
}

std::string read_local(platform::FileSystem& fs, const std::string& name) {
  auto bytes = fs.read_at(RelPath{name}, 0, std::numeric_limits<std::uint32_t>::max());
  if (!bytes) return "<unreadable>";
  return std::string(bytes->begin(), bytes->end());
}

// Every file once on the server and once in the tree, with its content, and nothing else on
// either side: no conflict copy, no second upload, no leftover in the staging folder or store.
void expect_settled(EngineFixture& f, const Files& files) {
  Files server;
  for (const protocol::Entry& entry : f.model().entries(kPersonal)) {
    if (entry.kind != protocol::NodeKind::File) continue;
    const auto content = f.model().content(kPersonal, entry.id);
    const std::vector<std::uint8_t> bytes =
        content ? content->read(0, content->size()) : std::vector<std::uint8_t>{};
    EXPECT_TRUE(server.emplace(entry.name, std::string(bytes.begin(), bytes.end())).second)
        << "twice on the server: " << entry.name;
  }
  EXPECT_EQ(server, files);
  EXPECT_EQ(f.model().check_invariants(), std::nullopt);
  EXPECT_EQ(f.model().open_uploads(), 0u);

  Files tree;
  auto listed = f.fs().read_dir(RelPath{});
  ASSERT_THAT(listed, IsOk());
  for (const platform::DirEntry& entry : *listed) {
    if (entry.name == kStagingFolderName) continue;
    tree.emplace(entry.name, read_local(f.fs(), entry.name));
  }
  EXPECT_EQ(tree, files);
  auto staged = f.fs().read_dir(RelPath{std::string(kStagingFolderName)});
  ASSERT_THAT(staged, IsOk());
  EXPECT_THAT(*staged, testing::IsEmpty());

  EXPECT_THAT(value_or_fail(db::load_ops(f.db())), testing::IsEmpty());
  EXPECT_THAT(value_or_fail(db::load_intents(f.db())), testing::IsEmpty());
  EXPECT_THAT(value_or_fail(db::load_placements(f.db())), testing::IsEmpty());
}

std::uint64_t store_commits(const SqliteFaultVfs& vfs) {
  // In WAL mode with full syncs every commit that wrote something syncs the log once.
  return vfs.count(SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Wal);
}

// A never-synced member with its files on `workers` transfer workers, its store going through
// the fault layer.
struct FirstSync {
  struct Shape {
    const char* what;
    std::uint64_t workers;
    int uploads;
    int downloads;
  };

  explicit FirstSync(const Shape& shape) : f(options(shape.workers)) {
    f.open_or_fail();
    files = seed(f, shape.uploads, shape.downloads);
  }
  static EngineFixture::Options options(std::uint64_t workers) {
    EngineFixture::Options o;
    o.config.max_parallel_transfers = workers;
    return o;
  }

  SqliteFaultVfs vfs;  // first: the store must open through it
  EngineFixture f;
  Files files;
};

TEST(BatchedWrites, AFirstSyncCommitsOnceForEachWindowOfFiles) {
  // The rows that guard a window of transfers (the ops rows before their uploads leave, the
  // placements rows before their renames) share one commit, which also carries the results
  // applied before it; the results after the last window ride with the run's last commit.
  // Beyond the windows' commits a pass commits what it wrote before a run of workers and at its
  // end. A commit for each file would make at least one per file.
  const FirstSync::Shape shapes[] = {
      {"uploads inline", 1, 150, 0},
      {"downloads inline", 1, 0, 150},
      {"both ways inline", 1, 75, 75},
      {"uploads on four workers", 4, 150, 0},
      {"downloads on four workers", 4, 0, 150},
      {"both ways on four workers", 4, 75, 75},
  };
  for (const FirstSync::Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    FirstSync w(shape);
    SqliteFaultVfs& vfs = w.vfs;
    EngineFixture& f = w.f;
    const Files& files = w.files;
    vfs.reset_counts();
    auto report = f.engine().sync_pass();
    ASSERT_THAT(report, IsOk());
    EXPECT_EQ(report->done, files.size());
    const std::uint64_t windows =
        (files.size() + TransferWindow::kSize - 1) / TransferWindow::kSize;
    EXPECT_LE(store_commits(vfs), windows + 3);
    expect_settled(f, files);
  }
}

// A first sync and the step of it a case strikes at.
struct StepCase {
  FirstSync::Shape shape;
  std::uint64_t step;
};

TEST(BatchedWrites, AFailedCommitKeepsTheEffectItGuardsFromHappening) {
  // The step: the store sync that fails, the commit that precedes the first guarded effect.
  const StepCase cases[] = {
      // The first window's ops rows, with what the pass wrote before them.
      {{"an inline upload's request", 1, 3, 0}, 1},
      // The batch starts with the commit of the inline run; the first window's comes next.
      {{"the hand-out of uploads", 4, 3, 0}, 2},
      // The first window's placements rows.
      {{"an inline download's rename into place", 1, 0, 3}, 1},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.shape.what);
    FirstSync w(c.shape);
    SqliteFaultVfs& vfs = w.vfs;
    EngineFixture& f = w.f;
    const Files& files = w.files;
    vfs.fail_at(SqliteFaultVfs::Op::Sync, c.step, SQLITE_IOERR_FSYNC, SqliteFaultVfs::Files::Wal);
    auto failed = f.engine().sync_pass();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().extended_code, SQLITE_IOERR_FSYNC);
    // Nothing the lost rows were to guard took place.
    for (const ApiOp op : {ApiOp::OpenUpload, ApiOp::DirectUpload, ApiOp::CommitUpload}) {
      EXPECT_EQ(f.api().hooks().count_of(op), 0u) << test_support::op_name(op);
    }
    for (const auto& [name, content] : files) {
      if (name.starts_with("dal-server-")) {
        EXPECT_FALSE(f.fs().metadata(RelPath{name})->has_value()) << name;
      }
    }
    vfs.disarm();
    f.reopen();
    ASSERT_THAT(f.engine().sync_pass(), IsOk());
    expect_settled(f, files);
  }
}

std::uint64_t crash_seeds() {
  const char* text = std::getenv("VELUCARTA_CRASH_SEEDS");
  if (text == nullptr) return 24;
  return std::strtoull(text, nullptr, 10);
}

// From the call of `die`, every server call fails before it reaches the model.
void cut_off_server(test_support::FakeSyncApi& api) {
  for (int op = 0; op <= static_cast<int>(ApiOp::Logout); ++op) {
    api.hooks().add_fault(test_support::Fault{
        .op = static_cast<ApiOp>(op),
        .error = protocol::ClientError::network("the process is gone"),
        .nth = 1,
        .count = std::numeric_limits<std::size_t>::max() / 2,
    });
  }
}

// The crash test's first sync, on the engine's own number of workers.
const FirstSync::Shape kCrashShape{"crash", EngineConfig{}.max_parallel_transfers, 5, 5};

// Where the crash test's process dies: at the n-th store sync, which leaves the frames written
// before it in the log (the next open finds that commit), or at the n-th write to the log,
// which loses the rest of the commit it belongs to.
struct CrashPoint {
  const char* what;
  SqliteFaultVfs::Op op;
  SqliteFaultVfs::Files files;
};
constexpr CrashPoint kCrashPoints[] = {
    {"store sync", SqliteFaultVfs::Op::Sync, SqliteFaultVfs::Files::Any},
    {"write to the log", SqliteFaultVfs::Op::Write, SqliteFaultVfs::Files::Wal},
};

// The points of a first pass over the crash test's files that nothing interrupts.
std::uint64_t points_of_an_uninterrupted_pass(const CrashPoint& point) {
  FirstSync w(kCrashShape);
  w.vfs.reset_counts();
  EXPECT_THAT(w.f.engine().sync_pass(), IsOk());
  return w.vfs.count(point.op, point.files);
}

TEST(BatchedWrites, ACrashAtAnyStoreSyncOrLogWriteOfABatchIsSettledAfterReopening) {
  for (const CrashPoint& point : kCrashPoints) {
    const std::uint64_t points = points_of_an_uninterrupted_pass(point);
    ASSERT_GE(points, 2u);
    const std::uint64_t seeds = crash_seeds();
    for (std::uint64_t run = 1; run <= seeds; ++run) {
      std::mt19937_64 random(run);
      const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(1, points)(random);
      SCOPED_TRACE("seed " + std::to_string(run) + ", crash at " + point.what + " " +
                   std::to_string(at));

      FirstSync w(kCrashShape);
      SqliteFaultVfs& vfs = w.vfs;
      EngineFixture& f = w.f;
      const Files& files = w.files;
      vfs.reset_counts();
      vfs.die_at(point.op, at, point.files, [&] {
        f.fault_fs().crash();
        cut_off_server(f.api());
      });
      const auto first = f.engine().sync_pass();
      if (vfs.dead()) {
        // The pass that dies ends with the store's error.
        EXPECT_FALSE(first.has_value());
      } else {
        // The workers' results came back in other groups than in the measured pass, so this
        // one took fewer steps than the chosen one; it is settled all the same.
        EXPECT_THAT(first, IsOk());
        EXPECT_LT(vfs.count(point.op, point.files), at);
      }

      f.drop();
      vfs.disarm();
      f.fault_fs().recover();
      f.api().hooks().clear_faults();
      f.open_or_fail();
      for (int pass = 0; pass < 4; ++pass) {
        auto report = f.engine().sync_pass();
        ASSERT_THAT(report, IsOk());
        f.clock().advance(3'600'000);  // past any retry time
      }
      expect_settled(f, files);
      if (HasFailure()) return;
    }
  }
}

// The name of the file a transfer call moves, for the calls that start or end one.
std::optional<std::string> transferred_name(const test_support::ApiCall& call,
                                            EngineFixture& f) {
  if (call.open) return call.open->name;
  if (call.direct) return call.direct->name;
  if (call.commit) {
    if (const auto* fresh = call.commit->target.new_file()) return fresh->name;
  }
  if (call.download) {
    const auto entry = f.model().entry(kPersonal, call.download->node_id);
    if (entry) return entry->name;
  }
  return std::nullopt;
}

TEST(BatchedWrites, AFileTransferredBeforeItsGroupCommitsIsNotTransferredAgain) {
  // The step: the transfer end (a download renamed into place, an upload's commit answered)
  // after which the next commit, that of the group holding its result, never lands.
  const StepCase cases[] = {
      {{"uploads inline", 1, 6, 0}, 2},
      {{"downloads inline", 1, 0, 6}, 2},
      // The crash takes the commit before the second window leaves: the results of the whole
      // first window are lost with it.
      {{"a second window inline", 1, 40, 40}, 60},
      {{"both ways on four workers, early", 4, 6, 6}, 1},
      {{"both ways on four workers, late", 4, 6, 6}, 9},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.shape.what);
    FirstSync w(c.shape);
    EngineFixture& f = w.f;
    std::mutex mutex;
    std::set<std::string> ended;  // the files whose transfer ended before the crash was armed
    bool armed = false;
    const auto transfer_ended = [&](const std::string& name) {
      const std::lock_guard lock(mutex);
      if (armed) return;
      ended.insert(name);
      if (ended.size() < c.step) return;
      armed = true;
      // The commit's frames never reach the log: one written before a failed sync would still
      // be found there by the next open.
      w.vfs.die_at(SqliteFaultVfs::Op::Write, 1, SqliteFaultVfs::Files::Wal, [&] {
        f.fault_fs().crash();
        cut_off_server(f.api());
      });
    };
    f.fault_fs().set_after_hook([&](const test_support::FsCall& call, bool succeeded) {
      if (succeeded && call.op == test_support::FsOp::Rename && call.to != nullptr &&
          call.path.components().front() == kStagingFolderName) {
        transfer_ended(call.to->text());
      }
    });
    f.api().hooks().set_call_hook(
        [&](const test_support::ApiCall& call) -> std::optional<test_support::Fault> {
          if (call.op == ApiOp::CommitUpload || call.op == ApiOp::DirectUpload) {
            if (auto name = transferred_name(call, f)) transfer_ended(*name);
          }
          return std::nullopt;
        });
    w.vfs.reset_counts();
    EXPECT_FALSE(f.engine().sync_pass().has_value());
    ASSERT_TRUE(w.vfs.dead()) << "the pass never reached the commit after transfer " << c.step;
    f.fault_fs().set_after_hook({});
    f.api().hooks().set_call_hook({});

    f.drop();
    w.vfs.disarm();
    f.fault_fs().recover();
    f.api().hooks().clear_faults();
    const std::size_t calls_before = f.api().hooks().calls().size();
    f.open_or_fail();
    for (int pass = 0; pass < 3; ++pass) {
      ASSERT_THAT(f.engine().sync_pass(), IsOk());
      f.clock().advance(3'600'000);
    }
    expect_settled(f, w.files);
    const std::vector<test_support::ApiCall> calls = f.api().hooks().calls();
    for (std::size_t i = calls_before; i < calls.size(); ++i) {
      const test_support::ApiCall& call = calls[i];
      if (call.op != ApiOp::OpenUpload && call.op != ApiOp::DirectUpload &&
          call.op != ApiOp::DownloadContent) {
        continue;
      }
      const std::optional<std::string> name = transferred_name(call, f);
      ASSERT_TRUE(name.has_value());
      EXPECT_FALSE(ended.contains(*name))
          << *name << " was transferred again: " << test_support::op_name(call.op);
    }
    if (HasFailure()) break;
  }
}

}  // namespace batched_writes_tsan_test
}  // namespace
}  // namespace engine
