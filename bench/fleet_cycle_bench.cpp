// What the fleet adds to the engines it drives: one turn of a fleet of N members (the personal
// archive and N - 1 workspaces) of M synced nodes each, nothing changed, over the fake server,
// against every member's own steady-state pass cycle (`run_passes`) called directly one after
// the other, in the same round: the same engines, the same passes, only the fleet's part left
// out.
//
// Forced: the turn `sync_now` makes, every member cycled; its "ratio" is what the fleet's turn
// costs over its members' cycles. Idle: the unforced turn, whose work check uses the cursors at
// hand and cycles nobody, against the same cycles: how little of them an idle turn costs. Both
// report, beside the shared ratio helper's figures, "lock_wait_max_us" (the longest a thread
// asking for `ServiceShared`'s lock waited during the turns: a bound on the longest hold) and
// "rss_kb_per_member" (resident memory the open workspace members added, each).
//
// Sizes: 4 members of 400 nodes; VELUCARTA_BENCH_SHORT 3 of 40; VELUCARTA_FLEET_BENCH_LARGE 50
// of 10,000 (minutes to set up).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "platform/check.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/loop_state.h"
#include "service/fleet/sync_cycles.h"
#include "service/state/layout.h"
#include "testing/harness/fleet_world.h"

namespace {

namespace fleet = service::fleet;
using test_support::Content;

struct Size {
  std::size_t members;
  std::size_t nodes;
};

Size fleet_size() {
  if (std::getenv("VELUCARTA_FLEET_BENCH_LARGE") != nullptr) return {50, 10'000};
  if (bench::short_run()) return {3, 40};
  return {4, 400};
}

// The resident set of this process, in KiB.
double resident_kb() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// `nodes` nodes in the space: folders of one to twenty files.
void seed(test_support::ArchiveModel& model, const http::Space& space, std::size_t nodes) {
  const protocol::NodeId root(model.root_id(space).value_or("?"));
  std::size_t made = 0;
  for (std::size_t folder_no = 0; made < nodes; ++folder_no) {
    auto folder = model.put_folder(space, root, "cartella-" + std::to_string(folder_no));
    CHECK(folder.has_value(), "the benchmark's folder is put");
    ++made;
    for (std::size_t file_no = 0; file_no < 19 && made < nodes; ++file_no, ++made) {
      CHECK(model
                .put_file(space, folder->id, "documento-" + std::to_string(file_no) + ".txt",
                          Content::text("contenuto " + std::to_string(made)))
                .has_value(),
            "the benchmark's file is put");
    }
  }
}

void sync_to_rest(engine::Engine& engine) {
  for (int round = 0; round < 4; ++round) {
    CHECK(engine.run_passes(fleet::kPassesPerCycle).has_value(), "the member synchronises");
  }
}

// Asks for the shared state's lock over and over while it lives; keeps the longest wait.
class LockProbe {
 public:
  explicit LockProbe(service::ServiceShared& shared)
      : thread_([this, &shared] {
          while (!stop_.load()) {
            const auto asked = std::chrono::steady_clock::now();
            shared.with([](service::SharedState&) {});
            const auto waited = std::chrono::steady_clock::now() - asked;
            longest_ = std::max(longest_, waited);
            std::this_thread::yield();
          }
        }) {}
  ~LockProbe() {
    if (thread_.joinable()) finish();
  }
  double finish() {
    stop_.store(true);
    thread_.join();
    return std::chrono::duration<double, std::micro>(longest_).count();
  }

 private:
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::duration longest_{};
  std::thread thread_;
};

// The fleet in step with the server: every member's store, tree and model agree, and each
// workspace's cursor from the last account listing is at hand.
struct SteadyFleet {
  Size size = fleet_size();
  test_support::FleetWorld world;
  std::optional<fleet::FleetContext> context;
  double rss_kb_per_member = 0;

  SteadyFleet() {
    service::state::Layout layout;
    layout.folder_name = "Spazi di lavoro";
    for (std::size_t i = 1; i < size.members; ++i) layout.selected.insert(id(i));
    CHECK(service::state::Layout::save(layout, world.state().string()).has_value(),
          "the layout is saved");
    context.emplace(world.start_or_abort());
    seed(world.model(), http::Space::personal(), size.nodes);
    sync_to_rest(context->members.personal);
    const double before = resident_kb();
    for (std::size_t i = 1; i < size.members; ++i) {
      std::string folder = "Spazio ";
      folder += id(i);
      world.open_workspace(*context, id(i), folder);
      const http::Space space = http::Space::workspace(id(i));
      seed(world.model(), space, size.nodes);
      fleet::WorkspaceMember& member = context->members.workspace_members.at(id(i));
      sync_to_rest(member.engine);
      auto cursor = world.model().latest_cursor(space);
      CHECK(cursor.has_value(), "the workspace's cursor is known");
      member.cursor = *cursor;
    }
    if (size.members > 1) {
      rss_kb_per_member = (resident_kb() - before) / static_cast<double>(size.members - 1);
    }
    context->flags.first_sync_done = true;
  }

  static std::string id(std::size_t i) {
    std::string id = "w";
    id += std::to_string(i);
    return id;
  }

  // Every member's own cycle, as the forced turn runs them, without the fleet around them.
  void members_cycles() {
    CHECK(context->members.personal.run_passes(fleet::kPassesPerCycle).has_value(),
          "the personal member's cycle runs");
    for (auto& [id, member] : context->members.workspace_members) {
      CHECK(member.engine.run_passes(fleet::kPassesPerCycle).has_value(),
            "a workspace member's cycle runs");
    }
  }

  void turn(bool forced) {
    fleet::LoopState loop = fleet::LoopState::start(7, service::FleetTimings::standard(nullptr), 0);
    loop.cycle_requested = forced;
    const fleet::LoopInputs inputs{nullptr, {}, service::FleetTimings::standard(nullptr)};
    const fleet::CycleOutcome outcome = fleet::run_due_cycles(*context, loop, inputs, false);
    CHECK(outcome.is<fleet::CycleOutcome::Done>(), "the steady fleet's turn is done");
  }
};

SteadyFleet& steady_fleet() {
  static SteadyFleet* const made = new SteadyFleet;
  return *made;
}

void measure_turn(benchmark::State& state, bool forced) {
  SteadyFleet& f = steady_fleet();
  LockProbe probe(*f.context->shared);
  bench::ratio(state, [&] { f.turn(forced); }, [&] { f.members_cycles(); });
  state.counters["lock_wait_max_us"] = probe.finish();
  state.counters["members"] = static_cast<double>(f.size.members);
  state.counters["nodes_per_member"] = static_cast<double>(f.size.nodes);
  state.counters["rss_kb_per_member"] = f.rss_kb_per_member;
}

void BM_ForcedFleetTurn(benchmark::State& state) { measure_turn(state, true); }
void BM_IdleFleetTurn(benchmark::State& state) { measure_turn(state, false); }

// A turn of the default size takes milliseconds: several seconds give it hundreds of rounds.
const double kMinSeconds = bench::min_seconds(5);

BENCHMARK(BM_ForcedFleetTurn)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);
BENCHMARK(BM_IdleFleetTurn)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

}  // namespace

BENCHMARK_MAIN();
