// The cost of a quiet sync pass over a member of synced and unchanged items on disk
// (StdFs): an empty change page, the real planner finding nothing to do. The whole pass, plan
// included, is timed against, in the same iteration, the bare local scan of the same tree, the
// one part of a pass that cannot be avoided. The planner's own part is timed inside the pass
// ("plan_ms", "plan_cpu_ms") so that "rest_ratio" shows what the pass costs around it. A second
// case makes every pass follow a base row written, so that it reads that table again, as a pass
// after a download does; a third follows a pass that synced a change (a new file uploaded),
// which rewrites rows of both tables; a fourth is the first pass of an engine opened again over
// the store and tree it left, as after a restart; a fifth times the reading of both tables
// alone.
//
// Every case runs on the flat tree (100 folders of 999 files) and on deep ones of distinct
// names (folders of 30 entries, two of them folders; 12 levels deep at 100,000 nodes). Node ids
// are short, as a server mints them.
//
// The heap and resident peaks per synced node ("heap_B_per_node", "rss_B_per_node") count from
// before the engine held any row: a pass needs the rows it keeps between passes as much as what
// it builds. Of that heap, "rows_B_per_node" is what is already in use when a pass starts; the
// bare scan's own peak ("scan_heap_B_per_node") and the planner's above what was in use when it
// started ("plan_heap_B_per_node") show where the rest goes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "bench/disk_tree.h"
#include "bench/heap_count.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/db/base_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "engine/local_digest.h"
#include "engine/local_scan.h"
#include "engine/plan/plan_context.h"
#include "platform/fs/name_rules.h"
#include "testing/harness/engine_fixture.h"

namespace {

using protocol::NodeId;

void require(bool ok) {
  if (!ok) std::abort();
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 where it cannot be read.
std::int64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  }
  return 0;
}

// The fixture's root filled with the benchmark tree, every entry synced: a base and a remote row
// per item, the cursor the server's latest.
class SyncedMember {
 public:
  // `deep_nodes` 0 for the flat tree, else the deep tree's size.
  explicit SyncedMember(std::size_t deep_nodes) : f(options()) {
    if (deep_nodes != 0) {
      bench_support::fill_sized_tree(f.fs().root_text(), deep_nodes);
    } else {
      bench_support::fill_tree(f.fs().root_text());
    }
    f.open_or_fail();
    write_synced_rows();
    // The peaks count from here, where the engine holds no row yet (the scan the rows were
    // written from is gone); freed memory is handed back so that the resident figure starts
    // from what is in use.
    ::malloc_trim(0);
    heap_reference = bench_support::g_heap_bytes.load();
    rss_reference = status_bytes("VmRSS");

    // A user's quiet pass follows earlier ones: the first pass of a newly opened engine is not
    // the one measured.
    auto first = f.engine().sync_pass();
    require(first.has_value() && !first->halted);
    time_the_planner();
  }

  // The planner's own time and heap, counted from inside the pass.
  void time_the_planner() {
    engine::EngineTestPeer::seams(f.engine()).planner = [this](const engine::plan::PlanInputs& in) {
      // The planner's own peak counts from what is in use when it starts; the pass's peak so
      // far is put back afterwards, so that the pass's figure still covers the whole pass.
      const std::int64_t pass_peak = bench_support::g_heap_peak.load();
      const std::int64_t in_use = bench_support::reset_heap_peak();
      const double cpu_start = bench::thread_cpu_ms();
      const auto start = std::chrono::steady_clock::now();
      engine::plan::Plan plan = engine::plan::build_plan(in);
      plan_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
      plan_cpu_ms += bench::thread_cpu_ms() - cpu_start;
      plan_heap += static_cast<double>(bench_support::g_heap_peak.load() - in_use);
      if (pass_peak > bench_support::g_heap_peak.load())
        bench_support::g_heap_peak.store(pass_peak);
      return plan;
    };
  }

  static test_support::EngineFixture::Options options() {
    test_support::EngineFixture::Options o;
    o.real_fs = true;
    return o;
  }

  test_support::EngineFixture f;
  std::size_t nodes = 0;
  // A row as stored, which writing again changes nothing but the store's stamp.
  engine::db::BaseRow last_base;
  // The files a case added to the root so far. Kept with the tree: the benchmark library runs
  // a case's function more than once, and a name met again would be a file already synced.
  std::uint64_t files_added = 0;
  std::int64_t heap_reference = 0;
  std::int64_t rss_reference = 0;
  // The planner's time in the passes since the last reset.
  double plan_ms = 0;
  double plan_cpu_ms = 0;
  double plan_heap = 0;
  const platform::NamePolicyRules names_{platform::NamePolicy{platform::NamePlatform::Linux}};

 private:
  // A base and a remote row for every scanned entry, and the server's latest cursor.
  void write_synced_rows() {
    auto cursor = f.api().latest_cursor();
    require(cursor.has_value());
    auto scan = engine::scan_local_tree(f.fs(), names_, {}, {});
    require(scan.has_value());

    // Short ids as a server mints them, one number per node in the order the nodes were made
    // (the scan's order, a folder before its entries), so that an id does not grow with the
    // depth of its node as its path does. A letter first keeps them apart from the numbers the
    // fake server mints for what the engine uploads.
    const std::vector<engine::LocalEntry>& entries = scan->entries();
    const std::vector<std::uint32_t> folders = scan->folder_positions();
    const auto id_of = [](std::size_t position) {
      std::string id = std::to_string(100 + position);
      id.insert(id.begin(), 'n');
      return NodeId(std::move(id));
    };
    // Rows are written as items get synced, in no relation to their ids: stored in a shuffled
    // order, the tables' own order is not the order of their keys.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    engine::db::StateDb& db = f.db();
    require(db.connection().execute_batch("BEGIN").has_value());
    for (const std::size_t position : order) {
      const engine::LocalEntry& entry = entries[position];
      const bool folder = entry.meta.kind == platform::FsEntryKind::Dir;
      const std::string_view name = entry.path.components().back();
      engine::db::BaseRow base;
      base.node_id = id_of(position);
      base.parent_id = folders[position] == engine::LocalScan::kInRoot ? NodeId("0")
                                                                        : id_of(folders[position]);
      base.name = name;
      base.local_name = name;
      base.kind = folder ? protocol::NodeKind::Folder : protocol::NodeKind::File;
      base.revision = protocol::Revision("1");
      base.file_id = entry.meta.file_id;
      base.size = entry.meta.size;
      base.mtime_ns = entry.meta.mtime_ns;
      if (!folder) {
        const engine::HashOutcome digest = engine::hash_local_file(f.fs(), entry.path);
        const auto* known = digest.get_if<engine::FileDigest>();
        require(known != nullptr);
        base.sha256 = known->sha256;
      }
      require(engine::db::upsert_base(db, base).has_value());
      engine::db::RemoteRow remote;
      remote.node_id = base.node_id;
      remote.parent_id = base.parent_id;
      remote.name = name;
      remote.kind = base.kind;
      remote.size = base.size;
      remote.revision = base.revision;
      remote.sha256 = base.sha256;
      remote.downloadable = true;
      require(engine::db::upsert_remote(db, remote).has_value());
      last_base = std::move(base);
    }
    require(db.set_meta(engine::db::meta_key::kCursor, *cursor).has_value());
    require(db.connection().execute_batch("COMMIT").has_value());
    nodes = entries.size();
  }
};

// Starts the resident peak again from what is resident now.
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The tree of a case's argument (0 flat, else the deep tree's size), made when a case first
// needs it and kept for the cases after it. Only one tree is held at a time: the heap
// figures count from a point taken when the tree was made, and another tree made since would
// count in them.
SyncedMember& synced_member(const benchmark::State& state) {
  static std::optional<SyncedMember> member;
  static std::int64_t made_for = -1;
  if (made_for != state.range(0)) {
    member.reset();
    made_for = state.range(0);
    member.emplace(static_cast<std::size_t>(made_for));
  }
  return *member;
}

// "flat tree" or "deep tree".
void label_tree(benchmark::State& state) {
  state.SetLabel(state.range(0) != 0 ? "deep tree" : "flat tree");
}

// Times quiet passes against the bare scan; `prepare` runs untimed before each of the two.
void time_quiet_passes(benchmark::State& state, const std::function<void()>& prepare) {
  SyncedMember& member = synced_member(state);
  label_tree(state);
  engine::Engine& engine = member.f.engine();
  double heap_sum = 0;
  double rss_sum = 0;
  double rows_sum = 0;
  member.plan_ms = 0;
  member.plan_cpu_ms = 0;
  member.plan_heap = 0;
  double scan_heap_sum = 0;
  bench::ratio(
      state,
      [&] {
        rows_sum += static_cast<double>(bench_support::reset_heap_peak() - member.heap_reference);
        reset_resident_peak();
        auto report = engine.sync_pass();
        // A pass that found work would not be the quiet one this measures.
        require(report.has_value() && !report->halted && report->planned == 0);
        benchmark::DoNotOptimize(report);
        heap_sum += static_cast<double>(bench_support::g_heap_peak.load() - member.heap_reference);
        rss_sum += static_cast<double>(status_bytes("VmHWM") - member.rss_reference);
      },
      [&] {
        const std::int64_t in_use = bench_support::reset_heap_peak();
        auto scan = engine::scan_local_tree(member.f.fs(), member.names_, {}, {});
        require(scan.has_value());
        benchmark::DoNotOptimize(scan);
        scan_heap_sum += static_cast<double>(bench_support::g_heap_peak.load() - in_use);
      },
      prepare);
  const double iterations = static_cast<double>(state.iterations());
  const double per_node = iterations * static_cast<double>(std::max<std::size_t>(member.nodes, 1));
  state.counters["heap_B_per_node"] = heap_sum / per_node;
  state.counters["rss_B_per_node"] = rss_sum / per_node;
  state.counters["rows_B_per_node"] = rows_sum / per_node;
  state.counters["scan_heap_B_per_node"] = scan_heap_sum / per_node;
  state.counters["plan_heap_B_per_node"] = member.plan_heap / per_node;
  state.counters["plan_ms"] = member.plan_ms / iterations;
  state.counters["plan_cpu_ms"] = member.plan_cpu_ms / iterations;
  const double bare_ms = state.counters["bare_ms"];
  state.counters["rest_ratio"] =
      bare_ms > 0 ? (state.counters["ours_ms"] - member.plan_ms / iterations) / bare_ms : 0;
}

// A pass after one that wrote nothing: the rows the engine kept are still the tables'.
void BM_SyncPassOverheadRatio(benchmark::State& state) {
  time_quiet_passes(state, [] {});
}

// A pass after a base row was written, as after a pass that downloaded something: that table
// is read again. The row written is one already there, so the pass still finds nothing to do.
void BM_SyncPassAfterRowWrittenRatio(benchmark::State& state) {
  SyncedMember& member = synced_member(state);
  time_quiet_passes(state, [&] {
    require(engine::db::upsert_base(member.f.db(), member.last_base).has_value());
  });
}

// The first pass of an engine opened again over the store and the tree it left, as after a
// restart of the program: nothing is kept from an earlier pass.
void BM_FirstPassAfterRestartRatio(benchmark::State& state) {
  SyncedMember& member = synced_member(state);
  time_quiet_passes(state, [&] {
    member.f.reopen();
    member.time_the_planner();
  });
}

// A pass after one that synced a change: a new file in the root, uploaded by an untimed pass,
// whose answer and change page rewrite rows of both tables. The timed pass finds nothing to do.
void BM_SyncPassAfterSyncedChangeRatio(benchmark::State& state) {
  SyncedMember& member = synced_member(state);
  // Before the bare scan too, which a pass before it leaves alone: the timed pass follows the
  // upload whichever of the two goes first.
  time_quiet_passes(state, [&] {
    const std::uint64_t made = ++member.files_added;
    std::ofstream(member.f.fs().root_text() + "/added " + std::to_string(made) + ".txt")
        << "new content " << made;
    auto synced = member.f.engine().sync_pass();
    require(synced.has_value() && !synced->halted && synced->done == 1 && synced->failed == 0);
    ++member.nodes;
  });
}

// Both tables read into the maps a pass plans with, as a pass after a row written does,
// against the bare scan; the heap peak of the reading per synced node beside it.
void BM_RowLoadRatio(benchmark::State& state) {
  SyncedMember& member = synced_member(state);
  label_tree(state);
  double heap_sum = 0;
  bench::ratio(
      state,
      [&] {
        const std::int64_t in_use = bench_support::reset_heap_peak();
        auto base = engine::db::load_base(member.f.db());
        auto remote = engine::db::load_remote(member.f.db());
        require(base.has_value() && remote.has_value() && base->size() == member.nodes);
        benchmark::DoNotOptimize(base);
        benchmark::DoNotOptimize(remote);
        heap_sum += static_cast<double>(bench_support::g_heap_peak.load() - in_use);
      },
      [&] {
        auto scan = engine::scan_local_tree(member.f.fs(), member.names_, {}, {});
        require(scan.has_value());
        benchmark::DoNotOptimize(scan);
      });
  state.counters["heap_B_per_node"] =
      heap_sum / (static_cast<double>(state.iterations()) *
                  static_cast<double>(std::max<std::size_t>(member.nodes, 1)));
}

// Every case on the flat tree, then on the deep tree of 10,000 and 100,000 nodes (a tenth of
// each in a smoke run), and of 1,000,000 with VELUCARTA_BENCH_MILLION set: the cases of one
// tree run one after the other, so each tree is made once. Several passes each even on a
// loaded machine; a smoke run makes the first ones only.
const bool registered = [] {
  std::vector<std::int64_t> trees{0, static_cast<std::int64_t>(bench::scaled(10'000)),
                                  static_cast<std::int64_t>(bench::scaled(100'000))};
  if (std::getenv("VELUCARTA_BENCH_MILLION") != nullptr) trees.push_back(1'000'000);
  for (const std::int64_t tree : trees) {
    for (const auto& [name, body] :
         {std::pair{"BM_SyncPassOverheadRatio", &BM_SyncPassOverheadRatio},
          std::pair{"BM_SyncPassAfterRowWrittenRatio", &BM_SyncPassAfterRowWrittenRatio},
          std::pair{"BM_SyncPassAfterSyncedChangeRatio", &BM_SyncPassAfterSyncedChangeRatio},
          std::pair{"BM_FirstPassAfterRestartRatio", &BM_FirstPassAfterRestartRatio},
          std::pair{"BM_RowLoadRatio", &BM_RowLoadRatio}}) {
      benchmark::RegisterBenchmark(name, body)
          ->ArgName("deep_nodes")
          ->Arg(tree)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(bench::min_seconds(5.0));
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
