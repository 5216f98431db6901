// The sync pass's own overhead beyond the work it cannot avoid. A member of 100,000 synced and
// unchanged items on disk (StdFs), an empty change page and a plan with nothing to do: a whole
// pass against, in the same iteration, the scan of the same tree plus the loads of the base and
// remote rows, the parts of a pass that grow with the member. The ratio is the pass's time over
// that baseline's.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/disk_tree.h"
#include "bench/ratio.h"
#include "engine/db/base_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "engine/local_scan.h"
#include "platform/fs/name_rules.h"
#include "testing/engine_fixture.h"

namespace {

using engine::EngineTestPeer;
using protocol::NodeId;

void require(bool ok) {
  if (!ok) std::abort();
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
      require(engine::db::upsert_base(db, base).has_value());
      engine::db::RemoteRow remote;
      remote.node_id = base.node_id;
      remote.parent_id = base.parent_id;
      remote.name = name;
      remote.kind = base.kind;
      remote.size = base.size;
      remote.revision = base.revision;
      remote.downloadable = true;
      require(engine::db::upsert_remote(db, remote).has_value());
    }
    require(db.set_meta(engine::db::meta_key::kCursor, *cursor).has_value());
    require(db.connection().execute_batch("COMMIT").has_value());
    EngineTestPeer::seams(f.engine()).planner = [](const engine::plan::PlanInputs&) {
      return engine::plan::Plan{};
    };
  }

  static test_support::EngineFixture::Options options() {
    test_support::EngineFixture::Options o;
    o.real_fs = true;
    return o;
  }

  test_support::EngineFixture f;
  const platform::NamePolicyRules names_{platform::NamePolicy{platform::NamePlatform::Linux}};
};

void BM_SyncPassOverheadRatio(benchmark::State& state) {
  static SyncedMember member;
  engine::Engine& engine = member.f.engine();
  bench::ratio(
      state,
      [&] {
        auto report = engine.sync_pass();
        require(report.has_value() && !report->halted);
        benchmark::DoNotOptimize(report);
      },
      [&] {
        auto scan = engine::scan_local_tree(member.f.fs(), member.names_, {}, {});
        auto base = engine::db::load_base(member.f.db());
        auto remote = engine::db::load_remote(member.f.db());
        require(scan.has_value() && base.has_value() && remote.has_value());
        benchmark::DoNotOptimize(scan);
        benchmark::DoNotOptimize(base);
        benchmark::DoNotOptimize(remote);
      });
}
BENCHMARK(BM_SyncPassOverheadRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
