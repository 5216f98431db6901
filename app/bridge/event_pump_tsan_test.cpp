// The pump on its own thread, as the fleet calls it, against the command handlers that read the
// views and the clearing at a change of folder or a sign-out; and the one wipe reaction at a
// time.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/bridge/event_pump.h"
#include "app/bridge/status.h"
#include "app/core/app_state.h"
#include "app/view/attention_list.h"
#include "testing/app/bridge_app.h"
#include "testing/gate.h"
#include "testing/run_counts.h"

namespace app::bridge {
namespace {
namespace bridge_event_pump_tsan_test {

using engine::EngineEvent;
using service::ServiceEvent;
using E = engine::EngineEventCases;

// The ceiling for each wait on the gate and for the polling loops. A passing run does not come
// near it; it only turns a hang into a failure.
constexpr std::chrono::milliseconds kPatience{10'000};

ServiceEvent of_member(EngineEvent event) {
  return ServiceEvent{"personal", std::nullopt, std::move(event)};
}
ServiceEvent wipe_order() {
  return ServiceEvent{std::nullopt, std::nullopt,
                      service::NoticeView(service::NoticeViewCases::DeviceWipeRequested{})};
}

// The path an attention entry's event names.
const std::string& path_of(const ActivityEntry& entry) {
  // Works only for entries that hold an ItemError or a Locked. std::get throws if the payload is
  // not an engine event, and the second get_if is dereferenced unchecked, so a new kind of
  // attention event needs its own branch here.
  const auto& event = std::get<EngineEvent>(entry.event.payload);
  if (const auto* error = event.get_if<E::ItemError>()) return error->path;
  return event.get_if<E::Locked>()->path;
}

TEST(EngineEventPump, RacesTheReadersOfTheViewsAndTheirClearing) {
  test_support::BridgeApp world;
  const std::size_t rounds = testing_support::runs_from_env("VELUCARTA_RACE_ROUNDS", 200);
  std::vector<ServiceEvent> round;
  // Each of the four paths gets an ItemError and then a Locked, so the second event meets an entry
  // already stored under the same key. Eight events therefore leave at most four entries.
  for (int i = 0; i < 4; ++i) {
    const std::string path = "dir/f" + std::to_string(i);
    round.push_back(of_member(
        E::ItemError{path, engine::SyncError(engine::SyncErrorCases::RetriesExhausted{3})}));
    round.push_back(of_member(E::Locked{path}));
  }
  // This sync and the AttentionResolved after it take dir/f0 and dir/f1 out of the attention map
  // again, which is why only dir/f2 and dir/f3 outlast a full round.
  round.push_back(of_member(
      E::ItemSynced{"dir/f0", protocol::ChangeDirection::Upload, engine::SyncAction::Modified}));
  round.push_back(of_member(E::AttentionResolved{"dir/f1"}));
  // The last two events touch no path: they write the web to-dos and the last state, so that the
  // reader's copies of those two views also race a writer.
  round.push_back(ServiceEvent{std::nullopt, std::nullopt,
                               service::NoticeView(service::NoticeViewCases::WebTodo{
                                   {{"review", 1, "https://a.example/r"}}})});
  round.push_back(ServiceEvent{
      std::nullopt, std::nullopt,
      EngineEvent(E::StateChanged{engine::SyncState(engine::SyncStateCases::Syncing{})})});

  // Ends the reader and the clearer. It is lowered only after the last round, so both keep running
  // for as long as events are pumped.
  std::atomic<bool> pumping{true};
  std::thread fleet([&] {
    for (std::size_t r = 0; r < rounds; ++r) {
      for (const ServiceEvent& event : round) engine_event_pump(world.app, event);
    }
    pumping = false;
  });
  std::thread reader([&] {
    AppState& state = world.app.state();
    while (pumping) {
      std::vector<ActivityEntry> attention;
      // The keys are checked inside the same locked call that collects the entries, since the map
      // may be changed or cleared as soon as the lock is released.
      state.attention.with([&](const auto& map) {
        view::collect_attention(map, attention);
        for (const auto& [key, entry] : map) EXPECT_EQ(key, path_of(entry));
      });
      const std::size_t activity = state.activity.with([](auto& list) { return list.size(); });
      EXPECT_LE(activity, AppState::kMaxActivity);
      // A round names four distinct paths, and repeated rounds reuse them, so a fifth entry would
      // mean a broken key.
      EXPECT_LE(attention.size(), 4u);
      (void)state.web_todos.with([](auto& todos) { return todos; });
      (void)state.last_state.with([](auto& last) { return last; });
    }
  });
  std::thread clearer([&] {
    while (pumping) {
      clear_attention(world.app);
      std::this_thread::yield();
    }
  });
  // The fleet thread lowers `pumping` as its last act, so the two joins that follow can return.
  fleet.join();
  reader.join();
  clearer.join();

  // Whatever the interleaving, the last round's survivors are what it left.
  clear_attention(world.app);
  // A clear may have fallen in the middle of the last raced round, so its result is not
  // predictable. One more round, on this thread alone and from an empty map, gives a fixed
  // outcome.
  for (const ServiceEvent& event : round) engine_event_pump(world.app, event);
  const auto attention = world.app.state().attention.with([](auto& map) { return map; });
  std::vector<std::string> keys;
  for (const auto& [key, entry] : attention) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dir/f2", "dir/f3"}));
}

TEST(EngineEventPump, StartsOneWipeReactionAtATime) {
  test_support::BridgeApp world;
  auto gate = std::make_shared<test_support::Gate>();
  auto started = std::make_shared<std::atomic<int>>(0);
  // Stands in for the real wipe worker and stays at the gate until let through. It holds the gate
  // and the counter by shared pointer, so they live on even if a failed assertion ends the test
  // while a worker waits. It lowers the running flag itself at its end, but never raises it.
  const WipeWorker held = [gate, started](App app) {
    ++*started;
    gate->pass();
    app.state().wipe_reaction_running = false;
  };

  engine_event_pump(world.app, wipe_order(), held);
  engine_event_pump(world.app, wipe_order(), held);
  ASSERT_TRUE(gate->wait_for_held(1, kPatience));
  EXPECT_EQ(gate->arrived(), 1u);
  EXPECT_TRUE(world.app.state().wipe_reaction_running);

  // Once the reaction has ended, a new order starts a new one.
  gate->let_through(1);
  // Fixed once and used again by the last loop, so both waits for the flag share the ten seconds
  // that start here.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (world.app.state().wipe_reaction_running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Fatal on purpose: with the flag still up the next order would start nothing, and the checks
  // below would fail for the wrong reason.
  ASSERT_FALSE(world.app.state().wipe_reaction_running);
  engine_event_pump(world.app, wipe_order(), held);
  ASSERT_TRUE(gate->wait_for_held(1, kPatience));
  // Three orders, two reactions: the second order came while the first reaction was held and
  // started none.
  EXPECT_EQ(started->load(), 2);
  // Each order still reaches the page.
  EXPECT_EQ(world.shell->calls_of("emit_all").size(), 3u);

  // Lets the second reaction run to its end, so that it is not left waiting at the gate when the
  // test finishes.
  gate->open();
  while (world.app.state().wipe_reaction_running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(world.app.state().wipe_reaction_running);
}

}  // namespace bridge_event_pump_tsan_test
}  // namespace
}  // namespace app::bridge
