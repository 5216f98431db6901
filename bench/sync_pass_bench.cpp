// The cost of a quiet sync pass over a member of 100,000 synced and unchanged items on disk
// (StdFs): an empty change page, the real planner finding nothing to do. The whole pass, plan
// included, is timed against, in the same iteration, the bare local scan of the same tree, the
// one part of a pass that cannot be avoided. The planner's own part is timed inside the pass
// ("plan_ms", "plan_cpu_ms") so that "rest_ratio" shows what the pass costs around it.
//
// The heap and resident peaks per synced node ("heap_B_per_node", "rss_B_per_node") count from
// before the engine held any row: a pass needs the rows it keeps between passes as much as what
// it builds, and "rows_B_per_node" is the part of the heap already in use when a pass starts.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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
#include "testing/engine_fixture.h"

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
  SyncedMember() : f(options()) {
    bench_support::fill_tree(f.fs().root_text());
    f.open_or_fail();
    auto cursor = f.api().latest_cursor();
    require(cursor.has_value());
    auto scan = engine::scan_local_tree(f.fs(), names_, {}, {});
    require(scan.has_value());

    engine::db::StateDb& db = f.db();
    require(db.connection().execute_batch("BEGIN").has_value());
    for (const engine::LocalEntry& entry : scan->entries()) {
      const bool folder = entry.meta.kind == platform::FsEntryKind::Dir;
      const std::string& name = entry.path.components().back();
      engine::db::BaseRow base;
      base.node_id = NodeId(entry.path.text());
      base.parent_id = NodeId(entry.path.size() == 1 ? "0" : entry.path.components()[0]);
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
    }
    require(db.set_meta(engine::db::meta_key::kCursor, *cursor).has_value());
    require(db.connection().execute_batch("COMMIT").has_value());
    nodes = scan->entries().size();
    // The peaks count from here, where the engine holds no row yet; freed memory is handed back
    // so that the resident figure starts from what is in use.
    ::malloc_trim(0);
    heap_reference = bench_support::g_heap_bytes.load();
    rss_reference = status_bytes("VmRSS");
    // A user's quiet pass follows earlier ones: the first pass of a newly opened engine is not
    // the one measured.
    auto first = f.engine().sync_pass();
    require(first.has_value() && !first->halted);
    engine::EngineTestPeer::seams(f.engine()).planner = [this](const engine::plan::PlanInputs& in) {
      const double cpu_start = bench::thread_cpu_ms();
      const auto start = std::chrono::steady_clock::now();
      engine::plan::Plan plan = engine::plan::build_plan(in);
      plan_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
      plan_cpu_ms += bench::thread_cpu_ms() - cpu_start;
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
  std::int64_t heap_reference = 0;
  std::int64_t rss_reference = 0;
  // The planner's time in the passes since the last reset.
  double plan_ms = 0;
  double plan_cpu_ms = 0;
  const platform::NamePolicyRules names_{platform::NamePolicy{platform::NamePlatform::Linux}};
};

// Starts the resident peak again from what is resident now.
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_SyncPassOverheadRatio(benchmark::State& state) {
  static SyncedMember member;
  engine::Engine& engine = member.f.engine();
  double heap_sum = 0;
  double rss_sum = 0;
  double rows_sum = 0;
  member.plan_ms = 0;
  member.plan_cpu_ms = 0;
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
        auto scan = engine::scan_local_tree(member.f.fs(), member.names_, {}, {});
        require(scan.has_value());
        benchmark::DoNotOptimize(scan);
      });
  const double iterations = static_cast<double>(state.iterations());
  const double per_node = iterations * static_cast<double>(std::max<std::size_t>(member.nodes, 1));
  state.counters["heap_B_per_node"] = heap_sum / per_node;
  state.counters["rss_B_per_node"] = rss_sum / per_node;
  state.counters["rows_B_per_node"] = rows_sum / per_node;
  state.counters["plan_ms"] = member.plan_ms / iterations;
  state.counters["plan_cpu_ms"] = member.plan_cpu_ms / iterations;
  const double bare_ms = state.counters["bare_ms"];
  state.counters["rest_ratio"] =
      bare_ms > 0 ? (state.counters["ours_ms"] - member.plan_ms / iterations) / bare_ms : 0;
}
// Several passes even on a loaded machine; a smoke run makes the first ones only.
BENCHMARK(BM_SyncPassOverheadRatio)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::min_seconds(5.0));

}  // namespace

BENCHMARK_MAIN();
