/*
 * Runs the engine's sync pass, and runs of several passes, against a modelled server, and checks
 * the report, the engine state, the events, the server calls and the rows given to the planner.
 * Most tests build a PassWorld, which puts a scripted planner and scripted execution into the
 * engine's seams, so a test queues plans first, then runs passes, then reads what was logged.
 * Plans are used up one per pass, and a pass with none queued plans nothing. Events are drained
 * when read, while server calls and planner inputs pile up over the life of the world. A few tests
 * use the real planner or real transfers, where the rows or the byte counts themselves are in
 * question.
 */
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/attention.h"
#include "engine/db/base_table.h"
#include "engine/db/held_table.h"
#include "engine/db/mass_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/placement_table.h"
#include "engine/db/queue_table.h"
#include "engine/db/remote_table.h"
#include "engine/db/row_journal.h"
#include "engine/engine.h"
#include "engine/local_scan.h"
#include "engine/plan/local_pairing.h"
#include "engine/plan/plan_context.h"
#include "testing/expected_matchers.h"
#include "testing/harness/download_world.h"
#include "testing/harness/engine_fixture.h"
#include "testing/scripted_planner.h"

namespace engine {

// GoogleTest finds PrintTo through the argument's namespace, so both overloads stand in `engine`
// itself and not in the unnamed namespace below. Without them a failed comparison could not show
// the state in readable form.
void PrintTo(const SyncState& state, std::ostream* out) {
  std::string text;
  render_to(text, state);
  *out << text;
}

// The stop is printed as yes or no only, so two reports that differ just in the stop's reason
// print alike; tests that care about the reason compare `report.stop` on its own. The flags at the
// end appear only when set.
void PrintTo(const PassReport& r, std::ostream* out) {
  *out << "{stop " << (r.stop ? "yes" : "no") << " planned " << r.planned << " done " << r.done
       << " failed " << r.failed << " deferred " << r.deferred << " held " << r.held << " skipped "
       << r.skipped << (r.halted ? " halted" : "") << (r.full_resync ? " full_resync" : "") << "}";
}

namespace {
namespace pass_sync_pass_test {

using plan::PlanAction;
using plan::PlanNotice;
using protocol::ClientError;
using protocol::NodeId;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::Fault;
using test_support::plan_of;
using test_support::ScriptedPlanner;
using test_support::value_or_fail;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;
using Code = protocol::ErrorCode;
using Peer = EngineTestPeer;
using E = EngineEvent;

// Shared by the upload actions and by the two-argument base and remote rows, so rows built for the
// same node agree in content and differ only in what a test changes.
constexpr std::string_view kDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

ClientError api(Code code, std::string message = {}) {
  return ClientError::api(test_support::api_error(code, std::move(message)));
}

// These two build the value that the engine's state and `report.stop` are compared with; for the
// report it is wrapped in std::optional, since a pass without a stop has none.
SyncState stopped(StopReason reason) { return SyncState::Stopped{std::move(reason)}; }
SyncState paused(PauseReason reason) { return SyncState::Paused{reason}; }

// The metadata is left empty, so such an upload adds nothing to the byte total: one of them is
// announced as Progress{1, 0, 0, 0}. Tests that look at bytes use upload_of instead.
PlanAction upload(std::string_view path) {
  return PlanAction::Upload{split_path(path), std::nullopt, std::string(kDigest), {}};
}
PlanAction download(std::string_view node, std::string_view path) {
  return PlanAction::Download{NodeId(std::string(node)), split_path(path), std::nullopt, false};
}
PlanAction local_mkdir(std::string_view node, std::string_view path) {
  return PlanAction::LocalMkdir{NodeId(std::string(node)), split_path(path)};
}
PlanAction remote_mkdir(std::string_view path) { return PlanAction::RemoteMkdir{split_path(path)}; }
// The revision is fixed at "1", the same one the row builders below give their rows.
PlanAction remote_trash(std::string_view node, std::string_view path) {
  return PlanAction::RemoteTrash{NodeId(std::string(node)), protocol::Revision("1"),
                                 split_path(path)};
}
PlanAction remote_move(std::string_view node, std::string_view from, std::string_view name) {
  return PlanAction::RemoteMove{NodeId(std::string(node)), protocol::Revision("1"),
                                split_path(from), std::string(name), std::nullopt};
}

// Takes makers rather than finished actions because the elements of an initializer_list are const
// and can only be copied out. Each maker is called in list order, so the list reads as the plan's
// order, and its result is moved into the vector.
std::vector<PlanAction> actions(std::initializer_list<std::function<PlanAction()>> makers) {
  std::vector<PlanAction> out;
  for (const auto& make : makers) out.push_back(make());
  return out;
}

// Gives the item's record key where the action has one, as in "Upload:a.txt", the same form that
// keys the engine's failed items. An action without a record falls back to its variant name and a
// bare colon.
std::string label(const PlanAction& action) {
  std::string out(action.variant_name());
  out += ':';
  const PassContext none;
  if (auto record = item_record(action, none)) out = record->key;
  return out;
}

// Events are compared as JSON text, so a mismatch prints the whole event with its fields.
std::string text(const EngineEvent& event) { return to_json_text(event); }

// An engine whose planner and execution are scripted: each pass plans what the test queued and
// every executed action answers `outcome` (Done unless changed); the log shows what ran, inline
// ("run Upload:a") or as one batch ("batch Upload:a Download:b").
class PassWorld {
 public:
  // The engine must be open before install() can reach its seams. The lambdas installed there hold
  // `this`, so a world has to stay where it was built.
  explicit PassWorld(EngineFixture::Options options = {}) : f(std::move(options)) {
    f.open_or_fail();
    install();
  }

  void install() {
    PassSeams& seams = Peer::seams(f.engine());
    seams.planner = planner.planner();
    // The action is logged before the outcome is asked, so one that halts or fails still shows in
    // the log. `outcome` is looked up at each call, which lets a test replace it after the world
    // is built or between two passes.
    seams.execute = [this](const PlanAction& action, PassContext& pass) {
      log.push_back("run " + label(action));
      return outcome(action, pass);
    };
    // A batch does not ask `outcome`: whatever it is given counts as done. A test that needs a
    // transfer to fail must make it run inline, with max_parallel_transfers set to 1.
    seams.run_batch = [this](std::vector<PlanAction>& batch, PassContext& pass) {
      std::string line = "batch";
      for (const PlanAction& action : batch) {
        line += ' ';
        line += label(action);
        // The batch runner counts its own finished items, while for an inline action the pass
        // counts from the outcome returned. Without this line, the report of a pass with batches
        // would miss their items.
        pass.report.done = pass.report.done + 1;
      }
      log.push_back(line);
      return ItemOutcome(ItemOutcome::Done{});
    };
  }

  Engine& engine() { return f.engine(); }
  PassReport pass() { return value_or_fail(engine().sync_pass()); }
  // Fails the test on a store error, so tests that expect one call run_passes directly.
  PassReport cycle(std::uint64_t n) { return value_or_fail(engine().run_passes(n)); }
  // Events of the pass without the quota and listing notes of a first pass.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    // Taking the events empties the fixture's queue, so a second call returns just what came after
    // the first. Tests drop setup events the same way before the pass they look at.
    for (const EngineEvent& event : f.take_events()) {
      if (event.is<E::QuotaUpdated>() || event.is<E::FullResync>()) continue;
      out.push_back(text(event));
    }
    return out;
  }
  std::vector<ApiOp> server_calls() {
    // Holds the calls of all passes so far in the order they were made; nothing here clears them,
    // so an exact list fits a world that has run a single pass.
    std::vector<ApiOp> out;
    for (const auto& call : f.api().hooks().calls()) out.push_back(call.op);
    return out;
  }

  EngineFixture f;
  ScriptedPlanner planner;
  std::vector<std::string> log;
  // Answers for inline actions only. It also gets the pass context, so a script can set flags such
  // as quota_refused or look at what the pass has prepared.
  std::function<ItemOutcome(const PlanAction&, PassContext&)> outcome =
      [](const PlanAction&, PassContext&) { return ItemOutcome(ItemOutcome::Done{}); };
};

// --- Stage order and the early ends ----------------------------------------------------------

TEST(SyncPass, StagesRunInOrderAndThePlannerSeesTheIntake) {
  // The folder is put on the server and not in the local table, so the planner can see it only if
  // the listing ran before planning.
  PassWorld w;
  ASSERT_THAT(w.f.model().put_folder(http::Space::personal(), NodeId("0"), "Docs"), IsOk());
  w.planner.push(plan_of(actions({[] { return upload("a.txt"); }})));

  const PassReport report = w.pass();

  // The account check comes first, then the tree listing of a first pass, then the change page. A
  // later pass has its listing already, so this exact order belongs to a fresh store.
  EXPECT_THAT(w.server_calls(), ElementsAre(ApiOp::Account, ApiOp::TreePage, ApiOp::ChangesPage));
  ASSERT_EQ(w.planner.calls(), 1u);
  const auto& seen = w.planner.seen()[0];
  EXPECT_EQ(seen.root_id, NodeId("0"));
  ASSERT_EQ(seen.remote.size(), 2u);  // the root and Docs, listed before planning
  EXPECT_EQ(seen.local, std::vector<LocalEntry>{});
  // With the default configuration even a single upload goes through the batch runner.
  EXPECT_THAT(w.log, ElementsAre("batch Upload:a.txt"));
  EXPECT_EQ(report.planned, 1u);
  EXPECT_EQ(report.done, 1u);
  EXPECT_TRUE(report.full_resync);
  EXPECT_FALSE(report.halted);
  // A pass that planned work leaves the state at Syncing even though the work is done; it takes a
  // later pass that plans nothing to reach Idle.
  EXPECT_EQ(w.engine().state(), SyncState(SyncState::Syncing{}));
  EXPECT_EQ(value_or_fail(w.f.db().get_meta(db::meta_key::kRootId)),
            std::optional<std::string>("0"));
}

// Both blocks must end before the first server call, but they differ in what they report: a
// standing stop is named in the report, while a backoff halts with no stop and leaves the state as
// it was.
TEST(SyncPass, StandingStopAndBackoffHaltWithoutAServerCall) {
  {
    PassWorld w;
    w.engine().stop(stopped(StopReason::DeviceRevoked{}));
    (void)w.f.take_events();
    // The second run shows that the stop stands: reporting it once does not use it up.
    for (int run = 0; run < 2; ++run) {
      const PassReport report = w.pass();
      EXPECT_TRUE(report.halted);
      EXPECT_EQ(report.stop, std::optional(stopped(StopReason::DeviceRevoked{})));
    }
    EXPECT_EQ(w.cycle(50).stop, std::optional(stopped(StopReason::DeviceRevoked{})));
    EXPECT_THAT(w.server_calls(), IsEmpty());
    // The events of stop() itself were dropped above, so an empty list here means that passes
    // under a standing stop do not announce it again.
    EXPECT_THAT(w.events(), IsEmpty());
  }
  {
    PassWorld w;
    w.engine().set_user_paused(true);
    (void)w.f.take_events();
    // The end of the backoff is one millisecond ahead, and the fixture's clock moves only when
    // told to, so the backoff still holds when the pass runs.
    Peer::backoff_until(w.engine()) = w.f.clock().now_ms() + 1;
    const PassReport report = w.cycle(50);
    EXPECT_TRUE(report.halted);
    EXPECT_EQ(report.stop, std::nullopt);
    EXPECT_THAT(w.server_calls(), IsEmpty());
    EXPECT_EQ(w.planner.calls(), 0u);
    EXPECT_EQ(w.engine().state(), paused(PauseReason::User));
  }
}

// Each case damages the local side in another way and must end in the same stop without reaching
// the planner. What differs is how far the pass gets first.
TEST(SyncPass, AnUnusableLocalRootStopsThePassBeforeTheServer) {
  using test_support::FsOp;
  const platform::FsError broken{"negato", platform::FsErrorKind::PermissionDenied};
  struct Case {
    std::string name;
    std::function<void(test_support::MemFs&)> damage;
    // True for the failing scan alone, which shows that the root and the staging folder are
    // checked ahead of the first server call and the scan comes after at least one.
    bool asks_server = false;
  };
  const std::vector<Case> cases = {
      {"root unreadable", [&](auto& fs) { fs.inject_fault(FsOp::Metadata, RelPath{}, 0, broken); }},
      {"staging is a link", [](auto& fs) { fs.add_link(RelPath{kStagingFolderName}, "/tmp"); }},
      {"staging cannot be made",
       [&](auto& fs) { fs.inject_fault(FsOp::CreateDir, RelPath{kStagingFolderName}, 0, broken); }},
      {"scan fails",
       [&](auto& fs) { fs.inject_fault(FsOp::ReadDirDetailed, RelPath{}, 0, broken); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    c.damage(w.f.mem_fs());
    const PassReport report = w.pass();
    EXPECT_TRUE(report.halted);
    EXPECT_EQ(report.stop, std::optional(stopped(StopReason::LocalRootUnavailable{})));
    EXPECT_EQ(w.engine().state(), stopped(StopReason::LocalRootUnavailable{}));
    EXPECT_EQ(w.planner.calls(), 0u);
    EXPECT_EQ(!w.server_calls().empty(), c.asks_server);
  }
}

// Needs the real file system, since the root is removed and made again on disk behind the engine's
// back.
TEST(SyncPass, ADeletedRootStopsAndARecreatedOneSyncsAgain) {
  EngineFixture::Options options;
  options.real_fs = true;
  PassWorld w(std::move(options));
  const std::filesystem::path root = w.f.fs().root_text();
  ASSERT_EQ(w.pass().stop, std::nullopt);
  (void)w.f.take_events();

  std::filesystem::remove_all(root);
  EXPECT_EQ(w.pass().stop, std::optional(stopped(StopReason::LocalRootUnavailable{})));

  // Nothing resets the engine here: the stop for a missing root does not stand, so the next pass
  // looks at the folder again and goes on.
  std::filesystem::create_directories(root);
  w.planner.push(plan_of(actions({[] { return upload("a.txt"); }})));
  const PassReport report = w.pass();
  EXPECT_EQ(report.stop, std::nullopt);
  // The recreated root was empty, so the staging folder must have been made again by the pass.
  EXPECT_TRUE(std::filesystem::is_directory(root / std::string(kStagingFolderName)));
  // Covers both passes since the events were last taken. Coming out of a stop, Syncing is
  // announced ahead of Progress; a pass that starts from Idle sends Progress first, as the batch
  // test further down shows.
  EXPECT_THAT(
      w.events(),
      ElementsAre(text(E::StateChanged{stopped(StopReason::LocalRootUnavailable{})}),
                  text(E::StateChanged{SyncState::Syncing{}}), text(E::Progress{1, 0, 0, 0})));
}

// A plain file with the staging name does not end the pass, unlike the link of that name in the
// test above, which stops it.
TEST(SyncPass, AFileNamedLikeTheStagingFolderIsAccepted) {
  PassWorld w;
  w.f.mem_fs().add_file(RelPath{kStagingFolderName}, "x");
  const PassReport report = w.pass();
  EXPECT_FALSE(report.halted);
  EXPECT_EQ(w.planner.calls(), 1u);
  EXPECT_EQ(w.engine().state(), SyncState(SyncState::Idle{}));
}

TEST(SyncPass, SyncDisabledStopsUntilTheAccountAllowsItAgain) {
  PassWorld w;
  w.f.model().set_sync_enabled(false);
  EXPECT_EQ(w.pass().stop, std::optional(stopped(StopReason::NotEnabled{})));
  EXPECT_EQ(w.planner.calls(), 0u);
  w.f.model().set_sync_enabled(true);
  w.planner.push(plan_of(actions({[] { return upload("a.txt"); }})));
  w.outcome = [](const PlanAction&, PassContext&) { return ItemOutcome(ItemOutcome::Failed{}); };
  EXPECT_EQ(w.pass().stop, std::nullopt);
  // The events of both passes are still queued, so the list shows the stop, then the way out of
  // it, then the progress of the second plan.
  EXPECT_THAT(w.events(), ElementsAre(text(E::StateChanged{stopped(StopReason::NotEnabled{})}),
                                      text(E::StateChanged{SyncState::Syncing{}}),
                                      text(E::Progress{1, 0, 0, 0})));
}

// --- Failures of the account check and the intake --------------------------------------------

struct AccountFailureCase {
  std::string name;
  ApiOp op;
  ClientError error;
  SyncState state;  // after the pass; the state before it is Paused{User}
  // False where the pass ends early without being marked halted, as on a garbled answer or an
  // internal error; the state before it is kept then. Rate limiting keeps the state too, yet
  // halts.
  bool halted = false;
};

// Each case makes one server call fail and checks that neither the state nor the report could be
// taken for a finished, empty pass: the state is not Idle, and the planner is not reached.
TEST(SyncPass, FailuresAtTheStartNeverReadAsUpToDate) {
  // The uneven blanks are deliberate. The stop expected below carries "il server è occupato", so
  // runs of blanks and tabs become one space and the ends are trimmed.
  ClientError unknown = api(Code::Unknown, "  il   server\tè occupato ");
  unknown.api_error().set_origin_raw_code("busy_now");
  unknown.api_error().set_origin_http_status(409);
  // Starting from Paused{User} makes an untouched state visible; from Idle, a pass that left the
  // state alone would look like one that found nothing to do.
  const SyncState before = paused(PauseReason::User);
  // The same error can mean different things by stage: a network error in the account check gives
  // Offline and halts, while in the tree listing it keeps the state. Of the server errors,
  // InvalidRequest loses its message in the stop, whereas Unknown keeps its raw code, the HTTP
  // status 409 and the cleaned message.
  const std::vector<AccountFailureCase> cases = {
      {"unreachable server", ApiOp::Account, ClientError::network("rete"), SyncState::Offline{},
       true},
      {"garbled account answer", ApiOp::Account, ClientError::protocol("x"), before},
      {"refused certificate", ApiOp::Account, ClientError::protocol("tls: certificate expired"),
       SyncState::Offline{}, true},
      {"internal", ApiOp::Account, api(Code::Internal), before},
      {"temporarily unavailable", ApiOp::Account, api(Code::FileTemporarilyUnavailable), before},
      {"not available", ApiOp::Account, api(Code::FileNotAvailable), before},
      {"maintenance", ApiOp::Account, api(Code::Maintenance), paused(PauseReason::Maintenance),
       true},
      {"rate limited", ApiOp::Account, api(Code::RateLimited), before, true},
      {"keychain", ApiOp::Account, ClientError::keychain("k"), SyncState::KeychainUnavailable{},
       true},
      {"invalid request", ApiOp::Account, api(Code::InvalidRequest, "richiesta"),
       stopped(
           StopReason::ServerError{Code::InvalidRequest, std::nullopt, std::nullopt, std::nullopt}),
       true},
      {"unknown code", ApiOp::Account, unknown,
       stopped(StopReason::ServerError{Code::Unknown, "busy_now", 409, "il server è occupato"}),
       true},
      {"login required", ApiOp::Account, api(Code::TokenExpired),
       stopped(StopReason::LoginRequired{}), true},
      {"feed garbled", ApiOp::ChangesPage, ClientError::protocol("x"), before},
      {"feed unreachable", ApiOp::TreePage, ClientError::network("rete"), before},
      {"feed in maintenance", ApiOp::ChangesPage, api(Code::Maintenance),
       paused(PauseReason::Maintenance), true},
  };
  for (const AccountFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    // A user's pause does not keep the pass from running here: the account is still asked, which
    // is how the fault gets its chance.
    w.engine().set_user_paused(true);
    w.f.api().hooks().add_fault(Fault{c.op, c.error});
    const PassReport report = w.pass();
    EXPECT_EQ(report.halted, c.halted);
    EXPECT_EQ(w.engine().state(), c.state);
    EXPECT_EQ(w.planner.calls(), 0u);
    // Comparing the whole report shows that nothing else was set: all counters are zero and
    // full_resync is false, even in the cases where the tree page came through and the change page
    // failed.
    PassReport expected;
    expected.stop = report.stop;
    expected.halted = c.halted;
    EXPECT_EQ(report, expected);
    if (c.state.is<SyncState::Stopped>()) {
      EXPECT_EQ(report.stop, std::optional(c.state));
    }
  }
}

TEST(SyncPass, TheAccountChecksFailureIsKeptUntilACheckSucceeds) {
  PassWorld w;
  const ClientError refused = ClientError::protocol("tls: certificate expired");
  // A fault added this way hits one call, so the second pass gets a good answer from the account
  // and clears the failure.
  w.f.api().hooks().add_fault(Fault{ApiOp::Account, refused});
  w.pass();
  EXPECT_EQ(w.engine().account_failure(), std::optional(refused));
  w.pass();
  EXPECT_EQ(w.engine().account_failure(), std::nullopt);
}

// A stop that came from the account check ends its own pass but is not kept as standing, so the
// next pass asks the account again and can recover with no call by the user.
TEST(SyncPass, AStopFromTheAccountCheckIsNotStanding) {
  PassWorld w;
  w.f.api().hooks().add_fault(Fault{ApiOp::Account, api(Code::InvalidRequest)});
  ASSERT_TRUE(w.pass().stop.has_value());
  EXPECT_EQ(Peer::standing_stop(w.engine()), std::nullopt);
  (void)w.f.take_events();
  EXPECT_EQ(w.pass().stop, std::nullopt);
  // The way out of the stop is announced first, and Idle follows only after the empty plan has
  // been reported.
  EXPECT_THAT(w.events(),
              ElementsAre(text(E::StateChanged{SyncState::Syncing{}}),
                          text(E::Progress{0, 0, 0, 0}), text(E::StateChanged{SyncState::Idle{}})));
}

// --- The state decision and the cycle ---------------------------------------------------------

struct DecisionCase {
  std::string name;
  // Runs after the user's pause is set and before the pass, so it may queue plans and set the
  // engine's hold times.
  std::function<void(PassWorld&)> arrange;
  SyncState state;
};

// Holds back every action the plan has.
void hold_everything(PassWorld& w) {
  // Takes the place of the engine's own mass change detector. The count has to be read before the
  // plan is cleared, or nothing would show as held.
  Peer::seams(w.engine()).detect_mass_changes = [](std::vector<PlanAction>& plan,
                                                   PassContext& pass) -> db::DbResult<void> {
    pass.report.held = pass.report.held + plan.size();
    plan.clear();
    return {};
  };
}

// One action that runs inline, through the scripted outcome.
void plan_one_action(PassWorld& w) {
  // Queues one plan for one pass; call it several times for several passes. A folder creation is
  // not a transfer, so it runs inline and asks `outcome`, which an upload in a batch would not.
  w.planner.push(plan_of(actions({[] { return local_mkdir("1", "a"); }})));
}

// Several cases set two conditions at once to show which one wins: a quota refused in the pass
// goes before an unconfigured space, and an unconfigured space goes before full storage.
TEST(SyncPass, StateDecisionRulesInOrder) {
  const auto failing = [](PassWorld& w) {
    w.outcome = [](const PlanAction&, PassContext&) { return ItemOutcome(ItemOutcome::Failed{}); };
  };
  // The flag on the pass context is what marks the refusal; the Failed outcome alone would look
  // like any other failure.
  const auto quota_refused = [](PassWorld& w) {
    w.outcome = [](const PlanAction&, PassContext& pass) {
      pass.quota_refused = true;
      return ItemOutcome(ItemOutcome::Failed{});
    };
  };
  const auto protection = [](PassWorld& w) {
    w.engine().set_selection_config(MassChangeRule{10, 1000, true}, false, {});
  };
  // One millisecond ahead is enough for a hold to be in force, since the clock stands still during
  // the test.
  const auto later = [](PassWorld& w) { return w.f.clock().now_ms() + 1; };
  const std::vector<DecisionCase> cases = {
      {"nothing counted", [](PassWorld&) {}, SyncState::Idle{}},
      {"work planned", plan_one_action, SyncState::Syncing{}},
      {"held without protection",
       [&](PassWorld& w) {
         plan_one_action(w);
         hold_everything(w);
         quota_refused(w);
       },
       paused(PauseReason::MassChangePending)},
      {"held with protection",
       [&](PassWorld& w) {
         plan_one_action(w);
         hold_everything(w);
         protection(w);
       },
       paused(PauseReason::MassChangePending)},
      {"held with protection and a failure",
       [&](PassWorld& w) {
         // Of these two actions one is taken out and counted as held, so the other is left to run.
         // The state is then Syncing and not the pending mass change of the case before, where the
         // whole plan was held.
         w.planner.push(plan_of(actions({[] { return upload("a"); }, [] { return upload("b"); }})));
         Peer::seams(w.engine()).detect_mass_changes = [](std::vector<PlanAction>& plan,
                                                          PassContext& pass) -> db::DbResult<void> {
           plan.pop_back();
           pass.report.held = 1;
           return {};
         };
         protection(w);
         failing(w);
       },
       SyncState::Syncing{}},
      {"quota refused in the pass",
       [&](PassWorld& w) {
         plan_one_action(w);
         quota_refused(w);
         Peer::space_unconfigured_until(w.engine()) = later(w);
       },
       paused(PauseReason::QuotaFull)},
      {"space not configured",
       [&](PassWorld& w) {
         Peer::space_unconfigured_until(w.engine()) = later(w);
         Peer::storage_full_until(w.engine()) = later(w);
       },
       paused(PauseReason::SpaceNotConfigured)},
      {"storage full", [&](PassWorld& w) { Peer::storage_full_until(w.engine()) = later(w); },
       paused(PauseReason::StorageFull)},
      {"storage hold over",
       [&](PassWorld& w) { Peer::storage_full_until(w.engine()) = w.f.clock().now_ms(); },
       SyncState::Idle{}},
  };
  // A hold time equal to the present, as in the last case, is already over, so holds run up to
  // their end time but do not include it.
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    // With Paused{User} as the start, a case that expects Idle proves that the pass decided the
    // state and did not just leave it.
    w.engine().set_user_paused(true);
    c.arrange(w);
    EXPECT_FALSE(w.pass().halted);
    EXPECT_EQ(w.engine().state(), c.state);
  }
}

// The report of a first pass with nothing to do is empty but for full_resync, and since the engine
// is Idle from the start, no change of state is announced.
TEST(SyncPass, AnEmptyPlanStillReportsProgress) {
  PassWorld w;
  const PassReport report = w.pass();
  PassReport expected;
  expected.full_resync = true;
  EXPECT_EQ(report, expected);
  EXPECT_THAT(w.events(), ElementsAre(text(E::Progress{0, 0, 0, 0})));
  EXPECT_EQ(w.engine().state(), SyncState(SyncState::Idle{}));
}

// A file directly under the root "0", with the same revision and digest that remote_row gives, so
// the two rows of one node are in step until a test renames one of them.
db::BaseRow base_row(std::string_view node, std::string_view name) {
  db::BaseRow row;
  row.node_id = NodeId(std::string(node));
  row.parent_id = NodeId("0");
  row.name = std::string(name);
  row.local_name = std::string(name);
  row.revision = protocol::Revision("1");
  row.sha256 = std::string(kDigest);
  return row;
}

db::RemoteRow remote_row(std::string_view node, std::string_view name) {
  db::RemoteRow row;
  row.node_id = NodeId(std::string(node));
  row.parent_id = NodeId("0");
  row.name = std::string(name);
  row.revision = protocol::Revision("1");
  row.sha256 = std::string(kDigest);
  row.downloadable = true;
  return row;
}

// A pass hands its rows on to the next, which applies the rows the store's writers noted since;
// whatever else changes the tables in between (another connection, a statement no writer
// notes, a write rolled back, more writes than are noted) must reach the next plan too.
TEST(SyncPass, EveryPlanSeesTheRowsTheStoreHoldsAtItsPass) {
  PassWorld w;
  db::StateDb& db = w.f.db();
  w.pass();  // the first listing, which rewrites the remote table (the root's row)
  // Node 5 gets a row in both tables and node 6 only a remote one. With the root's row this makes
  // one base row and three remote rows, the sizes the first steps expect.
  ASSERT_THAT(db::upsert_base(db, base_row("5", "a.txt")), IsOk());
  ASSERT_THAT(db::upsert_remote(db, remote_row("5", "a.txt")), IsOk());
  ASSERT_THAT(db::upsert_remote(db, remote_row("6", "b.txt")), IsOk());
  // Opened on the same database file, so what it writes goes past the writers of `db` and is not
  // noted for the next pass.
  auto other = db::Connection::open(w.f.db_path(), db::Connection::kStoreFlags);
  ASSERT_TRUE(other.has_value());
  // The change pages below are applied with the cursor already stored, so they alter rows and
  // leave the feed's position where it was.
  const std::string cursor = value_or_fail(db.get_meta(db::meta_key::kCursor)).value_or("");
  // An ASSERT inside a lambda returns from the lambda only, so after a failure here the step ends
  // early but the test goes on.
  const auto page = [&](protocol::Change change) {
    ASSERT_THAT(db::apply_change_page(db, std::vector<protocol::Change>{std::move(change)}, cursor),
                IsOk());
  };
  // Describes node 6 at revision "8", past the "7" that the other connection has written by then.
  const auto renamed_entry = [](std::string_view name) {
    protocol::Change change;
    change.kind = protocol::ChangeKind::Upsert;
    change.node_id = NodeId("6");
    protocol::Entry entry;
    entry.id = NodeId("6");
    entry.parent_id = NodeId("0");
    entry.name = std::string(name);
    entry.revision = protocol::Revision("8");
    entry.downloadable = true;
    change.entry = std::move(entry);
    return change;
  };

  // The sizes are those of both tables after the step's change and catch a case where the
  // planner's rows and the store agree but the change itself went wrong.
  struct Step {
    std::string what;
    std::function<void()> change;
    std::size_t base;
    std::size_t remote;
  };
  // The steps build on one another and their order matters: the rolled back steps are checked
  // against the names left by the steps before them, and the plans are looked up by position at
  // the end.
  const std::vector<Step> steps{
      {"rows added", [] {}, 1, 3},
      {"nothing changed", [] {}, 1, 3},
      {"nothing changed again", [] {}, 1, 3},
      {"base row renamed",
       [&] { ASSERT_THAT(db::upsert_base(db, base_row("5", "c.txt")), IsOk()); }, 1, 3},
      {"remote row renamed",
       [&] { ASSERT_THAT(db::upsert_remote(db, remote_row("6", "d.txt")), IsOk()); }, 1, 3},
      {"base row renamed again",
       [&] { ASSERT_THAT(db::upsert_base(db, base_row("5", "e.txt")), IsOk()); }, 1, 3},
      {"remote row changed by another connection",
       [&] {
         ASSERT_TRUE(
             other->execute_batch("UPDATE remote SET revision='7' WHERE node_id='6'").has_value());
       },
       1, 3},
      {"both tables written",
       [&] {
         ASSERT_THAT(db::upsert_base(db, base_row("5", "f.txt")), IsOk());
         ASSERT_THAT(db::upsert_remote(db, remote_row("5", "f.txt")), IsOk());
       },
       1, 3},
      {"a change page", [&] { page(renamed_entry("g.txt")); }, 1, 3},
      {"a write rolled back",
       [&] {
         // The transaction is not committed, so leaving the lambda rolls it back. The row was
         // written and noted by then, yet the planner must still see "f.txt".
         auto transaction = db::Transaction::begin(db.connection());
         ASSERT_TRUE(transaction.has_value());
         ASSERT_THAT(db::upsert_base(db, base_row("5", "lost.txt")), IsOk());
       },
       1, 3},
      {"a savepoint rolled back inside a group",
       [&] {
         ASSERT_THAT(db.connection().begin_group(), IsOk());
         {
           // Begun inside an open group, this transaction is a savepoint: its end undoes the
           // rename of node 6 while the group around it is still committed.
           auto part = db::Transaction::begin(db.connection());
           ASSERT_TRUE(part.has_value());
           ASSERT_THAT(db::upsert_remote(db, remote_row("6", "lost.txt")), IsOk());
         }
         ASSERT_THAT(db.connection().end_group(), IsOk());
       },
       1, 3},
      {"more rows written than the store notes",
       [&] {
         ASSERT_THAT(db.connection().begin_group(), IsOk());  // one commit for them all
         // The bound is inclusive, so this writes kMaxChanges + 1 times, one more than the journal
         // notes. All the writes hit node 5, and the last name, "n" plus kMaxChanges, is the one
         // the next plan must show.
         for (std::size_t i = 0; i <= db::RowJournal::kMaxChanges; ++i) {
           ASSERT_THAT(db::upsert_base(db, base_row("5", "n" + std::to_string(i))), IsOk());
         }
         ASSERT_THAT(db.connection().end_group(), IsOk());
       },
       1, 3},
      {"a node deleted by a change page",
       [&] {
         protocol::Change change;
         change.kind = protocol::ChangeKind::Delete;
         change.node_id = NodeId("6");
         page(std::move(change));
       },
       1, 2},
      {"remote table emptied",
       [&] { ASSERT_TRUE(db.connection().execute("DELETE FROM remote").has_value()); }, 1, 0},
      {"base row removed", [&] { ASSERT_THAT(db::delete_base(db, NodeId("5")), IsOk()); }, 0, 0},
  };
  for (const Step& step : steps) {
    step.change();
    w.pass();
    const auto& seen = w.planner.seen().back();
    // Rows read afresh from the store are the measure here: whatever the pass carried over from
    // the one before must equal a full load.
    EXPECT_EQ(seen.base, value_or_fail(db::load_base(db))) << step.what;
    EXPECT_EQ(seen.remote, value_or_fail(db::load_remote(db))) << step.what;
    EXPECT_EQ(seen.base.size(), step.base) << step.what;
    EXPECT_EQ(seen.remote.size(), step.remote) << step.what;
  }
  const auto& plans = w.planner.seen();
  // The first listing and fifteen steps give sixteen plans. plans[0] belongs to the listing, so
  // plans[k] is the one made after the k-th step.
  ASSERT_EQ(plans.size(), 16u);
  EXPECT_EQ(plans[4].base.at(NodeId("5")).name, "c.txt");
  EXPECT_EQ(plans[5].remote.at(NodeId("6")).name, "d.txt");
  EXPECT_EQ(plans[6].base.at(NodeId("5")).name, "e.txt");
  EXPECT_EQ(plans[7].remote.at(NodeId("6")).revision, protocol::Revision("7"));
  EXPECT_EQ(plans[9].remote.at(NodeId("6")).name, "g.txt");
  EXPECT_EQ(plans[10].base.at(NodeId("5")).name, "f.txt");
  // The name set by the change page two steps earlier, not "lost.txt": the savepoint's write has
  // left no trace in the rows handed on.
  EXPECT_EQ(plans[11].remote.at(NodeId("6")).name, "g.txt");
  EXPECT_EQ(plans[12].base.at(NodeId("5")).name, "n" + std::to_string(db::RowJournal::kMaxChanges));
}

// The pass after one that uploaded a file (its answer and the change page that follows write
// rows of both tables) plans with the rows the store holds.
TEST(SyncPass, APassAfterAnUploadPlansWithTheRowsTheStoreHolds) {
  // Uses the bare fixture and not PassWorld, so that the upload really runs and its answer writes
  // the rows.
  EngineFixture f;
  f.open_or_fail();
  std::vector<std::pair<db::BaseRows, db::RemoteRows>> seen;
  // Wraps the real planner: it keeps a copy of the rows of every pass and then plans as usual.
  Peer::seams(f.engine()).planner = [&](const plan::PlanInputs& in) {
    seen.emplace_back(in.base, in.remote);
    return plan::build_plan(in);
  };
  value_or_fail(f.engine().sync_pass());  // the first listing
  f.mem_fs().add_file(RelPath{"a.txt"}, "contenuto");
  EXPECT_EQ(value_or_fail(f.engine().sync_pass()).done, 1u);
  // The third pass must plan nothing. Had it worked with rows from before the upload, the file
  // would still look new.
  EXPECT_EQ(value_or_fail(f.engine().sync_pass()).planned, 0u);
  ASSERT_EQ(seen.size(), 3u);
  const auto& [base, remote] = seen.back();
  EXPECT_EQ(base, value_or_fail(db::load_base(f.db())));
  EXPECT_EQ(remote, value_or_fail(db::load_remote(f.db())));
  EXPECT_EQ(base.size(), 1u);
}

// `passes` is the number of passes expected to start, measured by the account calls, and `n` is
// the limit handed to run_passes.
struct CycleCase {
  std::string name;
  std::uint64_t n;
  std::function<void(PassWorld&)> arrange;
  std::size_t passes;
};

TEST(RunPasses, StopsAsSoonAsAPassMakesNoProgress) {
  // Five plans for a limit of three, so the limit ends the cycle and not a lack of work. Planned
  // work keeps the cycle going even though every action fails.
  const auto each_pass_fails = [](PassWorld& w) {
    for (int i = 0; i < 5; ++i) plan_one_action(w);
    w.outcome = [](const PlanAction&, PassContext&) { return ItemOutcome(ItemOutcome::Failed{}); };
  };
  // Where a case should end after one pass by a halt, a hold or a refusal, more plans are queued
  // than get used, so a cycle that wrongly went on would show as further account calls. In the
  // case of work done while paused, the first pass does the action and the second finds nothing,
  // which makes two.
  const std::vector<CycleCase> cases = {
      {"no pass asked", 0, [](PassWorld&) {}, 0},
      {"nothing to do", 50, [](PassWorld&) {}, 1},
      {"work every pass, up to n", 3, each_pass_fails, 3},
      {"halted by an action", 50,
       [](PassWorld& w) {
         plan_one_action(w);
         plan_one_action(w);
         w.outcome = [](const PlanAction&, PassContext&) {
           return ItemOutcome(ItemOutcome::Halted{});
         };
       },
       1},
      {"everything held back", 50,
       [](PassWorld& w) {
         for (int i = 0; i < 3; ++i) plan_one_action(w);
         hold_everything(w);
       },
       1},
      {"nothing done while the quota pause holds", 50,
       [](PassWorld& w) {
         for (int i = 0; i < 3; ++i) plan_one_action(w);
         w.outcome = [](const PlanAction&, PassContext& pass) {
           pass.quota_refused = true;
           return ItemOutcome(ItemOutcome::Failed{});
         };
       },
       1},
      {"work done while paused goes on", 50,
       [](PassWorld& w) {
         plan_one_action(w);
         Peer::storage_full_until(w.engine()) = w.f.clock().now_ms() + 1;
       },
       2},
      {"stopped by the account", 50,
       [](PassWorld& w) {
         plan_one_action(w);
         w.f.model().set_sync_enabled(false);
       },
       1},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    PassWorld w;
    c.arrange(w);
    const PassReport report = w.cycle(c.n);
    // Each pass that runs here asks the account once, so these calls count the passes without a
    // look at the planner.
    EXPECT_EQ(w.f.api().hooks().count_of(ApiOp::Account), c.passes);
    if (c.n == 0) {
      EXPECT_EQ(report, PassReport{});
    }
  }
}

// An action that stops with a store error makes the whole call fail and gives no report. The
// second plan is queued to show that no further pass begins.
TEST(RunPasses, AStoreErrorEndsTheCycle) {
  PassWorld w;
  plan_one_action(w);
  plan_one_action(w);
  w.outcome = [](const PlanAction&, PassContext&) {
    return ItemOutcome(ItemOutcome::Stop{db::DbError{}});
  };
  EXPECT_FALSE(w.engine().run_passes(50).has_value());
  EXPECT_EQ(w.f.api().hooks().count_of(ApiOp::Account), 1u);
}

// --- Execution ---------------------------------------------------------------------------------

TEST(SyncPass, TransfersRunInBatchesOrInlineInPlanOrder) {
  // A function rather than a value, as the plan is moved into the planner and each block needs a
  // fresh one.
  const auto plan = [] {
    return actions({[] { return upload("a"); }, [] { return upload("b"); },
                    [] { return local_mkdir("7", "c"); }, [] { return download("8", "d"); }});
  };
  {
    EngineFixture::Options options;
    // With room for more than one transfer, neighbouring transfers are gathered into a batch. The
    // folder creation closes the batch before it, so nothing overtakes it: a and b together, then
    // c, then d alone.
    options.config.max_parallel_transfers = 4;
    PassWorld w(std::move(options));
    w.planner.push(plan_of(plan()));
    const PassReport report = w.pass();
    EXPECT_THAT(w.log,
                ElementsAre("batch Upload:a Upload:b", "run LocalMkdir:c", "batch Download:d"));
    // Two uploads and one download counted by the batches, and one folder creation counted by the
    // pass.
    EXPECT_EQ(report.done, 4u);
    // Progress counts two uploads and one download; the folder creation is in neither number.
    EXPECT_THAT(w.events(), ElementsAre(text(E::Progress{2, 1, 0, 0}),
                                        text(E::StateChanged{SyncState::Syncing{}})));
  }
  {
    EngineFixture::Options options;
    // A limit of one turns batches off, so each transfer runs inline and asks `outcome`.
    options.config.max_parallel_transfers = 1;
    PassWorld w(std::move(options));
    w.planner.push(plan_of(plan()));
    w.pass();
    EXPECT_THAT(w.log,
                ElementsAre("run Upload:a", "run Upload:b", "run LocalMkdir:c", "run Download:d"));
  }
}

// An upload whose metadata carries a size, for tests that follow the byte totals.
PlanAction upload_of(std::string_view path, std::uint64_t size) {
  return PlanAction::Upload{split_path(path), std::nullopt, std::string(kDigest),
                            platform::FsMeta{.size = size}};
}

TEST(SyncPass, APassSyncsFromItsFirstActionAndCountsItsTransfersDown) {
  EngineFixture::Options options;
  // Inline execution is needed here, since only inline actions ask the scripted outcome and can
  // fail or look at the state while they run.
  options.config.max_parallel_transfers = 1;
  PassWorld w(std::move(options));
  // A quiet pass sets no state: nothing flickers while there is nothing to do.
  ASSERT_EQ(w.engine().state(), SyncState(SyncState::Idle{}));
  w.pass();
  EXPECT_THAT(w.events(), ElementsAre(text(E::Progress{0, 0, 0, 0})));

  w.planner.push(
      plan_of(actions({[] { return upload_of("a", 300); }, [] { return local_mkdir("7", "c"); },
                       [] { return upload_of("b", 500); }})));
  std::vector<SyncState> while_running;
  // Reads the state from within the running action. Already the first one finds Syncing, so the
  // state is set before execution and not at the end of the pass.
  w.outcome = [&](const PlanAction& action, PassContext&) {
    while_running.push_back(w.engine().state());
    return ItemOutcome(label(action) == "Upload:b" ? ItemOutcome(ItemOutcome::Failed{})
                                                   : ItemOutcome(ItemOutcome::Done{}));
  };
  w.pass();
  EXPECT_THAT(while_running,
              ElementsAre(SyncState(SyncState::Syncing{}), SyncState(SyncState::Syncing{}),
                          SyncState(SyncState::Syncing{})));
  // The bytes of the failed upload leave the total.
  EXPECT_THAT(
      w.events(),
      ElementsAre(text(E::Progress{2, 0, 0, 800}), text(E::StateChanged{SyncState::Syncing{}}),
                  text(E::Progress{1, 0, 300, 800}), text(E::Progress{0, 0, 300, 300})));

  // Nothing is queued any more, so this pass announces empty progress and brings the state back to
  // Idle.
  w.pass();
  EXPECT_THAT(w.events(),
              ElementsAre(text(E::Progress{0, 0, 0, 0}), text(E::StateChanged{SyncState::Idle{}})));
}

// The bytes done of each `Progress` the pass announced for a transfer of `total` bytes.
std::vector<std::uint64_t> bytes_announced(std::vector<EngineEvent> events, std::uint64_t total) {
  std::vector<std::uint64_t> done;
  for (const EngineEvent& event : events) {
    const auto* progress = event.get_if<E::Progress>();
    // The total picks out the transfer: progress of a pass without transfers has a total of 0 and
    // is left out.
    if (progress != nullptr && progress->bytes_total == total) done.push_back(progress->bytes_done);
  }
  return done;
}

// A transfer of ten bytes in chunks of four counts up as each chunk arrives, on the pass's own
// thread and on a batch's worker alike, and a slow file shows it moves before it ends.
TEST(SyncPass, TransfersCountTheirBytesChunkByChunk) {
  for (const std::uint64_t parallel : {1u, 2u}) {
    SCOPED_TRACE(parallel == 1 ? "on the pass's thread" : "on a batch's worker");
    EngineFixture::Options options;
    // Ten bytes in chunks of four arrive as 4, 4 and 2, so the announced counts are 0, 4, 8 and
    // 10.
    options.config.max_chunk_size = 4;
    options.config.max_parallel_transfers = parallel;
    // Without a limit for direct uploads the small file goes up in chunks too, so that both
    // directions can expect the same counts.
    options.config.direct_upload_max = std::nullopt;
    test_support::DownloadWorld w(false, std::move(options));
    (void)w.f.take_events();

    w.put("giù.txt", "0123456789");
    ASSERT_THAT(w.f.engine().sync_pass(), IsOk());
    ASSERT_EQ(w.read("giù.txt"), "0123456789");
    EXPECT_THAT(bytes_announced(w.f.take_events(), 10), ElementsAre(0u, 4u, 8u, 10u));

    w.write("su.txt", "abcdefghij");
    ASSERT_THAT(w.f.engine().sync_pass(), IsOk());
    // No upload is left open on the server, so the chunked upload was brought to its end and not
    // just sent.
    EXPECT_EQ(w.f.model().open_uploads(), 0u);
    EXPECT_THAT(bytes_announced(w.f.take_events(), 10), ElementsAre(0u, 4u, 8u, 10u));
  }
}

// A halt differs from a failure: the actions after it do not run, and the pass makes no decision
// on the state, which stays as the user left it.
TEST(SyncPass, AHaltingActionEndsThePassWithoutAVerdict) {
  PassWorld w;
  w.engine().set_user_paused(true);
  w.planner.push(plan_of(
      actions({[] { return local_mkdir("1", "a"); }, [] { return local_mkdir("2", "b"); }})));
  w.outcome = [](const PlanAction&, PassContext&) { return ItemOutcome(ItemOutcome::Halted{}); };
  const PassReport report = w.pass();
  EXPECT_TRUE(report.halted);
  EXPECT_THAT(w.log, ElementsAre("run LocalMkdir:a"));
  EXPECT_EQ(w.engine().state(), paused(PauseReason::User));
}

// The scripted planner plans server writes regardless of the right it is told about, so it must be
// the pass that drops them. Of seven actions, three uploads, a folder creation, a trash and a move
// count as failed; the download alone is planned and runs.
TEST(SyncPass, WithoutTheWriteRightServerWritesAreDroppedAndCountedFailed) {
  EngineFixture::Options options;
  options.config.rights.write = false;
  PassWorld w(std::move(options));
  w.planner.push(plan_of(
      actions({[] { return upload("a"); }, [] { return upload("b"); }, [] { return upload("c"); },
               [] { return download("9", "d"); }, [] { return remote_mkdir("e"); },
               [] { return remote_trash("5", "f"); }, [] { return remote_move("6", "g", "h"); }})));
  const PassReport report = w.pass();
  EXPECT_THAT(w.log, ElementsAre("batch Download:d"));
  EXPECT_EQ(report.failed, 6u);
  EXPECT_EQ(report.done, 1u);
  EXPECT_EQ(report.planned, 1u);
  EXPECT_FALSE(w.planner.seen()[0].may_write);
}

TEST(SyncPass, PlanCountsAndMapsReachTheReport) {
  PassWorld w;
  plan::Plan plan = plan_of(actions({[] { return remote_trash("5", "x/y"); }}));
  // The plan's counts land under other names in the report: its `deferred` is added to `failed`,
  // which gives 2 + 1 with the failed trash, and its `scanning` becomes the report's `deferred`,
  // 3.
  plan.deferred = 2;
  plan.scanning = 3;
  // Anchors name scan positions: the pass's scan holds the folder "x".
  ASSERT_THAT(w.f.fs().create_dir(split_path("x")), IsOk());
  const platform::NamePolicyRules linux_names(platform::NamePolicy{platform::NamePlatform::Linux});
  // Scans the same tree the pass will scan, to learn at which position "x" stands. The anchors are
  // matched by position, so the tree must not change between here and the pass.
  const auto scan = scan_local_tree(w.f.fs(), linux_names, {}, {});
  ASSERT_THAT(scan, IsOk());
  plan.anchors.resize(scan->entries().size());
  for (std::size_t i = 0; i < scan->entries().size(); ++i) {
    if (scan->entries()[i].path == split_path("x")) plan.anchors[i] = NodeId("4");
  }
  plan.moved.insert(NodeId("4"));
  w.planner.push(std::move(plan));
  // The pass context lives only as long as the pass, so the maps are copied out from inside the
  // action and checked afterwards.
  std::optional<PassContext> during;
  w.outcome = [&](const PlanAction&, PassContext& pass) {
    during.emplace();
    during->trashed_paths = pass.trashed_paths;
    during->node_by_path = pass.node_by_path;
    during->moving_nodes = pass.moving_nodes;
    return ItemOutcome(ItemOutcome::Failed{});
  };
  const PassReport report = w.pass();
  EXPECT_EQ(report.failed, 3u);  // the planner's 2 and the failed trash
  EXPECT_EQ(report.deferred, 3u);
  ASSERT_TRUE(during.has_value());
  // The path of the trash is already listed while the trash itself runs, so the set is filled from
  // the plan and not from what has finished.
  EXPECT_EQ(during->trashed_paths, std::set<RelPath>{split_path("x/y")});
  EXPECT_EQ(during->node_by_path.at(split_path("x")), NodeId("4"));
  EXPECT_EQ(during->moving_nodes, std::set<NodeId>{NodeId("4")});
}

TEST(SyncPass, FailedItemsWaitForTheirRetryTime) {
  PassWorld w;
  // The key must have the form label() gives, or the pass would not match it to the action. The
  // retry time is a second ahead, so "a" is skipped and does not count as planned.
  Peer::failed_items(w.engine())["Upload:a"] =
      FailedItem{"Upload", "a", std::nullopt, 1, w.f.clock().now_ms() + 1000};
  w.planner.push(plan_of(actions({[] { return upload("a"); }, [] { return upload("b"); }})));
  const PassReport report = w.pass();
  EXPECT_THAT(w.log, ElementsAre("batch Upload:b"));
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_EQ(report.planned, 1u);
}

// --- What the planner is given ------------------------------------------------------------------

TEST(SyncPass, PlannerInputsComeFromTheEngine) {
  EngineFixture::Options options;
  options.config.planner_limit = 7;
  options.config.device_label = "Portatile";
  // Turning composed names off reaches the planner as `decomposed` set to true.
  options.config.compose_names = false;
  options.config.periodic_check_ms = 5'000;
  PassWorld w(std::move(options));
  Peer::restriction_cache(w.engine())[NodeId("3")] = 1;
  db::StateDb& db = w.f.db();
  ASSERT_THAT(db::upsert_held(db, "h.txt", std::string(kDigest), "forbidden"), IsOk());
  // The three queued rows each mark something else as busy: the upload its path, digest and file
  // id 41, the folder creation its path and file id 42, the trash its node 9.
  OpKind::Upload queued;
  queued.local_path = "up.txt";
  queued.size = 3;
  queued.sha256 = std::string(kDigest);
  queued.stat = StatSnap{41, 3, 5};
  ASSERT_THAT(db::insert_op(db, "k1", queued), IsOk());
  ASSERT_THAT(db::insert_op(db, "k2", OpKind::CreateFolder{"dir", NodeId("0"), "dir", 42}), IsOk());
  ASSERT_THAT(
      db::insert_op(db, "k3", OpKind::Trash{NodeId("9"), protocol::Revision("1"), std::nullopt}),
      IsOk());
  w.f.mem_fs().add_file(split_path("local.txt"), "abc");
  // Read before the clock is moved on, because the first plan is compared with it.
  const std::uint64_t secs = w.f.clock().unix_secs();

  w.pass();
  // The periodic check is due after 5000 ms. At 4999 ms the second pass must not ask for it, and
  // one millisecond later the third must.
  w.f.clock().advance(4'999);
  w.pass();
  w.f.clock().advance(1);
  w.pass();

  ASSERT_EQ(w.planner.calls(), 3u);
  const auto& seen = w.planner.seen()[0];
  EXPECT_FALSE(seen.has_cross_board);
  EXPECT_EQ(seen.device_label, "Portatile");
  EXPECT_EQ(seen.conflict_label, "copia in conflitto di");
  EXPECT_EQ(seen.now_s, secs);
  EXPECT_EQ(seen.max_folder_depth, 7u);
  EXPECT_TRUE(seen.decomposed);
  EXPECT_EQ(seen.restrictions, (std::map<NodeId, std::uint8_t>{{NodeId("3"), 1}}));
  EXPECT_EQ(seen.held.at("h.txt").reason, "forbidden");
  EXPECT_EQ(seen.busy_nodes, std::set<NodeId>{NodeId("9")});
  EXPECT_EQ(seen.busy_paths, (std::set<std::string>{"dir", "up.txt"}));
  EXPECT_EQ(seen.busy_file_ids, (std::set<std::uint64_t>{41, 42}));
  EXPECT_EQ(seen.busy_digests, std::set<std::string>{std::string(kDigest)});
  ASSERT_EQ(seen.local.size(), 1u);
  EXPECT_EQ(seen.local[0].path, split_path("local.txt"));
  EXPECT_TRUE(seen.may_delete && seen.may_move && seen.may_write);
  EXPECT_FALSE(w.planner.seen()[0].reverify);
  EXPECT_FALSE(w.planner.seen()[1].reverify);
  EXPECT_TRUE(w.planner.seen()[2].reverify);
}

// The limits that hold with nothing configured, as the counterpart of the test above.
TEST(SyncPass, PlannerLimitDefaultsToFifty) {
  PassWorld w;
  w.pass();
  EXPECT_EQ(w.planner.seen()[0].max_folder_depth, 50u);
  EXPECT_FALSE(w.planner.seen()[0].decomposed);
}

// Unlike the two-argument version, this one sets parent and kind, which the exclusion rules need,
// and leaves the digest empty.
db::BaseRow base_row(std::string node, std::string parent, std::string name, bool folder) {
  db::BaseRow row;
  row.node_id = NodeId(std::move(node));
  row.parent_id = NodeId(std::move(parent));
  row.name = name;
  row.local_name = std::move(name);
  row.kind = folder ? protocol::NodeKind::Folder : protocol::NodeKind::File;
  row.revision = protocol::Revision("1");
  return row;
}

TEST(SyncPass, ExcludedItemsAreForgottenAndStalePlacementsDropped) {
  EngineFixture::Options options;
  options.config.exclusions = compile_exclusions({"cache/", "*.tmp"});
  PassWorld w(std::move(options));
  // These files exist on the server but have no base row, which is the case of a node whose
  // download has not been recorded yet.
  auto docs = w.f.model().put_folder(http::Space::personal(), NodeId("0"), "docs");
  ASSERT_TRUE(docs.has_value());
  auto placed = w.f.model().put_file(http::Space::personal(), docs->id, "p.bin",
                                     test_support::Content::text("p"));
  ASSERT_TRUE(placed.has_value());
  auto staged = w.f.model().put_file(http::Space::personal(), docs->id, "s.bin",
                                     test_support::Content::text("s"));
  ASSERT_TRUE(staged.has_value());
  // The file a download placed before its base row was written.
  const RelPath placed_file{"p.bin"};
  // Made on the local side just to get a file id that the pass's scan will really find. The ids
  // derived from it by adding 1, 2 and 3 belong to no scanned file.
  ASSERT_THAT(w.f.fs().create_new_file(placed_file), IsOk());
  const auto placed_meta = w.f.fs().metadata(placed_file);
  ASSERT_TRUE(placed_meta && placed_meta->has_value());
  const std::uint64_t placed_id = (*placed_meta)->file_id;
  db::StateDb& db = w.f.db();
  // The last row names a parent, 99, that has no row, so its path cannot be put together and the
  // "*.tmp" rule has nothing to test.
  for (const db::BaseRow& row :
       {base_row("10", "0", "cache", true), base_row("11", "10", "a.txt", false),
        base_row("12", "0", "b.tmp", false), base_row("13", "0", "keep.txt", false),
        base_row("14", "0", "cache", false), base_row("15", "99", "x.tmp", false)}) {
    ASSERT_THAT(db::upsert_base(db, row), IsOk());
  }
  ASSERT_THAT(db::upsert_placement(db, NodeId("13"), placed_id + 1), IsOk());  // synced already
  ASSERT_THAT(db::upsert_placement(db, NodeId("77"), placed_id + 2), IsOk());  // no remote row
  ASSERT_THAT(db::upsert_placement(db, placed->id, placed_id), IsOk());        // still waiting
  // Its rename never came, so no scanned file carries the id.
  ASSERT_THAT(db::upsert_placement(db, staged->id, placed_id + 3), IsOk());

  w.pass();

  const auto& seen = w.planner.seen()[0];
  std::vector<std::string> kept;
  for (const auto& [node, row] : seen.base) kept.push_back(node.text());
  // The folder "cache" and what is inside it, and "b.tmp", are forgotten; a file named "cache"
  // is not (the rule is for folders), nor is a row whose path cannot be rebuilt.
  EXPECT_THAT(kept, ElementsAre("13", "14", "15"));
  // The rows are gone from the store too, not just left out of this plan.
  EXPECT_EQ(value_or_fail(db::load_base(db)).size(), 3u);
  EXPECT_EQ(seen.placements, (std::map<std::uint64_t, NodeId>{{placed_id, placed->id}}));
  EXPECT_EQ(value_or_fail(db::load_placements(db)).size(), 1u);
}

// A placements row of a node still waiting for its base row goes to the planner only while
// the file it names may still be claimed: a scanned file no base node pairs with, or one the
// scan may have missed inside a folder it could not list.
struct PlacedFileCase {
  const char* what;
  bool scanned;  // a scanned file carries the row's file id
  bool synced;   // that file is already another node's synced copy
  bool unlisted_folder;
  // The expected outcome, checked both in the planner's input and in the stored table.
  bool kept;
};

TEST(SyncPass, APlacementStaysOnlyWhileItsFileMayStillBeClaimed) {
  const PlacedFileCase cases[] = {
      {"PlacedFile", true, false, false, true},
      {"NoFileCarriesTheId", false, false, false, false},
      {"TheFileIsAnotherNodesCopy", true, true, false, false},
      {"AFolderCannotBeListed", false, false, true, true},
  };
  for (const PlacedFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    PassWorld w;
    const auto put = [&](const char* name) {
      auto made = w.f.model().put_file(http::Space::personal(), NodeId("0"), name,
                                       test_support::Content::text(name));
      EXPECT_TRUE(made.has_value());
      return made->id;
    };
    // On the server but without a base row, so its placement is still waiting.
    const NodeId waiting = put("w.bin");
    const RelPath file{"f.bin"};
    ASSERT_THAT(w.f.fs().create_new_file(file), IsOk());
    const auto meta = w.f.fs().metadata(file);
    ASSERT_TRUE(meta && meta->has_value());
    // The shifted id stands for a file that the scan does not find.
    const std::uint64_t id = c.scanned ? (*meta)->file_id : (*meta)->file_id + 1000;
    // The base row has the same name as the local file, so the two pair up and the file is taken:
    // the waiting node can no longer claim it.
    if (c.synced) {
      ASSERT_THAT(db::upsert_base(w.f.db(), base_row(put("f.bin").text(), "0", "f.bin", false)),
                  IsOk());
    }
    // A folder that cannot be listed does not end the pass, unlike an unreadable root, but it
    // leaves the scan incomplete. The missing id might be inside it, so the placement has to stay.
    if (c.unlisted_folder) {
      const RelPath locked{"locked"};
      ASSERT_THAT(w.f.fs().create_dir(locked), IsOk());
      w.f.fault_fs().inject_fault(test_support::FsOp::ReadDirDetailed, locked, 0,
                                  platform::FsError{"", platform::FsErrorKind::PermissionDenied});
    }
    ASSERT_THAT(db::upsert_placement(w.f.db(), waiting, id), IsOk());

    w.pass();
    const std::map<std::uint64_t, NodeId> expected =
        c.kept ? std::map<std::uint64_t, NodeId>{{id, waiting}} : std::map<std::uint64_t, NodeId>{};
    EXPECT_EQ(w.planner.seen().back().placements, expected);
    EXPECT_EQ(value_or_fail(db::load_placements(w.f.db())), expected);
  }
}

TEST(SyncPass, NewLocalFilesArePublishedOnTheBoard) {
  PassWorld w;
  // The board is shared by pointer, and each space takes part under its own name; the test plays a
  // second space, "spazio 1", next to the engine's "personale".
  auto board = std::make_shared<CrossMoveBoard>();
  w.engine().set_cross_move_board("personale", board);
  w.f.mem_fs().add_file(split_path("nuovo.txt"), "abc");
  const plan::CrossMoveItem other{"altrove.txt", 1, 0};
  board->put("spazio 1", {other});
  // The scripted planner asks the board about these items while planning and records the answers.
  // True means that the engine's side can see what the other space has put up.
  w.planner.set_probe_items({other});
  w.pass();

  const auto& seen = w.planner.seen()[0];
  ASSERT_TRUE(seen.has_cross_board);
  EXPECT_THAT(seen.probe_answers, ElementsAre(true));
  // A copy, since the file is removed and the entry is still needed to ask the board again after
  // the second pass.
  const auto entry = w.planner.seen()[0].local.at(0);
  EXPECT_TRUE(board->get("spazio 1", plan::cross_move_item(entry)));

  ASSERT_THAT(w.f.fs().remove_file(split_path("nuovo.txt")), IsOk());
  w.pass();
  // The file is gone from the scan, so the second pass has withdrawn the item.
  EXPECT_FALSE(board->get("spazio 1", plan::cross_move_item(entry)));
}

// --- Findings ---------------------------------------------------------------------------------

TEST(SyncPass, EachFindingGivesItsEventOncePerKey) {
  using N = PlanNotice;
  PassWorld w;
  w.engine().set_root_web_url("https://archivio.example/radice");
  const platform::NameIssue issue = platform::NameIssue::trailing_dot_or_space();
  // Builds the same findings for two passes. The four incompatible names differ in parent and
  // link, since those decide which link the event carries.
  const auto findings = [&] {
    plan::Plan plan;
    plan.notices = {
        N::IncompatibleName{"/a.", NodeId("0"), std::nullopt, issue},
        N::IncompatibleName{"/d/b.", NodeId("5"), std::nullopt, issue},
        N::IncompatibleName{"/d/c.", NodeId("5"), "https://archivio.example/d", issue},
        N::IncompatibleName{"/e.", std::nullopt, std::nullopt, issue},
        N::Rejected{"r.exe"},
        N::Scanning{"s.pdf"},
        N::Locked{"l.docx"},
        N::ReadOnlyViolation{"ro.txt", protocol::ReadOnlyReason::LegalHold},
        N::InvalidName{"in"},
        N::NotAvailable{"na"},
        N::NameConflict{"nc"},
        N::TooDeep{"deep"},
        N::RenamedToExcluded{"old.txt", "old.tmp"},
    };
    return plan;
  };
  w.planner.push(findings());
  w.planner.push(findings());
  w.pass();
  using SE = SyncError;
  // Events follow the order of the notices, with Progress last. A name under the root "0" or with
  // no known parent gets the root's link, one under folder 5 gets its own link if it has one and
  // else none.
  const std::vector<std::string> first = {
      text(E::IncompatibleName{"/a.", issue, "0", "https://archivio.example/radice"}),
      text(E::IncompatibleName{"/d/b.", issue, "5", std::nullopt}),
      text(E::IncompatibleName{"/d/c.", issue, "5", "https://archivio.example/d"}),
      text(E::IncompatibleName{"/e.", issue, std::nullopt, "https://archivio.example/radice"}),
      text(E::Rejected{"r.exe", std::nullopt}),
      text(E::Scanning{"s.pdf"}),
      text(E::Locked{"l.docx"}),
      text(E::ReadOnlyViolation{"ro.txt", protocol::ReadOnlyReason::LegalHold, std::nullopt}),
      text(E::ItemError{"in", SE::Server{Code::InvalidName}}),
      text(E::ItemError{"na", SE::Server{Code::FileNotAvailable}}),
      text(E::ItemError{"nc", SE::Server{Code::NameConflict}}),
      text(E::ItemError{"deep", SE::Server{Code::FolderTooDeep}}),
      text(E::RenamedToExcluded{"old.txt", "old.tmp"}),
      text(E::Progress{0, 0, 0, 0}),
  };
  EXPECT_EQ(w.events(), first);
  w.pass();
  // The same findings again are silent except for the locked file, which is announced in each pass
  // that finds it.
  EXPECT_THAT(w.events(), ElementsAre(text(E::Locked{"l.docx"}), text(E::Progress{0, 0, 0, 0})));
  // A pass without them resolves each once.
  w.pass();
  const auto resolved = w.events();
  EXPECT_EQ(resolved.size(), 13u);
  EXPECT_EQ(resolved.back(), text(E::Progress{0, 0, 0, 0}));
}

// The root can be named by its stored id, here "r1", or by "0", and both lead to the root's link.
// Any other parent without a link of its own, such as "r2", gets none.
TEST(SyncPass, IncompatibleNameUnderTheStoredRootGetsTheRootLink) {
  EngineFixture::Options options;
  options.model.personal_root_id = "r1";
  PassWorld w(std::move(options));
  w.engine().set_root_web_url("https://archivio.example/radice");
  const platform::NameIssue issue = platform::NameIssue::trailing_dot_or_space();
  plan::Plan plan;
  plan.notices = {PlanNotice::IncompatibleName{"/x.", NodeId("r1"), std::nullopt, issue},
                  PlanNotice::IncompatibleName{"/y.", NodeId("0"), std::nullopt, issue},
                  PlanNotice::IncompatibleName{"/z/w.", NodeId("r2"), std::nullopt, issue}};
  w.planner.push(std::move(plan));
  w.pass();
  EXPECT_THAT(
      w.events(),
      ElementsAre(text(E::IncompatibleName{"/x.", issue, "r1", "https://archivio.example/radice"}),
                  text(E::IncompatibleName{"/y.", issue, "0", "https://archivio.example/radice"}),
                  text(E::IncompatibleName{"/z/w.", issue, "r2", std::nullopt}),
                  text(E::Progress{0, 0, 0, 0})));
}

TEST(SyncPass, RestrictionsAndCrossWaitsAreAnnouncedAgainAfterAPassWithoutThem) {
  using N = PlanNotice;
  PassWorld w;
  const auto with = [] {
    plan::Plan plan;
    plan.notices = {N::RoleRestricted{"a", 0}, N::RoleRestricted{"b", 1}, N::RoleRestricted{"c", 2},
                    N::CrossPerimeterMove{NodeId("7"), "m"}};
    return plan;
  };
  w.planner.push(with());
  w.planner.push(with());
  // An empty plan between the repeats: it makes the engine forget what it has announced, so the
  // fourth pass gives the full list again.
  w.planner.push(plan::Plan{});
  w.planner.push(with());
  // The numbers 0, 1 and 2 of the notices come out as Move, Delete and Write.
  const std::vector<std::string> announced = {
      text(E::RoleRestricted{"a", RestrictedAction::Move}),
      text(E::RoleRestricted{"b", RestrictedAction::Delete}),
      text(E::RoleRestricted{"c", RestrictedAction::Write}),
      text(E::CrossPerimeterMove{"m", true}),
      text(E::Progress{0, 0, 0, 0}),
  };
  w.pass();
  EXPECT_EQ(w.events(), announced);
  w.pass();
  EXPECT_THAT(w.events(), ElementsAre(text(E::Progress{0, 0, 0, 0})));
  w.pass();
  EXPECT_THAT(w.events(), ElementsAre(text(E::Progress{0, 0, 0, 0})));
  EXPECT_THAT(Peer::cross_perimeter_waits(w.engine()), IsEmpty());
  w.pass();
  EXPECT_EQ(w.events(), announced);
}

TEST(SyncPass, ACrossWaitStaysWhileThePlanNamesItsNode) {
  PassWorld w;
  plan::Plan first;
  first.notices = {PlanNotice::CrossPerimeterMove{NodeId("7"), "m"}};
  w.planner.push(std::move(first));
  // This plan carries no notice for node 7, but one of its actions concerns that node, and that is
  // enough to keep the wait. The third pass, with no plan queued, drops it.
  w.planner.push(plan_of(actions({[] { return remote_trash("7", "m"); }})));
  w.pass();
  w.pass();
  EXPECT_EQ(Peer::cross_perimeter_waits(w.engine()).size(), 1u);
  w.pass();
  EXPECT_THAT(Peer::cross_perimeter_waits(w.engine()), IsEmpty());
}

TEST(SyncPass, SymbolicLinksAreReportedOncePerLink) {
  PassWorld w;
  w.f.mem_fs().add_link(split_path("docs/link"));
  w.pass();
  // The second pass finds the same link again and must stay silent about it.
  w.pass();
  const auto events = w.f.take_events();
  std::size_t link_errors = 0;
  for (const auto& event : events) {
    if (text(event) ==
        text(E::ItemError{"docs/link", SyncError::LocalFs{platform::FsErrorKind::Symlink}})) {
      ++link_errors;
    }
  }
  EXPECT_EQ(link_errors, 1u);
}

TEST(SyncPass, TheQuotaIsAnnouncedWhenItChanges) {
  PassWorld w;
  w.pass();
  w.pass();
  w.f.model().set_quota_total(1'000'000);
  w.pass();
  std::size_t updates = 0;
  for (const auto& event : w.f.take_events()) updates += event.is<E::QuotaUpdated>() ? 1 : 0;
  // One for the first pass and one for the new total; the pass in between got the same numbers and
  // announces nothing.
  EXPECT_EQ(updates, 2u);
  ASSERT_TRUE(w.engine().quota().has_value());
  EXPECT_EQ(w.engine().quota()->total, std::optional<std::uint64_t>(1'000'000));
}

TEST(SyncPass, AQuotaRefusalPausesUntilUploadsAreRetried) {
  PassWorld w;
  plan_one_action(w);
  plan_one_action(w);
  w.outcome = [&](const PlanAction&, PassContext& pass) {
    pass.quota_refused = true;
    return ItemOutcome(ItemOutcome::Failed{});
  };
  w.cycle(50);
  EXPECT_EQ(w.engine().state(), paused(PauseReason::QuotaFull));
  // Two plans were queued, but the refusal ended the cycle after the first.
  EXPECT_EQ(w.planner.calls(), 1u);

  // Lifts the pause at once: the state is Syncing before any pass has run.
  w.engine().retry_paused_uploads();
  EXPECT_EQ(w.engine().state(), SyncState(SyncState::Syncing{}));
  w.outcome = [](const PlanAction&, PassContext&) { return ItemOutcome(ItemOutcome::Done{}); };
  w.pass();
  EXPECT_THAT(w.log, ElementsAre("run LocalMkdir:a", "run LocalMkdir:a"));
  EXPECT_EQ(w.engine().state(), SyncState(SyncState::Syncing{}));
}

TEST(SyncPass, AStoreErrorOfTheIntakeIsThePassError) {
  PassWorld w;
  // The trigger makes every insert into the remote table fail, so the listing breaks off in the
  // store and not at the server.
  ASSERT_THAT(w.f.db().connection().execute_batch(
                  "CREATE TRIGGER refuse BEFORE INSERT ON remote BEGIN SELECT RAISE(ABORT, 'no'); "
                  "END"),
              IsOk());
  w.engine().set_user_paused(true);
  // A store error comes back as the error of the call and not as a stop in a report, and the state
  // stays as it was.
  EXPECT_FALSE(w.engine().sync_pass().has_value());
  EXPECT_EQ(w.planner.calls(), 0u);
  EXPECT_EQ(w.engine().state(), paused(PauseReason::User));
}

TEST(SyncPass, QueuedRowsGoBeforeTheIntakeAndTheirItemsAreBusyForThePlanner) {
  PassWorld w;
  ASSERT_THAT(db::insert_op(w.f.db(), "k-folder",
                            OpKind::CreateFolder{"Docs", NodeId("0"), "Docs", std::uint64_t{5}}),
              IsOk());
  ASSERT_THAT(db::insert_op(w.f.db(), "k-trash",
                            OpKind::Trash{NodeId("9"), protocol::Revision("1"), std::nullopt}),
              IsOk());
  w.planner.push(plan_of({}));
  w.pass();

  // The queued folder and trash go out right after the account check and before the listing, so
  // the listing already holds their results.
  EXPECT_THAT(w.server_calls(), ElementsAre(ApiOp::Account, ApiOp::CreateFolder, ApiOp::TrashNode,
                                            ApiOp::TreePage, ApiOp::ChangesPage));
  ASSERT_EQ(w.planner.calls(), 1u);
  const auto& seen = w.planner.seen()[0];
  // Both operations are finished by now, as the empty queue below shows, yet their path, node and
  // file id still count as busy for this plan.
  EXPECT_EQ(seen.busy_paths, std::set<std::string>{"Docs"});
  EXPECT_EQ(seen.busy_nodes, std::set<NodeId>{NodeId("9")});
  EXPECT_EQ(seen.busy_file_ids, std::set<std::uint64_t>{5});
  // The new folder came back from the server and is in step; the unknown node's trash is done.
  EXPECT_EQ(seen.remote.size(), 2u);
  EXPECT_EQ(seen.base.size(), 1u);
  EXPECT_TRUE(value_or_fail(db::load_ops(w.f.db())).empty());
}

// --- Mass changes --------------------------------------------------------------------------------

TEST(SyncPass, AMassChangeWaitsForTheUserAndRunsOnceApproved) {
  PassWorld w;
  // Fifty-one trashes in one folder and one folder creation. The plan is built afresh for each
  // pass, as it would be by a planner that still sees the same differences.
  const auto plan = [] {
    std::vector<PlanAction> out;
    for (int i = 0; i < 51; ++i) {
      const std::string number = std::to_string(i);
      out.push_back(
          remote_trash(std::string("n").append(number), std::string("old/f").append(number)));
    }
    out.push_back(remote_mkdir("new"));
    return plan_of(std::move(out));
  };
  w.planner.push(plan());
  const PassReport held = w.pass();
  EXPECT_EQ(held.held, 51u);
  // Held actions count as planned: 51 held and one that runs. The folder creation is no part of
  // the mass change and goes through at once.
  EXPECT_EQ(held.planned, 52u);
  EXPECT_THAT(w.log, ElementsAre("run RemoteMkdir:new"));
  EXPECT_EQ(w.engine().state(), paused(PauseReason::MassChangePending));
  const auto pending = value_or_fail(w.engine().pending_mass_changes());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].files, 51u);

  ASSERT_THAT(w.engine().resolve_mass_change(pending[0].id, true), IsOk());
  w.log.clear();
  // Approval does not run the held actions by itself; the next pass has to plan them again, and
  // then they pass the detector.
  w.planner.push(plan());
  const PassReport approved = w.pass();
  EXPECT_EQ(approved.held, 0u);
  EXPECT_EQ(w.log.size(), 52u);
  // The approved change is used up with this pass, so it leaves neither a pending entry nor a
  // stored row.
  EXPECT_THAT(value_or_fail(w.engine().pending_mass_changes()), IsEmpty());
  EXPECT_THAT(value_or_fail(db::load_mass(w.f.db())), IsEmpty());
  EXPECT_EQ(w.f.api().hooks().count_of(ApiOp::ReportMassChange), 2u);  // pending, confirmed
}

}  // namespace pass_sync_pass_test
}  // namespace
}  // namespace engine
