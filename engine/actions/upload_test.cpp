/*
 * Drives the engine through an upload on the coordinating thread and checks what each stage leaves
 * in the store, the fake server, the pass and the event list. The tests follow the order of a real
 * upload: prepare_upload decides whether a file may go now and queues its row, execute_action runs
 * the whole road from a planned action, and apply_upload_outcome turns a result into changes of
 * the queue, the base, the holds and the waits. Waits, refusals and pauses live in the engine, so
 * a case that must not see another's state builds its own Up. Times are judged against the
 * fixture's clock, and events are compared as text.
 */
#include "engine/actions/upload.h"

#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/db/base_table.h"
#include "engine/db/content_table.h"
#include "engine/db/held_table.h"
#include "engine/db/queue_table.h"
#include "engine/db/recent_table.h"
#include "engine/engine.h"
#include "engine/saturating.h"
#include "platform/encoding/sha256.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/virtual_pacing_clock.h"

namespace engine {
namespace {
namespace actions_upload_test {

using plan::PlanAction;
using platform::FsErrorKind;
using protocol::ClientError;
using protocol::NodeId;
using protocol::Revision;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::value_or_fail;
using testing_support::IsOk;
using Code = protocol::ErrorCode;
using Peer = EngineTestPeer;

// Serves both as the parent of files at the top level and as the root id handed to the engine, so
// a path such as a.txt resolves to a child of this node.
const NodeId kRoot("0");
const http::Space kPersonal = http::Space::personal();

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An engine on a store file and a synced root, with one pass context.
struct Up {
  // The store is opened here, with the options already moved into the fixture, so settings such as
  // direct_upload_max or real_fs have to be filled in before an Up is built.
  explicit Up(EngineFixture::Options options = {}) : f(std::move(options)) { f.open_or_fail(); }

  Engine& e() { return f.engine(); }

  // Writes `content` at `path` (replacing what is there) and plans its upload as the planner
  // would: the digest and the metadata the file has now.
  PlanAction::Upload file(const RelPath& path, std::string_view content,
                          std::optional<PlanAction::Overwrite> overwrite = std::nullopt) {
    (void)f.fs().remove_file(path);
    // The file is made anew rather than rewritten in place. The result of the removal above is
    // ignored because on a first call there is nothing to remove.
    EXPECT_THAT(f.fs().create_new_file(path), IsOk());
    EXPECT_THAT(f.fs().append_file(path, bytes_of(content)), IsOk());
    auto meta = f.fs().metadata(path);
    // Two layers are checked: the outer one says whether the call succeeded, the inner one whether
    // there is a file at the path.
    EXPECT_TRUE(meta && meta->has_value());
    // The metadata was read after the last write, so the plan matches the disk until someone
    // writes the path again. A second call for the same path makes an earlier returned action
    // stale, which one test below relies on.
    return PlanAction::Upload{path, std::move(overwrite), platform::sha256_hex(content), **meta};
  }

  // Goes through the engine's own dispatch of a planned action, so the target is worked out from
  // the path and the pass. Tests that call prepare_upload directly hand the target in instead.
  ItemOutcome run(const PlanAction::Upload& action) {
    return Peer::execute_action(e(), action, kRoot, pass);
  }

  // Queues the row and sends nothing. The target is a.txt under the root whatever path the action
  // has, so callers plan that same path. A store error fails the test inside value_or_fail, which
  // leaves an empty result to mean that a gate held the upload back.
  std::optional<UploadJob> prepare(const PlanAction::Upload& a) {
    const protocol::CommitTarget target = protocol::CommitTarget::NewFile{kRoot, "a.txt"};
    return value_or_fail(e().prepare_upload(a.path, target, a.hash, a.meta, pass));
  }

  // This and the three readers below load from the database at each call, so they show what was
  // really stored and not what the engine holds in memory.
  std::vector<db::OpRow> ops() { return value_or_fail(db::load_ops(f.db())); }
  db::BaseRows base() { return value_or_fail(db::load_base(f.db())); }
  std::map<std::string, db::HeldRow> held() { return value_or_fail(db::load_held(f.db())); }
  std::vector<db::RecentEvent> recent() { return value_or_fail(db::load_recent(f.db())); }
  // Taking the events also empties the list: a second call returns just what was raised since the
  // first.
  std::vector<std::string> events() { return f.take_event_texts(); }

  EngineFixture f;
  // Lives as long as the Up, so several runs in one test count as the same pass and see each
  // other's additions to node_by_path and base_rows.
  PassContext pass;
};

// Gives an expected event the same JSON form as the texts taken from the fixture, so the two can
// be compared as strings.
std::string text_of(EngineEvent event) { return to_json_text(event); }

// Describes a file that need not exist on disk, which is enough for prepare_upload because it
// judges the size and copies the rest. The id 77 and the time 5'000 come back in the job's stat.
platform::FsMeta meta_of_size(std::uint64_t size) {
  return platform::FsMeta{.kind = platform::FsEntryKind::File,
                          .size = size,
                          .mtime_ns = 5'000,
                          .file_id = 77,
                          .readonly = false};
}

// Each row of the table puts the engine in one state, asks once for an upload of the given size,
// and checks the answer together with everything the refusal may leave behind. Pairs of rows sit
// on either side of a boundary: a wait ending at 1'001 still holds at 1'000, one ending at 1'000
// does not.
TEST(PrepareUpload, GatesHoldBackAtTheirBoundariesInTheirOrder) {
  constexpr std::uint64_t kNow = 1'000;  // the fixture's clock
  struct Case {
    const char* what;
    std::function<void(Engine&, PassContext&)> setup;
    std::uint64_t size;
    // Whether a job is expected; it also fixes the number of queued rows, one with a job and none
    // without.
    bool job;
    std::vector<std::string> events;
    // The figures the engine keeps for its quota pause after the call. They are present in just
    // those cases that announce a full quota, and equal the figures in the event.
    std::optional<QuotaFigures> pause;
    // Whether the stored refusal is still there afterwards. A refusal that has expired or been
    // overtaken by new quota figures must be cleared, not merely passed over.
    bool refusal_kept;
  };
  const auto quota = [](std::uint64_t used, std::optional<std::uint64_t> total) {
    protocol::Quota q;
    q.used = used;
    q.total = total;
    return q;
  };
  // Taken at 50 used of 100 and valid for one more millisecond, so the cases that use it unchanged
  // fail or pass on the quota figures and not on time.
  const QuotaRefusal refusal{QuotaFigures{50, 100}, kNow + 1};
  const std::string full_50_100 = text_of(EngineEvent::QuotaFull{50, 100});
  const std::string full_90_100 = text_of(EngineEvent::QuotaFull{90, 100});
  // Size 0 fits even with 120 used of 100, so an empty file that is held back was stopped by
  // something other than the remaining space. At 90 used of 100, 10 bytes go through and 11 do
  // not.
  const std::vector<Case> cases = {
      {"nothing holds", [](Engine&, PassContext&) {}, 10, true, {}, std::nullopt, false},
      {"a quota refusal in this pass", [](Engine&, PassContext& p) { p.quota_refused = true; }, 0,
       false, {}, std::nullopt, false},
      {"storage full until later",
       [](Engine& e, PassContext&) { Peer::storage_full_until(e) = kNow + 1; }, 0, false, {},
       std::nullopt, false},
      {"storage full until now",
       [](Engine& e, PassContext&) { Peer::storage_full_until(e) = kNow; }, 0, true, {},
       std::nullopt, false},
      {"space unconfigured until later",
       [](Engine& e, PassContext&) { Peer::space_unconfigured_until(e) = kNow + 1; }, 0, false,
       {}, std::nullopt, false},
      {"space unconfigured until now",
       [](Engine& e, PassContext&) { Peer::space_unconfigured_until(e) = kNow; }, 0, true, {},
       std::nullopt, false},
      {"a refusal that still holds",
       [&](Engine& e, PassContext&) {
         // The refusal was made at 50 used and the quota now says 60 under the same total, so no
         // space was freed and it holds. The event and the pause carry the newer 60, not the
         // refusal's 50.
         Peer::quota_refusal(e) = refusal;
         Peer::quota(e) = quota(60, 100);
       },
       0, false, {text_of(EngineEvent::QuotaFull{60, 100})}, QuotaFigures{60, 100}, true},
      {"a refusal judged on its own figures",
       [&](Engine& e, PassContext&) { Peer::quota_refusal(e) = refusal; }, 0, false,
       {full_50_100}, QuotaFigures{50, 100}, true},
      {"a refusal expired now",
       [&](Engine& e, PassContext&) {
         // The expiry equals the clock, 1'000, and that already counts as over.
         Peer::quota_refusal(e) = QuotaRefusal{QuotaFigures{50, 100}, kNow};
       },
       0, true, {}, std::nullopt, false},
      {"a refusal under another total",
       [&](Engine& e, PassContext&) {
         // The usage is unchanged at 50, so the new total of 200 alone is what ends the refusal.
         Peer::quota_refusal(e) = refusal;
         Peer::quota(e) = quota(50, 200);
       },
       0, true, {}, std::nullopt, false},
      {"a refusal while the quota has no total any more",
       [&](Engine& e, PassContext&) {
         Peer::quota_refusal(e) = refusal;
         Peer::quota(e) = quota(50, std::nullopt);
       },
       0, true, {}, std::nullopt, false},
      {"a refusal after space was freed",
       [&](Engine& e, PassContext&) {
         // One byte less than the 50 the refusal was made at is enough to count as freed space.
         Peer::quota_refusal(e) = refusal;
         Peer::quota(e) = quota(49, 100);
       },
       0, true, {}, std::nullopt, false},
      {"exactly the remaining space",
       [&](Engine& e, PassContext&) { Peer::quota(e) = quota(90, 100); }, 10, true, {},
       std::nullopt, false},
      {"one byte more than the remaining space",
       [&](Engine& e, PassContext&) { Peer::quota(e) = quota(90, 100); }, 11, false,
       {full_90_100}, QuotaFigures{90, 100}, false},
      {"an empty file when more than the total is used",
       [&](Engine& e, PassContext&) { Peer::quota(e) = quota(120, 100); }, 0, true, {},
       std::nullopt, false},
      {"one byte when more than the total is used",
       [&](Engine& e, PassContext&) { Peer::quota(e) = quota(120, 100); }, 1, false,
       {text_of(EngineEvent::QuotaFull{120, 100})}, QuotaFigures{120, 100}, false},
      {"a quota without a total",
       [&](Engine& e, PassContext&) { Peer::quota(e) = quota(1'000'000, std::nullopt); },
       1'000'000, true, {}, std::nullopt, false},
      {"storage full comes before the quota",
       [&](Engine& e, PassContext&) {
         // With 10 bytes left, 11 would also fail the quota check and announce it. The empty event
         // list and the absent pause show that the storage wait answered first.
         Peer::storage_full_until(e) = kNow + 1;
         Peer::quota(e) = quota(90, 100);
       },
       11, false, {}, std::nullopt, false},
      {"a held refusal comes before the remaining space",
       [&](Engine& e, PassContext&) {
         // One byte would fit in the 50 that remain, so only the refusal can hold it back. Usage
         // equal to the refusal's own figure does not count as freed.
         Peer::quota_refusal(e) = refusal;
         Peer::quota(e) = quota(50, 100);
       },
       1, false, {full_50_100}, QuotaFigures{50, 100}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Up up;
    // The table's boundaries are written as kNow and kNow + 1 and mean nothing unless the engine's
    // clock stands exactly there.
    ASSERT_EQ(up.f.clock().now_ms(), kNow);
    c.setup(up.e(), up.pass);
    const auto job = up.e().prepare_upload(
        RelPath{"a.txt"}, protocol::CommitTarget::NewFile{kRoot, "a.txt"},
        std::string(64, 'c'), meta_of_size(c.size), up.pass);
    // Being held back is a successful result without a job; the error side is kept for failures,
    // so the two are checked separately.
    ASSERT_THAT(job, IsOk());
    EXPECT_EQ(job->has_value(), c.job);
    EXPECT_EQ(up.ops().size(), c.job ? 1u : 0u);
    EXPECT_EQ(up.events(), c.events);
    EXPECT_EQ(Peer::quota_pause(up.e()), c.pause);
    EXPECT_EQ(Peer::quota_refusal(up.e()).has_value(), c.refusal_kept);
  }
}

// With 95 used of 100 there are 5 bytes left and each attempt asks for 6. The first refusal starts
// the pause and announces it; the second falls into the same pause and stays silent.
TEST(PrepareUpload, AnnouncesAFullQuotaOncePerPause) {
  Up up;
  protocol::Quota quota;
  quota.used = 95;
  quota.total = 100;
  Peer::quota(up.e()) = quota;
  // The lambda returns nothing because a fatal assertion needs a void function, and a failed one
  // leaves just the lambda.
  const auto over = [&] {
    auto job = up.e().prepare_upload(RelPath{"a.txt"},
                                     protocol::CommitTarget::NewFile{kRoot, "a.txt"},
                                     std::string(64, 'c'), meta_of_size(6), up.pass);
    ASSERT_THAT(job, IsOk());
    EXPECT_FALSE(job->has_value());
  };
  over();
  over();
  EXPECT_EQ(up.events(), std::vector{text_of(EngineEvent::QuotaFull{95, 100})});
  // The user asks to try again: a new pause, announced again.
  up.e().retry_paused_uploads();
  (void)up.events();
  // Whatever the retry itself announced was drained just above, so the list checked below holds
  // only what these two refusals add.
  over();
  over();
  EXPECT_EQ(up.events(), std::vector{text_of(EngineEvent::QuotaFull{95, 100})});
  EXPECT_TRUE(up.ops().empty());
}

TEST(PrepareUpload, QueuesTheUploadUnderAFreshKeyBeforeAnyRequest) {
  Up up;
  const platform::FsMeta meta = meta_of_size(12);
  const protocol::CommitTarget target =
      protocol::CommitTarget::Overwrite{NodeId("n-9"), Revision("r-3")};
  auto first = up.e().prepare_upload(RelPath{"docs", "a.txt"}, target, std::string(64, 'd'), meta,
                                     up.pass);
  auto second = up.e().prepare_upload(RelPath{"docs", "b.txt"}, target, std::string(64, 'e'),
                                      meta, up.pass);
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  ASSERT_TRUE(first->has_value() && second->has_value());
  const UploadJob& job = **first;
  EXPECT_EQ(job.key.size(), 36u) << job.key;  // a store UUID; its form is the store's to test
  EXPECT_NE(job.key, (*second)->key);
  EXPECT_EQ(job.local_path, "docs/a.txt");
  EXPECT_EQ(job.target, target);
  EXPECT_EQ(job.sha256, std::string(64, 'd'));
  EXPECT_EQ(job.size, 12u);
  // The order is file id, size and modification time, all copied from the metadata of the plan.
  EXPECT_EQ(job.stat, (StatSnap{77, 12, 5'000}));
  EXPECT_EQ(job.upload_id, std::nullopt);
  EXPECT_FALSE(job.committing);
  EXPECT_FALSE(job.direct);
  EXPECT_TRUE(up.f.api().hooks().calls().empty());

  const std::vector<db::OpRow> ops = up.ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].id, job.op_id);
  EXPECT_EQ(ops[0].key, job.key);
  // Together with the next check this is a round trip: job to operation to stored row and back
  // gives an equal job. A member added to the job but not to the stored form would show up here
  // once it has a value other than its default.
  EXPECT_EQ(ops[0].op, OpKind(upload_op_of(job)));
  EXPECT_EQ(upload_job_from_op(ops[0]), job);
  EXPECT_EQ(upload_job_from_op(db::OpRow{1, "k", OpKind::Trash{NodeId("1"), Revision("2"), {}}}),
            std::nullopt);
}

// The limit is inclusive: with 10, a file of 10 bytes goes directly and one of 11 does not. An
// unset limit and a limit of 0 differ, since 0 still lets an empty file go directly while unset
// lets nothing.
TEST(PrepareUpload, DirectWhenTheSizeIsWithinTheSetting) {
  struct Case {
    std::optional<std::uint64_t> direct_max;
    std::uint64_t size;
    bool direct;
  };
  const Case cases[] = {
      {std::nullopt, 0, false}, {10, 10, true}, {10, 11, false}, {0, 0, true}, {0, 1, false}};
  for (const Case& c : cases) {
    EngineFixture::Options options;
    options.config.direct_upload_max = c.direct_max;
    Up up(options);
    auto job = up.e().prepare_upload(RelPath{"a.txt"},
                                     protocol::CommitTarget::NewFile{kRoot, "a.txt"},
                                     std::string(64, 'c'), meta_of_size(c.size), up.pass);
    ASSERT_THAT(job, IsOk());
    ASSERT_TRUE(job->has_value());
    EXPECT_EQ((*job)->direct, c.direct) << c.size;
    // The choice is part of the stored operation, so a job resumed from the row goes the same way
    // even if the setting has changed in between.
    EXPECT_EQ(up.ops().at(0).op, OpKind(upload_op_of(**job)));
  }
}

// The whole road of an inline upload on a store file and a real folder: the server's file, the
// base row from its answer with the planned digest and file identity, the queue and the hold
// emptied, and the pass kept in step.
TEST(InlineUpload, NewFileAndOverwriteEndInStep) {
  const std::string content(2'000, 'x');  // enough for the entropy to be measured
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "new file");
    EngineFixture::Options options;
    options.real_fs = true;
    options.config.upload_guard = true;
    Up up(options);
    const auto docs = up.f.model().put_folder(kPersonal, kRoot, "docs");
    ASSERT_THAT(docs, IsOk());
    ASSERT_THAT(up.f.fs().create_dir(RelPath{"docs"}), IsOk());
    // No scan has run, so the folder's node is entered by hand. Without it the upload would find
    // no parent and end as Failed, as the test with an unknown folder shows.
    up.pass.node_by_path[RelPath{"docs"}] = docs->id;
    std::optional<PlanAction::Overwrite> target;
    if (overwrite) {
      const auto old = up.f.model().put_file(kPersonal, docs->id, "a.txt",
                                             test_support::Content::text("old"));
      ASSERT_THAT(old, IsOk());
      // Names the node and the revision the model has just given, so the overwrite is made against
      // the current state of the server's file.
      target = PlanAction::Overwrite{old->id, old->revision};
    }
    const RelPath path{"docs", "a.txt"};
    const PlanAction::Upload action = up.file(path, content, target);
    // A hold is planted first so that the empty table at the end proves that a successful upload
    // clears it.
    ASSERT_THAT(db::upsert_held(up.f.db(), "docs/a.txt", std::nullopt, "forbidden"), IsOk());

    EXPECT_EQ(up.run(action), ItemOutcome(ItemOutcome::Done{}));

    const auto entry = up.f.model().entry_at(kPersonal, "/docs/a.txt");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(up.f.model().content(kPersonal, entry->id)->all(), bytes_of(content));
    // An overwrite must land on the same node; a new file gets whatever id the server hands out.
    if (overwrite) {
      EXPECT_EQ(entry->id, target->node);
    }
    const db::BaseRow expected{.node_id = entry->id,
                               .parent_id = docs->id,
                               .name = "a.txt",
                               .local_name = "a.txt",
                               .revision = entry->revision,
                               .sha256 = action.hash,
                               .file_id = action.meta.file_id,
                               .size = action.meta.size,
                               .mtime_ns = action.meta.mtime_ns,
                               .kind = protocol::NodeKind::File,
                               .status = protocol::AvailabilityStatus::Available,
                               .read_only = false};
    const auto base = up.base();
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(base.begin()->second, expected);
    EXPECT_TRUE(up.ops().empty());
    EXPECT_TRUE(up.held().empty());
    const auto recent = up.recent();
    // Replacing a file's content is recorded as a recent event at the clock's time, while creating
    // a file leaves no such record.
    if (overwrite) {
      ASSERT_EQ(recent.size(), 1u);
      EXPECT_EQ(recent[0].category, db::MassCategory::ModifyUpload);
      EXPECT_EQ(recent[0].at_ms, static_cast<std::int64_t>(up.f.clock().now_ms()));
    } else {
      EXPECT_TRUE(recent.empty());
    }
    // Only the presence of a measured value under the node's id is checked, not the value itself.
    EXPECT_THAT(db::get_entropy(up.f.db(), entry->id),
                testing_support::IsOkAndHolds(testing::Optional(testing::_)));
    EXPECT_EQ(up.events(), std::vector{text_of(EngineEvent::ItemSynced{
                               "docs/a.txt", protocol::ChangeDirection::Upload,
                               overwrite ? SyncAction::Modified : SyncAction::Created})});
    // The pass maps must match what was stored, because they are what a later action in the same
    // pass looks at: the row by node id, and the node by path.
    EXPECT_EQ(up.pass.base_rows.at(entry->id), expected);
    EXPECT_EQ(up.pass.node_by_path.at(path), entry->id);
  }
}

// A direct upload needs both a size within the limit and no upload pacing. The content is 5 bytes,
// so it fits under 1 << 20 but not under 4, and a limit of 100 on the upload rate sends even a
// fitting file through a session.
TEST(InlineUpload, DirectOrSessionAsTheSettingAndTheUploadLimitDecide) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> direct_max;
    std::uint64_t upload_limit;
    bool direct;
  };
  const Case cases[] = {
      {"no direct uploads", std::nullopt, 0, false},
      {"small enough, unlimited", 1 << 20, 0, true},
      {"small enough, but paced", 1 << 20, 100, false},
      {"too large", 4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::PacingSandbox pacing(c.upload_limit, 0);
    // Waits asked for by the pacing move the virtual clock forward, so the paced case finishes
    // without sleeping in real time.
    pacing.clock().set_advance_on_sleep(true);
    EngineFixture::Options options;
    options.config.direct_upload_max = c.direct_max;
    Up up(options);
    const PlanAction::Upload action = up.file(RelPath{"a.txt"}, "hello");
    // Runs the upload and returns the first idempotency key the fake received, passing over calls
    // that carry none.
    const std::string key = [&] {
      // The key the upload goes under is the one its queued operation got.
      EXPECT_EQ(up.run(action), ItemOutcome(ItemOutcome::Done{}));
      const auto calls = up.f.api().hooks().calls();
      for (const auto& call : calls) {
        if (call.idempotency_key) return *call.idempotency_key;
      }
      return std::string();
    }();
    auto& hooks = up.f.api().hooks();
    if (c.direct) {
      EXPECT_EQ(hooks.count_of(ApiOp::DirectUpload), 1u);
      EXPECT_EQ(hooks.count_of(ApiOp::OpenUpload), 0u);
      EXPECT_TRUE(key.ends_with("-d")) << key;
    } else {
      EXPECT_EQ(hooks.count_of(ApiOp::DirectUpload), 0u);
      EXPECT_EQ(hooks.count_of(ApiOp::OpenUpload), 1u);
      EXPECT_EQ(hooks.count_of(ApiOp::CommitUpload), 1u);
      // Cuts the two characters of the suffix, so that a key K-c gives K. Opening and committing
      // must then both build on that same K.
      const std::string base = key.substr(0, key.size() - 2);
      EXPECT_EQ(hooks.calls_of(ApiOp::OpenUpload).at(0).idempotency_key, base + "-c");
      EXPECT_EQ(hooks.calls_of(ApiOp::CommitUpload).at(0).idempotency_key, base + "-m");
    }
    EXPECT_TRUE(up.f.model().entry_at(kPersonal, "/a.txt").has_value());
    EXPECT_TRUE(up.ops().empty());
  }
}

TEST(InlineUpload, NothingIsQueuedOrSentWithoutATargetOrWhileHeldBack) {
  {
    Up up;
    ASSERT_THAT(up.f.fs().create_dir(RelPath{"new"}), IsOk());
    // The folder has no node yet: the upload waits for its creation.
    EXPECT_EQ(up.run(up.file(RelPath{"new", "a.txt"}, "x")), ItemOutcome(ItemOutcome::Failed{}));
    EXPECT_TRUE(up.ops().empty());
    EXPECT_TRUE(up.f.api().hooks().calls().empty());
  }
  {
    Up up;
    // Ends one millisecond after the clock, so the gate still holds. This wait is silent: the
    // action fails without an event, a row or a call.
    Peer::storage_full_until(up.e()) = up.f.clock().now_ms() + 1;
    EXPECT_EQ(up.run(up.file(RelPath{"a.txt"}, "x")), ItemOutcome(ItemOutcome::Failed{}));
    EXPECT_TRUE(up.ops().empty());
    EXPECT_TRUE(up.f.api().hooks().calls().empty());
    EXPECT_TRUE(up.events().empty());
  }
}

TEST(InlineUpload, AFileChangedSinceThePlanIsPlannedAfresh) {
  Up up;
  const PlanAction::Upload action = up.file(RelPath{"a.txt"}, "planned");
  // The file grows from 7 to 13 bytes after the plan was taken, so neither the digest nor the
  // metadata of the first action fits the disk any more.
  up.file(RelPath{"a.txt"}, "changed since");
  EXPECT_EQ(up.run(action), ItemOutcome(ItemOutcome::Failed{}));
  // The row goes too, since it carries the old digest and the content for it no longer exists;
  // keeping it would retry an upload that cannot match.
  EXPECT_TRUE(up.ops().empty());
  // Commits are what is counted, so the test leaves open whether a session was opened before the
  // change was noticed.
  EXPECT_EQ(up.f.api().hooks().count_of(ApiOp::CommitUpload), 0u);
  EXPECT_FALSE(up.f.model().entry_at(kPersonal, "/a.txt").has_value());
  EXPECT_TRUE(up.base().empty());
}

// What each failure leaves: the queued operation rewritten with the job's progress, left as it
// was, or dropped; the waits; the holds and the events; and the answer.
TEST(ApplyUploadOutcome, EachFailureByItsKindAndCode) {
  enum class Row : std::uint8_t { Rewritten, Untouched, Dropped };
  const auto api = [](Code code, std::optional<std::uint64_t> retry_after_s = std::nullopt) {
    protocol::ApiError error = test_support::api_error(code, "refused");
    error.retry_after_s = retry_after_s;
    return ClientError::api(std::move(error));
  };
  const auto server = [&](Code code, std::optional<std::uint64_t> retry_after_s = std::nullopt) {
    return UploadOutcome(UploadOutcome::ServerFailure{api(code, retry_after_s)});
  };
  // Several codes can arrive both while sending and at the commit, so each has a maker for either
  // stage and the table mixes them.
  const auto commit = [&](Code code, std::optional<std::uint64_t> retry_after_s = std::nullopt) {
    return UploadOutcome(UploadOutcome::CommitFailure{api(code, retry_after_s)});
  };
  const auto infected = [&] {
    protocol::ApiError error = test_support::api_error(Code::FileInfected, "virus");
    protocol::Entry current;
    current.id = NodeId("n-1");
    current.status = protocol::AvailabilityStatus::Rejected;
    error.current = current;
    return UploadOutcome(UploadOutcome::CommitFailure{ClientError::api(std::move(error))});
  };
  const auto local = [](FsErrorKind kind) {
    return UploadOutcome(
        UploadOutcome::LocalFailure{RelPath{"a.txt"}, platform::FsError{"read", kind}});
  };
  const std::string path = "a.txt";
  const ItemOutcome failed = ItemOutcome::Failed{};
  const db::DbError db_error = db::DbError{};
  // Ten minutes in milliseconds, the wait expected when the server names no time of its own.
  constexpr std::uint64_t kHold = 600'000;

  struct Case {
    const char* what;
    UploadOutcome outcome;
    ItemOutcome answer;
    Row row;
    std::vector<std::string> events;
    // Both waits are in milliseconds from the moment of the call, and an absent one means the
    // engine's deadline stays at 0. The server speaks in seconds, so a retry after 120 becomes
    // 120'000.
    std::optional<std::uint64_t> storage_wait;
    std::optional<std::uint64_t> space_wait;
    std::optional<std::string> held;
  };
  // In the case that is full for ever, kSaturated / 1000 + 1 seconds exceeds kSaturated once
  // multiplied by 1000, so the wait must clamp instead of wrapping to a short one. Rate limiting
  // is the one failure here that halts, and a failed checkpoint the one that stops and leaves the
  // row alone.
  const std::vector<Case> cases = {
      {"restart", UploadOutcome::Restart{}, failed, Row::Dropped, {}, {}, {}, {}},
      {"local file gone", local(FsErrorKind::NotFound), failed, Row::Rewritten, {}, {}, {}, {}},
      {"local file unreadable", local(FsErrorKind::PermissionDenied), failed, Row::Rewritten,
       {text_of(EngineEvent::ItemError{path, SyncError::LocalFs{FsErrorKind::PermissionDenied}})},
       {}, {}, {}},
      {"space not configured", server(Code::SpaceNotConfigured), failed, Row::Rewritten, {}, {},
       kHold, {}},
      {"storage full for two minutes", commit(Code::StorageFull, 120), failed, Row::Rewritten,
       {text_of(EngineEvent::ItemError{path, SyncError::Server{Code::StorageFull}})}, 120'000, {},
       {}},
      {"storage full", server(Code::StorageFull), failed, Row::Rewritten,
       {text_of(EngineEvent::ItemError{path, SyncError::Server{Code::StorageFull}})}, kHold, {},
       {}},
      {"storage full for ever", server(Code::StorageFull, kSaturated / 1000 + 1), failed,
       Row::Rewritten,
       {text_of(EngineEvent::ItemError{path, SyncError::Server{Code::StorageFull}})},
       kSaturated, {}, {}},
      {"infected", infected(), failed, Row::Dropped,
       {text_of(EngineEvent::Rejected{path, std::nullopt})}, {}, {}, "rejected"},
      {"session lost", server(Code::UploadNotFound), failed, Row::Dropped, {}, {}, {}, {}},
      {"session incomplete", commit(Code::UploadIncomplete), failed, Row::Dropped, {}, {}, {}, {}},
      {"digest refused", commit(Code::HashMismatch), failed, Row::Dropped, {}, {}, {}, {}},
      // Not a lost session: it goes to the refusal handling, which gives the operation up.
      {"offset mismatch", server(Code::OffsetMismatch), failed, Row::Dropped, {}, {}, {}, {}},
      {"invalid request", commit(Code::InvalidRequest), failed, Row::Dropped,
       {text_of(EngineEvent::ItemError{path, SyncError::Server{Code::InvalidRequest}})}, {}, {},
       "invalid_request"},
      {"a passing server fault", commit(Code::Internal), failed, Row::Rewritten, {}, {}, {}, {}},
      {"rate limited", server(Code::RateLimited), ItemOutcome::Halted{}, Row::Rewritten, {}, {},
       {}, {}},
      {"network", UploadOutcome::ServerFailure{ClientError::network("down")}, failed,
       Row::Rewritten, {}, {}, {}, {}},
      {"quota exceeded", commit(Code::QuotaExceeded), failed, Row::Dropped,
       {text_of(EngineEvent::QuotaFull{0, std::nullopt})}, {}, {}, {}},
      {"checkpoint failed", UploadOutcome::Stop{db_error}, ItemOutcome::Stop{db_error},
       Row::Untouched, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Up up;
    const PlanAction::Upload action = up.file(RelPath{"a.txt"}, "content");
    std::optional<UploadJob> job = up.prepare(action);
    ASSERT_TRUE(job.has_value());
    // Copied before the job is changed below, as the state an untouched row must still have.
    const std::vector<db::OpRow> queued = up.ops();
    // Progress the stored row does not know yet. It is what tells a rewritten row, which must now
    // hold both values, from an untouched one, which still has neither.
    job->upload_id = "u-1";
    job->committing = true;
    const std::uint64_t now = up.f.clock().now_ms();

    EXPECT_EQ(up.e().apply_upload_outcome(*job, c.outcome, up.pass, kRoot), c.answer);

    const std::vector<db::OpRow> ops = up.ops();
    switch (c.row) {
      case Row::Rewritten:
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].key, job->key);
        EXPECT_EQ(upload_job_from_op(ops[0]), job);
        break;
      case Row::Untouched:
        EXPECT_EQ(ops, queued);
        break;
      case Row::Dropped:
        EXPECT_TRUE(ops.empty());
        break;
    }
    EXPECT_EQ(up.events(), c.events);
    // Added with saturation, as the engine must do: a wait of kSaturated on top of the current
    // time has to stay at the top of the range and not wrap round into the past.
    EXPECT_EQ(Peer::storage_full_until(up.e()),
              c.storage_wait ? saturating_add(now, *c.storage_wait) : 0);
    EXPECT_EQ(Peer::space_unconfigured_until(up.e()),
              c.space_wait ? saturating_add(now, *c.space_wait) : 0);
    const auto held = up.held();
    if (c.held) {
      ASSERT_EQ(held.size(), 1u);
      EXPECT_EQ(held.at(path).reason, *c.held);
      // The hold keeps the digest of the refused content beside the reason.
      EXPECT_EQ(held.at(path).sha256, action.hash);
    } else {
      EXPECT_TRUE(held.empty());
    }
    // Whatever the failure, the base must not claim that the file is in step with the server.
    EXPECT_TRUE(up.base().empty());
  }
}

TEST(ApplyUploadOutcome, StorageFullAndRejectionAreAnnouncedOncePerPath) {
  Up up;
  protocol::ApiError full = test_support::api_error(Code::StorageFull, "full");
  const UploadOutcome outcomes[] = {
      UploadOutcome::ServerFailure{ClientError::api(full)},
      UploadOutcome::CommitFailure{
          ClientError::api(test_support::api_error(Code::FileInfected, "virus"))},
  };
  for (const UploadOutcome& outcome : outcomes) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Peer::storage_full_until(up.e()) = 0;  // a later pass, after the wait
      // The same content is planned again, so path and digest repeat while the queued operation is
      // new. An earlier rejection does not keep prepare_upload from giving a job.
      std::optional<UploadJob> job = up.prepare(up.file(RelPath{"a.txt"}, "content"));
      ASSERT_TRUE(job.has_value());
      EXPECT_EQ(up.e().apply_upload_outcome(*job, outcome, up.pass, kRoot),
                ItemOutcome(ItemOutcome::Failed{}));
    }
  }
  // Four refusals give two events. The silence is per kind as well as per path: having announced
  // the full storage for a.txt does not swallow its rejection.
  EXPECT_EQ(up.events(),
            (std::vector{text_of(EngineEvent::ItemError{"a.txt", SyncError::Server{Code::StorageFull}}),
                         text_of(EngineEvent::Rejected{"a.txt", std::nullopt})}));
}

TEST(ApplyUploadOutcome, AStoreErrorAtTheCommitStopsAndKeepsTheQueuedOperation) {
  Up up;
  std::optional<UploadJob> job = up.prepare(up.file(RelPath{"a.txt"}, "content"));
  ASSERT_TRUE(job.has_value());
  // Makes each insert into the base abort, so the store fails after the server has already
  // committed the file.
  ASSERT_THAT(test_support::add_abort_trigger(up.f.db().connection(), "no_base", "base",
                                              test_support::TriggerEvent::Insert),
              IsOk());
  protocol::Entry entry;
  entry.id = NodeId("n-5");
  entry.name = "a.txt";
  entry.revision = Revision("r-1");
  const ItemOutcome outcome =
      up.e().apply_upload_outcome(*job, UploadOutcome::Committed{entry}, up.pass, kRoot);
  EXPECT_TRUE(outcome.is<ItemOutcome::Stop>());
  // The queued row must outlive the failed write, because it holds the key under which the commit
  // can be asked for again.
  EXPECT_EQ(up.ops().size(), 1u);
  EXPECT_TRUE(up.base().empty());
  EXPECT_TRUE(up.events().empty());
  // Events and pass maps must follow the store: had the pass taken the row already, it would
  // disagree with the database.
  EXPECT_TRUE(up.pass.base_rows.empty());
}

}  // namespace actions_upload_test
}  // namespace
}  // namespace engine
