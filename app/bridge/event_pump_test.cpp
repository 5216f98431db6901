/*
 * Drives engine_event_pump with hand-made events and checks both of its results: the views kept in
 * AppState and the calls made to the shell, in order. pump_all moves the test clock before each
 * event, so an entry's time tells which arrival set it. The large table names expected entries by
 * event index, and the test turns these into full entries before comparing. The smaller tests
 * cover what the table cannot express: a skipped notification, the exact page text, the state at
 * the moment of a call, the length cap and the saturating count.
 */
#include "app/bridge/event_pump.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/view/notice_json.h"
#include "testing/app/bridge_app.h"

namespace app::bridge {
namespace {
namespace bridge_event_pump_test {

using engine::EngineEvent;
using engine::SyncState;
using service::NoticeView;
using service::ServiceEvent;
using E = engine::EngineEventCases;
using N = service::NoticeViewCases;

constexpr std::int64_t kStart = 1'700'000'000'000;  // the world's wall clock, in ms
constexpr std::uint64_t kStep = 1000;               // the clock moves this much before each event

// The first field names the member the event belongs to.
ServiceEvent of_member(EngineEvent event, std::string perimeter = "personal") {
  return ServiceEvent{std::move(perimeter), std::nullopt, std::move(event)};
}
// Without a member, a StateChanged is the fleet's own and is the kind that replaces last_state.
ServiceEvent of_fleet(EngineEvent event) {
  return ServiceEvent{std::nullopt, std::nullopt, std::move(event)};
}
ServiceEvent notice(NoticeView body) {
  return ServiceEvent{std::nullopt, std::nullopt, std::move(body)};
}
// `attempts` decides equality: the same path with the same number is a repeated event, with
// another number a different error for that path.
ServiceEvent item_error(std::string path, std::uint32_t attempts,
                        std::string perimeter = "personal") {
  return of_member(
      E::ItemError{std::move(path),
                   engine::SyncError(engine::SyncErrorCases::RetriesExhausted{attempts})},
      std::move(perimeter));
}
ServiceEvent synced(std::string path) {
  return of_member(E::ItemSynced{std::move(path), protocol::ChangeDirection::Upload,
                                 engine::SyncAction::Modified});
}

// The time at which the event numbered `index` of a row arrived.
std::int64_t at_of(std::size_t index) {
  // The clock moves before the event is pumped, so event 0 arrives at kStart + 1000 and event 2 at
  // kStart + 3000.
  return kStart + static_cast<std::int64_t>((index + 1) * kStep);
}

// Pumps the events one by one, moving the clock on before each.
void pump_all(test_support::BridgeApp& world, const std::vector<ServiceEvent>& events) {
  for (const ServiceEvent& event : events) {
    world.clock->advance(kStep);
    // Takes the place of device_wipe_worker, so a wipe order could not start the real one. It
    // clears the flag at once, as a WipeWorker must when it ends.
    engine_event_pump(world.app, event, [](App app) { app.state().wipe_reaction_running = false; });
  }
}

// Drops the arguments and keeps the names, which is enough to compare the order of calls.
std::vector<std::string> ops_of(const std::vector<test_support::ShellCall>& calls) {
  std::vector<std::string> ops;
  for (const auto& call : calls) ops.push_back(call.op);
  return ops;
}

// What every event of a row does last: the notification, then the page's event.
constexpr const char* kTail[] = {"notify_engine_event", "emit_all"};

// Points at events of its row by index, so a row need not repeat whole events. The event and the
// time are separate because folding keeps the first event but takes the latest arrival.
struct Remembered {
  std::size_t event;  // the row's event the entry holds
  std::uint32_t count;
  std::size_t at;  // the row's event whose arrival the entry's time is
};

struct Row {
  const char* name;
  std::vector<ServiceEvent> events;
  // Per event, the calls before the two of kTail.
  std::vector<std::vector<std::string>> calls_before;
  // The key is the path of the item, without its member.
  std::map<std::string, Remembered> attention;
  std::vector<Remembered> activity;  // newest first
  // Empty when no event of the row carries the fleet's own state.
  std::optional<SyncState> last_state;
  std::vector<service::WebTodoItem> web_todos;
};

TEST(EngineEventPump, KeepsTheViewsAndCallsOutInOrder) {
  const ServiceEvent idle = of_fleet(E::StateChanged{SyncState(engine::SyncStateCases::Idle{})});
  // Comes after the idle event and has a member, so it must neither replace the last state nor
  // refresh the tray.
  const ServiceEvent member_syncing =
      of_member(E::StateChanged{SyncState(engine::SyncStateCases::Syncing{})});
  const ServiceEvent incompatible = of_member(
      E::IncompatibleName{"Docs/a:b.txt", platform::NameIssue::forbidden_char(U':'), {}, {}});
  // One row sends the second item alone and then both, which shows that the list is replaced and
  // not added to.
  const std::vector<service::WebTodoItem> todos = {{"review", 2, "https://a.example/r"},
                                                   {"sign", 1, "https://a.example/s"}};
  const ServiceEvent mass_change = of_member(E::MassChangePending{"m1",
                                                                  protocol::MassChangeKind::Delete,
                                                                  protocol::ChangeDirection::Upload,
                                                                  60,
                                                                  {"a"},
                                                                  {},
                                                                  {}});
  const ServiceEvent guard = of_member(E::UploadGuardTriggered{12, 3, 0, 3, {"a.docx"}});

  // In the repeated-error row the activity {0, 3, 2} reads: event 0, counted three times, at the
  // time of event 2. The attention entry there is {2, 1, 2}, since it is overwritten by a new
  // entry with count 1 each time. For a, b, a, a the activity is {2, 2, 3}, {1, 1, 1}, {0, 1, 0}:
  // the last two fold, while the first a stays apart because b came between. The same path under
  // "ws:7" is a different event, so it refreshes the tray again.
  const Row rows[] = {
      {"only the fleet's own state replaces the last state; neither is activity",
       {idle, member_syncing},
       {{"refresh_tray"}, {}},
       {},
       {},
       SyncState(engine::SyncStateCases::Idle{}),
       {}},
      {"an error repeated unchanged keeps one entry each and refreshes the tray once",
       {item_error("a.txt", 3), item_error("a.txt", 3), item_error("a.txt", 3)},
       {{"refresh_tray"}, {}, {}},
       {{"a.txt", {2, 1, 2}}},
       {{0, 3, 2}},
       std::nullopt,
       {}},
      {"a different error for the same path replaces the entry",
       {item_error("a.txt", 3), item_error("a.txt", 4)},
       {{"refresh_tray"}, {"refresh_tray"}},
       {{"a.txt", {1, 1, 1}}},
       {{1, 1, 1}, {0, 1, 0}},
       std::nullopt,
       {}},
      {"the same path of two members shares one entry, which takes the latest",
       {item_error("a.txt", 3), item_error("a.txt", 3, "ws:7")},
       {{"refresh_tray"}, {"refresh_tray"}},
       {{"a.txt", {1, 1, 1}}},
       {{1, 1, 1}, {0, 1, 0}},
       std::nullopt,
       {}},
      {"a synced item clears its entry and is activity",
       {item_error("a.txt", 3), synced("a.txt"), synced("b.txt")},
       {{"refresh_tray"}, {"refresh_tray"}, {}},
       {},
       {{2, 1, 2}, {1, 1, 1}, {0, 1, 0}},
       std::nullopt,
       {}},
      {"a resolved problem clears its entry and is not activity",
       {item_error("a.txt", 3), of_member(E::AttentionResolved{"a.txt"}),
        of_member(E::AttentionResolved{"a.txt"})},
       {{"refresh_tray"}, {"refresh_tray"}, {}},
       {},
       {{0, 1, 0}},
       std::nullopt,
       {}},
      {"an incompatible name is kept under its remote path",
       {incompatible, item_error("b.txt", 1)},
       {{"refresh_tray"}, {"refresh_tray"}},
       {{"Docs/a:b.txt", {0, 1, 0}}, {"b.txt", {1, 1, 1}}},
       {{1, 1, 1}, {0, 1, 0}},
       std::nullopt,
       {}},
      {"a synced item with the remote path's text clears an incompatible name",
       {incompatible, synced("Docs/a:b.txt")},
       {{"refresh_tray"}, {"refresh_tray"}},
       {},
       {{1, 1, 1}, {0, 1, 0}},
       std::nullopt,
       {}},
      {"only equal events in a row share an entry",
       {synced("a.txt"), synced("b.txt"), synced("a.txt"), synced("a.txt")},
       {{}, {}, {}, {}},
       {},
       {{2, 2, 3}, {1, 1, 1}, {0, 1, 0}},
       std::nullopt,
       {}},
      {"progress, scans and quota readings are not activity",
       {of_member(E::Progress{1, 2, 3, 4}), of_member(E::Scanning{"v.mp4"}),
        of_member(E::QuotaUpdated{10, 100})},
       {{}, {}, {}},
       {},
       {},
       std::nullopt,
       {}},
      {"the web to-do list is replaced, refreshes the tray and is not activity",
       {notice(N::WebTodo{{todos[1]}}), notice(N::WebTodo{todos})},
       {{"refresh_tray"}, {"refresh_tray"}},
       {},
       {},
       std::nullopt,
       todos},
      {"another fleet notice is activity and refreshes nothing",
       {notice(N::ShareRevoked{"Progetti"})},
       {{}},
       {},
       {{0, 1, 0}},
       std::nullopt,
       {}},
      {"a decision to make raises the window first",
       {mass_change, guard},
       {{"show_main_window"}, {"show_main_window"}},
       {},
       {{1, 1, 1}, {0, 1, 0}},
       std::nullopt,
       {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new world per row starts the views, the recorded calls and the clock afresh; at_of counts
    // from that start.
    test_support::BridgeApp world;
    pump_all(world, row.events);

    std::vector<std::string> expected_calls;
    // Joins the calls of the events into one list, so a call that slips past the end of its event
    // is caught. Each event is expected to end with kTail, so a row must not repeat a fleet state:
    // the second telling would bring no notification.
    for (const auto& before : row.calls_before) {
      expected_calls.insert(expected_calls.end(), before.begin(), before.end());
      expected_calls.insert(expected_calls.end(), std::begin(kTail), std::end(kTail));
    }
    EXPECT_EQ(ops_of(world.shell->calls()), expected_calls);
    EXPECT_EQ(world.shell->notified_events(), row.events);
    std::vector<test_support::ShellCall> emitted;
    for (const ServiceEvent& event : row.events) {
      // The text comes from the same writer the pump uses, so this checks that the right event was
      // sent, not how it is spelled.
      emitted.push_back({"emit_all", {"engine-event", view::write_notice(event)}});
    }
    EXPECT_EQ(world.shell->calls_of("emit_all"), emitted);

    std::map<std::string, ActivityEntry> attention;
    // Resolves the indexes into the entries the pump should hold, with the time worked out from
    // the arrival index.
    for (const auto& [key, seen] : row.attention) {
      attention[key] = ActivityEntry{row.events[seen.event], at_of(seen.at), seen.count};
    }
    std::deque<ActivityEntry> activity;
    for (const Remembered& seen : row.activity) {
      activity.push_back(ActivityEntry{row.events[seen.event], at_of(seen.at), seen.count});
    }
    AppState& state = world.app.state();
    // The lambda returns by value, so the comparison works on a copy and not on a reference kept
    // past the lock.
    EXPECT_EQ(state.attention.with([](auto& value) { return value; }), attention);
    EXPECT_EQ(state.activity.with([](auto& value) { return value; }), activity);
    EXPECT_EQ(state.last_state.with([](auto& value) { return value; }), row.last_state);
    EXPECT_EQ(state.web_todos.with([](auto& value) { return value; }), row.web_todos);
  }
}

// The fleet tells its state again when the first choice of folders is made: the tray and the
// page follow it, and a stop notified when it came is not notified once more.
TEST(EngineEventPump, AFleetStateToldAgainRefreshesWithoutASecondNotification) {
  const ServiceEvent stopped = of_fleet(E::StateChanged{
      SyncState(engine::SyncStateCases::Stopped{engine::StopReason::DeviceRevoked{}})});
  const ServiceEvent idle = of_fleet(E::StateChanged{SyncState(engine::SyncStateCases::Idle{})});
  test_support::BridgeApp world;
  // The second stop equals the remembered state, so it counts as told again; idle differs from it
  // and is news.
  pump_all(world, {stopped, stopped, idle});
  EXPECT_EQ(world.shell->notified_events(), (std::vector<ServiceEvent>{stopped, idle}));
  // Three refreshes for two notifications: the repeated state still reaches the tray, and the page
  // as well.
  EXPECT_EQ(world.shell->calls_of("refresh_tray").size(), 3u);
  EXPECT_EQ(world.shell->calls_of("emit_all").size(), 3u);
  EXPECT_EQ(world.app.state().last_state.with([](auto& value) { return value; }),
            SyncState(engine::SyncStateCases::Idle{}));
}

TEST(EngineEventPump, SendsThePageTheEventsOwnText) {
  test_support::BridgeApp world;
  pump_all(world, {of_member(E::ItemSynced{"a/b.txt", protocol::ChangeDirection::Download,
                                           engine::SyncAction::Created})});
  // The expected text is spelled out here, not produced by write_notice, so a change to the field
  // names or their order shows up.
  EXPECT_THAT(
      world.shell->calls_of("emit_all"),
      testing::ElementsAre(test_support::ShellCall{
          "emit_all",
          {"engine-event", R"({"perimeter":"personal","type":"item_synced","path":"a/b.txt",)"
                           R"("direction":"download","action":"created"})"}}));
}

TEST(EngineEventPump, RaisesTheWindowBeforeTheEventIsRecordedOrSent) {
  test_support::BridgeApp world;
  // Stays empty if the window is never shown, and the comparison with 0 then fails instead of
  // passing by accident.
  std::optional<std::size_t> activity_when_shown;
  std::size_t emitted_when_shown = 0;
  world.shell->set_on_call([&](const test_support::ShellCall& call) {
    if (call.op != "show_main_window") return;
    // Runs inside the shell call and takes the activity lock, which works because the pump holds
    // no view's lock while it calls out.
    activity_when_shown = world.app.state().activity.with([](auto& value) { return value.size(); });
    emitted_when_shown = world.shell->calls_of("emit_all").size();
  });
  pump_all(world, {of_member(E::MassChangePending{"m1",
                                                  protocol::MassChangeKind::Delete,
                                                  protocol::ChangeDirection::Upload,
                                                  60,
                                                  {},
                                                  {},
                                                  {}})});
  EXPECT_EQ(activity_when_shown, 0u);
  EXPECT_EQ(emitted_when_shown, 0u);
  // Shows that the event is recorded in the end, so the 0 seen earlier is a matter of order.
  EXPECT_EQ(world.app.state().activity.with([](auto& value) { return value.size(); }), 1u);
}

TEST(EngineEventPump, KeepsTheNewestEntriesUpToTheCap) {
  test_support::BridgeApp world;
  std::vector<ServiceEvent> events;
  // The bound is inclusive, which gives one event more than the cap and pushes out exactly one.
  for (std::size_t i = 0; i <= AppState::kMaxActivity; ++i) {
    // The names differ, because equal events in a row would fold into one entry and never fill the
    // list.
    events.push_back(synced("f" + std::to_string(i)));
  }
  pump_all(world, events);
  const auto activity = world.app.state().activity.with([](auto& value) { return value; });
  ASSERT_EQ(activity.size(), AppState::kMaxActivity);
  // The front is the newest entry.
  EXPECT_EQ(activity.front().event, events.back());
  // The first event went; the second is now the oldest.
  EXPECT_EQ(activity.back().event, events[1]);
  EXPECT_EQ(activity.back().at, at_of(1));
}

TEST(EngineEventPump, ASaturatedCountStaysWhileItsTimeMoves) {
  test_support::BridgeApp world;
  const ServiceEvent event = item_error("a.txt", 3);
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Puts the entry in place directly, since counting up to 4294967295 by pumping events would take
  // far too long.
  world.app.state().activity.with([&](auto& activity) {
    activity.push_back(ActivityEntry{event, 5, kMax - 1});
  });
  // The first event lifts the count from kMax - 1 to kMax; the second finds it full and must not
  // wrap it to 0.
  pump_all(world, {event, event});
  const auto activity = world.app.state().activity.with([](auto& value) { return value; });
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity.front().count, kMax);
  // The time is that of the second event, whose count could no longer rise, and not the 5 the
  // entry began with.
  EXPECT_EQ(activity.front().at, at_of(1));
}

}  // namespace bridge_event_pump_test
}  // namespace
}  // namespace app::bridge
