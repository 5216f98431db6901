// The fleet loop turn by turn: real engines over the fake server, one manual clock shared by the
// loop and every engine, and a scripted inbox that records each wait the loop asks for. Each
// ctest case runs in its own process.
#include "service/fleet/run_loop.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/fleet/fleet_context.h"
#include "service/fleet/loop_state.h"
#include "service/fleet/start_fleet.h"
#include "service/state/layout.h"
#include "testing/expected_matchers.h"
#include "testing/harness/fleet_world.h"
#include "testing/scripted_inbox.h"
#include "testing/watched_sync_api.h"

namespace service::fleet {
namespace {
namespace fleet_run_loop_test {

namespace fs = std::filesystem;
using protocol::ErrorCode;
using test_support::ApiCall;
using test_support::ApiOp;
using test_support::Fault;
using test_support::FleetWorld;
using test_support::ScriptedInbox;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Ge;
using ::testing::Le;
using testing_support::IsOk;

constexpr std::uint64_t kSeed = 0x5eed;

FleetMessage command(Command c) { return FleetMessage(std::move(c)); }
const FleetMessage kLocalChange{FleetMessage::LocalChange{}};

std::size_t calls_in(FleetWorld& w, ApiOp op, const http::Space& space) {
  std::size_t n = 0;
  for (const ApiCall& call : w.api().hooks().calls_of(op)) n += call.space == space ? 1 : 0;
  return n;
}
// The personal passes: the account checks that open them, less the account refreshes the loop
// made through the fleet's own client.
std::size_t personal_passes(FleetWorld& w, std::size_t refreshes) {
  return calls_in(w, ApiOp::Account, http::Space::personal()) - refreshes;
}
std::size_t calls_of_space(FleetWorld& w, const http::Space& space) {
  std::size_t n = 0;
  for (const ApiCall& call : w.api().hooks().calls()) n += call.space == space ? 1 : 0;
  return n;
}

std::vector<std::string> lines_with(FleetWorld& w, std::string_view part) {
  std::vector<std::string> found;
  for (const std::string& line : w.lines()) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A world, its inbox, the application's timings and a fault on the personal account check that
// the test switches on and off (the first call the engine makes in every pass).
struct LoopRig {
  FleetWorld w;
  ScriptedInbox inbox{w.clock()};
  FleetTimings timings = FleetTimings::standard(nullptr);
  std::optional<protocol::ClientError> account_fault;
  // Personal passes counted at the start of each wait.
  std::vector<std::size_t> passes_at_wait;
  std::function<void(std::size_t, std::uint64_t)> each_wait;
  // The account reads of the fleet's own client (the refreshes), shared with its watcher.
  std::shared_ptr<std::size_t> refreshes = std::make_shared<std::size_t>(0);

  LoopRig() {
    w.api().hooks().set_call_hook([this](const ApiCall& call) -> std::optional<Fault> {
      if (call.op != ApiOp::Account || call.space != http::Space::personal() || !account_fault) {
        return std::nullopt;
      }
      return Fault{ApiOp::Account, *account_fault};
    });
    inbox.on_wait([this](std::size_t wait, std::uint64_t now) {
      passes_at_wait.push_back(passes());
      if (each_wait) each_wait(wait, now);
    });
  }

  std::size_t passes() { return personal_passes(w, *refreshes); }

  void run(FleetContext fleet, std::uint64_t seed = kSeed) {
    fleet.client = std::make_shared<test_support::WatchedSyncApi>(
        fleet.client, [counter = refreshes](ApiOp op, bool answered) {
          if (op == ApiOp::Account && !answered) ++*counter;
        });
    std::shared_ptr<AccountClient> account = fleet.environment.account;
    run_loop_seeded(std::move(fleet), std::move(account), LogoSettings{}, timings, inbox, seed);
  }
  void run() { run(w.start_or_abort()); }

  // The personal passes made during turn `k` (the turn that follows wait `k`).
  std::size_t passes_in_turn(std::size_t k) const {
    return passes_at_wait.at(k + 1) - passes_at_wait.at(k);
  }
};

protocol::ClientError api_error(ErrorCode code, std::optional<std::uint64_t> retry_after_s = {}) {
  protocol::ApiError error;
  error.code = code;
  error.retry_after_s = retry_after_s;
  return protocol::ClientError::api(std::move(error));
}

TEST(FleetLoop, FirstTurnWakesOnItsDeadlineAndCyclesEveryMember) {
  LoopRig rig;
  state::Layout layout;
  layout.folder_name = "Spazi";
  ASSERT_THAT(state::Layout::save(layout, rig.w.state().string()), IsOk());
  FleetContext fleet = rig.w.start_or_abort();
  rig.w.open_workspace(fleet, "7", "Alfa");
  fleet.roots.layout.set_selected("7", true);  // else the member refresh retires it as deselected
  const protocol::NodeId root(rig.w.model().personal_root_id());
  ASSERT_THAT(rig.w.model().put_file(http::Space::personal(), root, "nota.txt",
                                     test_support::Content::text("ciao")),
              IsOk());
  rig.inbox.close_at(10'001);  // the first wait ends on its deadline, the second on the close
  rig.run(std::move(fleet));

  ASSERT_EQ(rig.inbox.waits().size(), 2u);
  Rng rng(kSeed);
  EXPECT_EQ(rig.inbox.waits()[0], rng.draw(0, 10'000));
  EXPECT_EQ(rig.inbox.wait_starts()[1], rig.inbox.waits()[0])
      << "the first turn ran when its wait ran out";
  EXPECT_THAT(rig.inbox.waits()[1], AllOf(Ge(20'000u), Le(40'000u))) << "a good turn idles";
  EXPECT_GE(rig.passes_in_turn(0), 1u);
  EXPECT_GE(calls_of_space(rig.w, http::Space::workspace("7")), 1u);
  EXPECT_EQ(calls_in(rig.w, ApiOp::LatestCursor, http::Space::personal()), 0u)
      << "a forced turn asks the server nothing before its cycles";
  EXPECT_TRUE(fs::exists(rig.w.root() / "nota.txt"));
  EXPECT_EQ(rig.w.shared_state().next_retry_at_ms, std::nullopt);
}

// A restart that finds nothing to do: the new personal engine starts idle and stays so, so it
// reports no change of its own, yet the application, told "syncing" at bring-up, must learn that
// the fleet is idle.
TEST(FleetLoop, AQuietFirstTurnAfterARestartReportsTheFleetIdle) {
  FleetWorld w;
  FleetTimings timings = FleetTimings::standard(nullptr);
  timings.jitter_ms = 0;
  const protocol::NodeId root(w.model().personal_root_id());
  ASSERT_THAT(w.model().put_file(http::Space::personal(), root, "nota.txt",
                                 test_support::Content::text("ciao")),
              IsOk());
  // One start as bring-up makes it (syncing, no member known yet), one turn, then the stop.
  const auto run_once = [&] {
    w.shared().with([](SharedState& s) {
      s.member_states.clear();
      s.state = engine::SyncState::Syncing{};
    });
    ScriptedInbox inbox(w.clock());
    inbox.deliver_at(0, kLocalChange);
    inbox.close_at(0);
    FleetContext fleet = w.start_or_abort();
    std::shared_ptr<AccountClient> account = fleet.environment.account;
    run_loop_seeded(std::move(fleet), std::move(account), LogoSettings{}, timings, inbox, kSeed);
  };
  run_once();
  ASSERT_TRUE(fs::exists(w.root() / "nota.txt"));
  const std::size_t before = w.events().size();

  run_once();
  EXPECT_EQ(w.shared_state().state, engine::SyncState(engine::SyncState::Idle{}));
  const std::vector<service::ServiceEvent> events = w.events();
  bool reported = false;
  for (std::size_t i = before; i < events.size(); ++i) {
    const auto* event = std::get_if<engine::EngineEvent>(&events[i].payload);
    if (events[i].perimeter || event == nullptr) continue;
    const auto* changed = event->get_if<engine::EngineEvent::StateChanged>();
    reported = reported || (changed && changed->state.is<engine::SyncState::Idle>());
  }
  EXPECT_TRUE(reported) << "the fleet-wide idle state reached the application";
}

TEST(FleetLoop, NoJitterMakesTheFirstWaitZero) {
  LoopRig rig;
  rig.timings.jitter_ms = 0;
  rig.inbox.close_at(0);
  rig.run();
  ASSERT_EQ(rig.inbox.waits().size(), 1u);
  EXPECT_EQ(rig.inbox.waits()[0], 0u);
  EXPECT_EQ(rig.passes(), 0u) << "the loop ended at its first wait";
}

TEST(FleetLoop, EqualSeedsGiveEqualWaits) {
  std::vector<std::vector<std::uint64_t>> runs;
  for (std::uint64_t seed : {kSeed, kSeed, kSeed + 1}) {
    LoopRig rig;
    rig.inbox.close_at(200'000);
    rig.run(rig.w.start_or_abort(), seed);
    runs.push_back(rig.inbox.waits());
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0], runs[2]);
}

// A shutdown found among the messages set aside while coalescing ends the loop before what is
// queued behind it; a closed channel ends it only after those messages were handled.
TEST(FleetLoop, EndsOnShutdownFromTheDeferredQueueAndOnTheClosedChannelAfterIt) {
  {
    LoopRig rig;
    rig.inbox.deliver_at(0, kLocalChange);
    rig.inbox.deliver_at(0, command(Command::Shutdown{}));
    rig.inbox.deliver_at(0, FleetMessage(FleetMessage::WatchLimited{}));
    rig.run();
    EXPECT_EQ(rig.inbox.waits().size(), 1u);
    EXPECT_EQ(lines_with(rig.w, "osservatore della cartella").size(), 0u)
        << "the message behind the shutdown was never handled";
    EXPECT_GE(rig.passes(), 1u) << "the local change's turn ran";
  }
  {
    LoopRig rig;
    rig.inbox.deliver_at(0, kLocalChange);
    rig.inbox.deliver_at(0, FleetMessage(FleetMessage::WatchLimited{}));
    rig.inbox.close_at(0);
    rig.run();
    EXPECT_EQ(rig.inbox.waits().size(), 2u);
    EXPECT_EQ(lines_with(rig.w, "osservatore della cartella").size(), 1u);
  }
}

TEST(FleetLoop, ABurstOfLocalChangesCostsOneSleepAndOneCycle) {
  LoopRig rig;
  for (int i = 0; i < 100; ++i) rig.inbox.deliver_at(0, kLocalChange);
  rig.inbox.deliver_at(0, command(Command::SyncNow{}));
  rig.inbox.close_at(1);
  rig.run();

  const std::vector<std::uint64_t> sleeps = rig.w.clock().sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1500u), 1);
  // The local change's turn, then sync_now's from the deferred queue without a wait between.
  ASSERT_EQ(rig.inbox.waits().size(), 2u);
  EXPECT_EQ(rig.inbox.wait_starts()[1], 1500u + 0u);
  EXPECT_EQ(rig.passes_in_turn(0), 2u) << "one pass per cycle on an empty archive";
}

TEST(FleetLoop, WatchLimitLogsOnceAndBringsTheFullCycleEveryMinute) {
  struct Row {
    bool limited;
    std::size_t min_cycles;
    std::size_t max_cycles;
  };
  for (const Row& row : {Row{false, 1, 1}, Row{true, 5, 7}}) {
    LoopRig rig;
    if (row.limited) {
      rig.inbox.deliver_at(0, FleetMessage(FleetMessage::WatchLimited{}));
      rig.inbox.deliver_at(0, FleetMessage(FleetMessage::WatchLimited{}));
    }
    rig.inbox.close_at(300'000);
    rig.run();
    // Turns without a forced cycle ask the server for the cursor and find nothing new.
    std::size_t cycles = 0;
    for (std::size_t k = 0; k + 1 < rig.passes_at_wait.size(); ++k) {
      cycles += rig.passes_in_turn(k) > 0 ? 1 : 0;
    }
    EXPECT_GE(cycles, row.min_cycles) << row.limited;
    EXPECT_LE(cycles, row.max_cycles) << row.limited;
    EXPECT_EQ(rig.w.shared_state().local_watch_limited, row.limited);
    EXPECT_EQ(lines_with(rig.w,
                         "AVVISO osservatore della cartella al limite (inotify): scansione "
                         "completa ogni minuto")
                  .size(),
              row.limited ? 1u : 0u);
  }
}

// The delay of each failure is what the loop then waits, within the back-off's bound, and the
// line counts the failures in a row.
TEST(FleetLoop, FailuresBackOffWithinTheirBoundsUpToTheCap) {
  LoopRig rig;
  rig.account_fault = protocol::ClientError::network("rete assente");
  rig.inbox.close_at(8'000'000);
  rig.run();

  const std::vector<std::string> lines = lines_with(rig.w, "ciclo non riuscito");
  ASSERT_GE(lines.size(), 8u);
  const std::vector<std::uint64_t>& waits = rig.inbox.waits();
  ASSERT_GE(waits.size(), lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::uint64_t bound =
        std::min<std::uint64_t>(30'000ULL << std::min<std::size_t>(k, 20), 600'000);
    const std::uint64_t delay = waits[k + 1];
    EXPECT_THAT(delay, AllOf(Ge(1000u), Le(bound))) << k;
    EXPECT_EQ(lines[k], "AVVISO ciclo non riuscito (" + std::to_string(k + 1) +
                            " di fila, Retry-After None): nuovo tentativo fra " +
                            std::to_string(delay) + " ms");
  }
  ASSERT_TRUE(rig.w.shared_state().next_retry_at_ms.has_value());
}

TEST(FleetLoop, ARetryAfterOfTheChangeCheckIsTheDelaysLowerBound) {
  LoopRig rig;
  std::size_t latest_calls_at_fault = 0;
  // The first turn is forced; the one after it asks for the cursor, which is refused.
  rig.w.api().hooks().add_fault(Fault{ApiOp::LatestCursor, api_error(ErrorCode::RateLimited, 120)});
  rig.each_wait = [&](std::size_t wait, std::uint64_t) {
    if (wait == 2) latest_calls_at_fault = rig.w.api().hooks().count_of(ApiOp::LatestCursor);
  };
  rig.inbox.close_at(170'000);
  rig.run();

  ASSERT_GE(rig.inbox.waits().size(), 3u);
  EXPECT_EQ(latest_calls_at_fault, 1u);
  EXPECT_EQ(rig.passes_in_turn(1), 0u) << "a failed change check cycles no member";
  const std::uint64_t delay = rig.inbox.waits()[2];
  EXPECT_THAT(delay, AllOf(Ge(120'000u), Le(122'500u)));
  EXPECT_THAT(rig.w.lines(), Contains("AVVISO ciclo non riuscito (1 di fila, Retry-After "
                                      "Some(120)): nuovo tentativo fra " +
                                      std::to_string(delay) + " ms"));
  EXPECT_EQ(rig.passes_in_turn(2), 1u) << "after a failure every member is cycled again";
}

TEST(FleetLoop, MaintenanceWaitsTheServersTimeAndLogsItsStartAndEndOnce) {
  struct Row {
    std::optional<std::uint64_t> retry_after_s;
    std::uint64_t server_backoff_ms;
    std::uint64_t min_wait;
    std::uint64_t max_wait;
    std::string start_line;
  };
  const std::vector<Row> rows = {
      {400, 30'000, 400'000, 400'000,
       "INFO archivio in aggiornamento (manutenzione): nuovo tentativo fra 400 s"},
      {std::nullopt, 0, 0, 2'500,
       "INFO archivio in aggiornamento (manutenzione): nuovo tentativo fra 0 s"},
  };
  for (const Row& row : rows) {
    LoopRig rig;
    FleetStart start = rig.w.start();
    start.engine.server_backoff_ms = row.server_backoff_ms;
    start.engine.maintenance_backoff_max_ms = 3'600'000;
    auto fleet = start_fleet(std::move(start));
    ASSERT_THAT(fleet, IsOk());
    rig.account_fault = api_error(ErrorCode::Maintenance, row.retry_after_s);
    // Two maintenance turns, then the archive is back.
    rig.each_wait = [&](std::size_t wait, std::uint64_t) {
      if (wait == 2) rig.account_fault.reset();
    };
    rig.inbox.close_at(1'000'000);
    rig.run(std::move(*fleet));

    ASSERT_GE(rig.inbox.waits().size(), 4u);
    EXPECT_THAT(rig.inbox.waits()[1], AllOf(Ge(row.min_wait), Le(row.max_wait)));
    EXPECT_EQ(lines_with(rig.w, "archivio in aggiornamento").size(), 1u);
    EXPECT_THAT(rig.w.lines(), Contains(row.start_line));
    EXPECT_EQ(lines_with(rig.w, "INFO archivio di nuovo disponibile dopo la manutenzione").size(),
              1u);
    EXPECT_THAT(rig.inbox.waits()[3], AllOf(Ge(20'000u), Le(40'000u)));
  }
}

TEST(FleetLoop, ALegalStopWaitsItsRecheckAndAnAddressDenialItsPoll) {
  struct Row {
    ErrorCode code;
    std::uint64_t wait;
    std::string line;
    std::uint64_t run_ms;  // short of the address denial's retry
  };
  const std::vector<Row> rows = {
      {ErrorCode::LegalAcceptanceRequired, 900'000,
       "INFO condizioni di servizio aggiornate da accettare sul sito: ricontrollo fra 900 s",
       2'000'000},
      {ErrorCode::IpNotAllowed, 20'000,
       "AVVISO accesso negato per indirizzo IP: nuovo tentativo fra 15 min o al cambio di rete",
       800'000},
  };
  for (const Row& row : rows) {
    LoopRig rig;
    std::size_t fingerprints = 0;
    rig.timings.network_fingerprint = [&]() -> std::optional<std::string> {
      ++fingerprints;
      return "eth0=10.0.0.2";
    };
    rig.account_fault = api_error(row.code);
    rig.inbox.close_at(row.run_ms);
    rig.run();

    ASSERT_GE(rig.inbox.waits().size(), 3u);
    EXPECT_EQ(rig.inbox.waits()[1], row.wait);
    EXPECT_EQ(rig.inbox.waits()[2], row.wait) << "the stop found again waits as long";
    EXPECT_THAT(rig.w.lines(), Contains(row.line));
    EXPECT_EQ(lines_with(rig.w, row.line.substr(row.line.find(' ') + 1)).size(), 1u);
    // Once when the denial is recorded, then once at every poll while it holds.
    const std::size_t polls = rig.inbox.waits().size() - 1;
    EXPECT_EQ(fingerprints, row.code == ErrorCode::IpNotAllowed ? polls : 0u);
    if (row.code == ErrorCode::IpNotAllowed) {
      // The denial holds: every later turn wakes at the poll and cycles nothing.
      for (std::size_t k = 1; k + 1 < rig.inbox.waits().size(); ++k) {
        EXPECT_EQ(rig.inbox.waits()[k], 20'000u) << k;
        EXPECT_EQ(rig.passes_in_turn(k), 0u) << k;
      }
    }
  }
}

TEST(FleetLoop, ABlockingStopSuspendsCyclesUntilSyncNow) {
  LoopRig rig;
  rig.account_fault = api_error(ErrorCode::DeviceRevoked);
  rig.inbox.deliver_at(500'000, command(Command::SyncNow{}));
  rig.inbox.close_at(700'000);
  rig.run();

  const std::vector<std::uint64_t>& waits = rig.inbox.waits();
  const std::vector<std::uint64_t>& starts = rig.inbox.wait_starts();
  ASSERT_GE(waits.size(), 5u);
  EXPECT_THAT(waits[1], AllOf(Ge(80'000u), Le(160'000u))) << "the wait after a stop";
  std::size_t after_sync_now = 0;
  for (std::size_t k = 2; k < waits.size(); ++k) {
    if (starts[k] < 500'000) {
      EXPECT_THAT(waits[k], AllOf(Ge(20'000u), Le(40'000u))) << k;
    } else if (after_sync_now++ == 0) {
      EXPECT_THAT(waits[k], AllOf(Ge(80'000u), Le(160'000u))) << "sync_now cycled again";
    }
  }
  EXPECT_GE(after_sync_now, 1u);
  EXPECT_EQ(rig.w.api().hooks().count_of(ApiOp::LatestCursor), 0u) << "a blocked turn asks nothing";
  EXPECT_EQ(rig.w.shared_state().next_retry_at_ms, std::nullopt);
}

TEST(FleetLoop, ARemoteWipeHaltsEveryLaterTurnOnTheLongWait) {
  LoopRig rig;
  rig.each_wait = [&](std::size_t wait, std::uint64_t) {
    if (wait == 2) rig.w.account().set_wipe_requested(true);
  };
  rig.inbox.deliver_at(200'000, command(Command::SyncNow{}));
  rig.inbox.deliver_at(300'000, command(Command::LegalPageOpened{}));
  rig.inbox.close_at(20'000'000);
  rig.run();

  const std::vector<std::uint64_t>& waits = rig.inbox.waits();
  ASSERT_GE(waits.size(), 6u);
  // The halting turn keeps the wait it had; every turn after it waits the hour.
  for (std::size_t k = 4; k < waits.size(); ++k) EXPECT_EQ(waits[k], 3'600'000u) << k;
  for (std::size_t k = 2; k + 1 < rig.passes_at_wait.size(); ++k) {
    EXPECT_EQ(rig.passes_in_turn(k), 0u) << k;
  }
  EXPECT_EQ(lines_with(rig.w,
                       "AVVISO cancellazione a distanza chiesta dal server: "
                       "sincronizzazione ferma")
                .size(),
            1u);
  EXPECT_TRUE(rig.w.shared_state().wipe_requested);
  std::size_t notices = 0;
  for (const ServiceEvent& event : rig.w.events()) {
    if (const auto* notice = std::get_if<NoticeView>(&event.payload)) {
      notices += notice->is<NoticeView::DeviceWipeRequested>() ? 1 : 0;
    }
  }
  EXPECT_EQ(notices, 1u);
}

TEST(FleetLoop, TheKeychainWarningIsWrittenOncePerRun) {
  for (const bool memory_only : {false, true}) {
    LoopRig rig;
    rig.w.account().set_credentials_memory_only(memory_only);
    rig.inbox.close_at(300'000);
    rig.run();
    ASSERT_GE(rig.inbox.waits().size(), 4u);
    EXPECT_EQ(lines_with(rig.w,
                         "ERRORE portachiavi: il token rinnovato non è stato salvato; al "
                         "prossimo avvio servirà un nuovo accesso")
                  .size(),
              memory_only ? 1u : 0u);
  }
}

}  // namespace fleet_run_loop_test
}  // namespace
}  // namespace service::fleet
