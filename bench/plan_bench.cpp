// Planning a synced tree on disk (StdFs) with matching remote and base rows, against the local
// scan of the same tree measured in the same iteration: trees of 10,000 and 100,000 nodes
// (and 1,000,000 when VELUCARTA_BENCH_MILLION is set), in steady state and with 1% of the
// files changed on either side; then the cases a search per node would make quadratic, each
// at two sizes. Each case repeats for at least ten seconds (a smoke run far less) and reports
// per size, as medians of its iterations, the planning and scan times ("plan_ms_N",
// "scan_ms_N"), thread CPU times ("plan_cpu_ms_N", "scan_cpu_ms_N") and process CPU times
// ("plan_process_cpu_ms_N", "scan_process_cpu_ms_N": planning reads files ahead on threads of
// its own), their ratios ("ratio_N", "cpu_ratio_N", "process_cpu_ratio_N"), the heap planning takes at its peak per node
// ("heap_B_per_node_N") and the growth exponent of the median planning CPU time between
// consecutive sizes ("exponent_N"): 1 is linear.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "bench/disk_tree.h"
#include "bench/heap_count.h"
#include "bench/ratio.h"
#include "bench/run_size.h"
#include "engine/exclusions.h"
#include "engine/local_scan.h"
#include "engine/plan/plan.h"
#include "engine/plan/plan_context.h"
#include "engine/rel_path_ops.h"
#include "platform/fs/name_rules.h"
#include "platform/fs/std_fs.h"
#include "protocol/content_digest.h"

namespace {

using engine::plan::NodeId;
using platform::FsEntryKind;

const platform::NamePolicyRules kLinux{platform::NamePolicy{platform::NamePlatform::Linux}};
const engine::Exclusions kNoExclusions{};
const NodeId kRoot{"0"};
// A measuring run's minimum time per case: several iterations even at the largest tree.
const double kMinSeconds = bench::min_seconds(10.0);

// A tree on disk and the rows of a space in step with it, changed as a case asks; copies
// share the disk.
struct Tree {
  std::shared_ptr<const bench_support::ScratchDir> dir;
  std::shared_ptr<platform::StdFs> fs;
  engine::plan::BaseRows base;
  engine::plan::RemoteRows remote;
  std::size_t nodes = 0;  // local entries
};

engine::LocalScan scan(platform::StdFs& fs) {
  auto scanned = engine::scan_local_tree(fs, kLinux, kNoExclusions, {});
  if (!scanned) std::abort();
  return std::move(*scanned);
}

// The tree `fill` writes into the scratch folder, every entry synced: node "n<position>" of
// the first scan, each file's content its own name.
std::unique_ptr<Tree> synced_tree(const std::function<void(const std::string&)>& fill) {
  auto tree = std::make_unique<Tree>();
  tree->dir = std::make_shared<const bench_support::ScratchDir>();
  fill(tree->dir->root());
  auto fs = platform::StdFs::new_(tree->dir->root());
  if (!fs) std::abort();
  tree->fs = std::make_shared<platform::StdFs>(std::move(*fs));
  engine::db::RemoteRow root;
  root.node_id = kRoot;
  root.kind = protocol::NodeKind::Folder;
  root.downloadable = true;
  tree->remote.emplace(kRoot, root);

  const engine::LocalScan made = scan(*tree->fs);
  tree->nodes = made.entries().size();
  std::map<platform::RelPath, NodeId> ids;
  for (std::size_t i = 0; i < made.entries().size(); ++i) {
    const engine::LocalEntry& entry = made.entries()[i];
    const NodeId id(bench_support::numbered("n", i));
    ids.emplace(entry.path, id);
    const std::optional<platform::RelPath> parent_path = engine::parent_path(entry.path);
    const NodeId parent = parent_path && !parent_path->is_root() ? ids.at(*parent_path) : kRoot;
    const std::string_view name = entry.path.components().back();
    const bool file = entry.meta.kind == FsEntryKind::File;

    engine::db::RemoteRow remote;
    remote.node_id = id;
    remote.parent_id = parent;
    remote.name = name;
    remote.kind = file ? protocol::NodeKind::File : protocol::NodeKind::Folder;
    remote.size = entry.meta.size;
    if (file) remote.sha256 = protocol::Sha256Hasher::digest_hex(name);
    remote.revision = protocol::Revision("r1");
    remote.downloadable = true;

    engine::db::BaseRow base;
    base.node_id = id;
    base.parent_id = parent;
    base.name = base.local_name = name;
    base.kind = remote.kind;
    base.revision = remote.revision;
    base.sha256 = remote.sha256;
    base.file_id = entry.meta.file_id;
    base.size = entry.meta.size;
    base.mtime_ns = entry.meta.mtime_ns;
    tree->remote.emplace(id, std::move(remote));
    tree->base.emplace(id, std::move(base));
  }
  return tree;
}

// The nodes whose base row's name `want` takes.
std::vector<NodeId> nodes_named(const Tree& tree,
                                const std::function<bool(const std::string&)>& want) {
  std::vector<NodeId> out;
  for (const auto& [id, row] : tree.base) {
    if (want(row.name)) out.push_back(id);
  }
  return out;
}

// One size's timings, one entry per iteration.
struct Measured {
  std::vector<double> plan_ms;
  std::vector<double> scan_ms;
  // The thread's CPU time, user and system: on a loaded machine the wall time also counts the
  // waits for a core.
  std::vector<double> plan_cpu_ms;
  std::vector<double> scan_cpu_ms;
  // The whole process's: the planner's own worker threads included.
  std::vector<double> plan_process_cpu_ms;
  std::vector<double> scan_process_cpu_ms;
  double heap_per_node = 0;
};

// The middle of the iterations' values: one iteration slowed by the rest of the machine moves
// it less than it moves a mean.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

engine::plan::Plan plan(Tree& tree, const engine::LocalScan& local) {
  static const engine::plan::HeldRows held;
  static const std::set<NodeId> no_nodes;
  static const std::set<std::string> no_texts;
  static const std::set<std::uint64_t> no_ids;
  static const std::map<std::uint64_t, NodeId> no_placements;
  static const std::map<NodeId, std::uint8_t> no_restrictions;
  return engine::plan::build_plan(engine::plan::PlanInputs{
      .names = kLinux,
      .fs = *tree.fs,
      .now_s = 1'709'647'650,
      .root_id = kRoot,
      .base = tree.base,
      .remote = tree.remote,
      .local = local,
      .held = held,
      .busy_nodes = no_nodes,
      .busy_paths = no_texts,
      .busy_file_ids = no_ids,
      .busy_digests = no_texts,
      .placements = no_placements,
      .exclusions = kNoExclusions,
      .deselected = no_nodes,
      .restrictions = no_restrictions,
  });
}

// Times the plan of each tree and the scan of it once per iteration, alternating which goes
// first, and reports the counters of the header from the medians of the iterations.
void scaling(benchmark::State& state, const std::vector<Tree*>& trees) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  std::vector<Measured> runs(trees.size());
  bool plan_first = true;
  for (auto _ : state) {
    for (std::size_t i = 0; i < trees.size(); ++i) {
      Tree& tree = *trees[i];
      const auto timed_scan = [&] {
        const auto start = Clock::now();
        const double cpu_start = bench::thread_cpu_ms();
        const double process_start = bench::process_cpu_ms();
        benchmark::DoNotOptimize(scan(*tree.fs).entries().size());
        runs[i].scan_cpu_ms.push_back(bench::thread_cpu_ms() - cpu_start);
        runs[i].scan_process_cpu_ms.push_back(bench::process_cpu_ms() - process_start);
        runs[i].scan_ms.push_back(ms(Clock::now() - start));
      };
      const auto timed_plan = [&] {
        const engine::LocalScan local = scan(*tree.fs);
        const std::int64_t before = bench_support::reset_heap_peak();
        const auto start = Clock::now();
        const double cpu_start = bench::thread_cpu_ms();
        const double process_start = bench::process_cpu_ms();
        const engine::plan::Plan made = plan(tree, local);
        runs[i].plan_cpu_ms.push_back(bench::thread_cpu_ms() - cpu_start);
        runs[i].plan_process_cpu_ms.push_back(bench::process_cpu_ms() - process_start);
        runs[i].plan_ms.push_back(ms(Clock::now() - start));
        runs[i].heap_per_node += static_cast<double>(bench_support::g_heap_peak.load() - before) /
                                 static_cast<double>(tree.nodes);
        benchmark::DoNotOptimize(made.actions.size());
      };
      if (plan_first) {
        timed_plan();
        timed_scan();
      } else {
        timed_scan();
        timed_plan();
      }
    }
    plan_first = !plan_first;
  }
  const double iterations = static_cast<double>(state.iterations());
  double previous_cpu = 0;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const std::string n = std::to_string(trees[i]->nodes);
    const Measured& m = runs[i];
    const double plan_ms = median(m.plan_ms);
    const double scan_ms = median(m.scan_ms);
    const double plan_cpu = median(m.plan_cpu_ms);
    const double scan_cpu = median(m.scan_cpu_ms);
    const double plan_process_cpu = median(m.plan_process_cpu_ms);
    const double scan_process_cpu = median(m.scan_process_cpu_ms);
    state.counters["plan_ms_" + n] = plan_ms;
    state.counters["scan_ms_" + n] = scan_ms;
    state.counters["plan_cpu_ms_" + n] = plan_cpu;
    state.counters["scan_cpu_ms_" + n] = scan_cpu;
    state.counters["ratio_" + n] = scan_ms > 0 ? plan_ms / scan_ms : 0;
    state.counters["cpu_ratio_" + n] = scan_cpu > 0 ? plan_cpu / scan_cpu : 0;
    state.counters["plan_process_cpu_ms_" + n] = plan_process_cpu;
    state.counters["scan_process_cpu_ms_" + n] = scan_process_cpu;
    state.counters["process_cpu_ratio_" + n] =
        scan_process_cpu > 0 ? plan_process_cpu / scan_process_cpu : 0;
    state.counters["heap_B_per_node_" + n] = m.heap_per_node / iterations;
    if (i > 0 && previous_cpu > 0 && plan_cpu > 0) {
      state.counters["exponent_" + n] =
          std::log(plan_cpu / previous_cpu) /
          std::log(static_cast<double>(trees[i]->nodes) / static_cast<double>(trees[i - 1]->nodes));
    }
    previous_cpu = plan_cpu;
  }
}

// --- the synced trees ---------------------------------------------------------------------

std::vector<std::size_t> sizes() {
  std::vector<std::size_t> out{bench::scaled(10'000), bench::scaled(100'000)};
  if (std::getenv("VELUCARTA_BENCH_MILLION") != nullptr) out.push_back(1'000'000);
  return out;
}

const std::vector<std::unique_ptr<Tree>>& steady_trees() {
  static const std::vector<std::unique_ptr<Tree>> made = [] {
    std::vector<std::unique_ptr<Tree>> out;
    for (std::size_t size : sizes()) {
      out.push_back(synced_tree(
          [&](const std::string& root) { bench_support::fill_sized_tree(root, size); }));
    }
    return out;
  }();
  return made;
}

std::vector<Tree*> pointers(const std::vector<std::unique_ptr<Tree>>& trees) {
  std::vector<Tree*> out;
  for (const auto& tree : trees) out.push_back(tree.get());
  return out;
}

void BM_PlanSteadyState(benchmark::State& state) { scaling(state, pointers(steady_trees())); }
BENCHMARK(BM_PlanSteadyState)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

// 1% of the files changed, spread over the tree: every 200th edited locally (its base row no
// longer matches the file, which is read again), every 200th after those edited on the server.
void BM_PlanOnePercentChanged(benchmark::State& state) {
  static const std::vector<std::unique_ptr<Tree>> changed = [] {
    std::vector<std::unique_ptr<Tree>> out;
    for (const auto& steady : steady_trees()) {
      out.push_back(std::make_unique<Tree>(*steady));
      Tree& tree = *out.back();
      std::size_t files = 0;
      for (auto&& [id, row] : tree.base) {
        if (row.kind != protocol::NodeKind::File) continue;
        if (files % 200 == 0) {
          row.sha256 = protocol::Sha256Hasher::digest_hex("before the edit");
          row.size += 1;
          row.mtime_ns -= 1'000'000'000;
        } else if (files % 200 == 100) {
          engine::db::RemoteRow& remote = tree.remote.at(id);
          remote.sha256 = protocol::Sha256Hasher::digest_hex("edited elsewhere");
          remote.revision = protocol::Revision("r2");
        }
        ++files;
      }
    }
    return out;
  }();
  scaling(state, pointers(changed));
}
BENCHMARK(BM_PlanOnePercentChanged)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

// --- the named cases, each at two sizes -------------------------------------------------------

template <class Make>
std::vector<Tree*> two_sizes(std::vector<std::unique_ptr<Tree>>& store, std::size_t small,
                             Make make) {
  if (store.empty()) {
    store.push_back(make(bench::scaled(small)));
    store.push_back(make(2 * bench::scaled(small)));
  }
  return pointers(store);
}

// A synced folder that gets `count` new local files.
void BM_PlanNewFilesInOneFolder(benchmark::State& state) {
  static std::vector<std::unique_ptr<Tree>> store;
  scaling(state, two_sizes(store, 25'000, [](std::size_t count) {
            auto tree = synced_tree([&](const std::string& root) {
              const std::string inbox = root + "/inbox";
              if (::mkdir(inbox.c_str(), 0755) != 0) std::abort();
              for (std::size_t i = 0; i < count; ++i) {
                bench_support::write_named_file(inbox, bench_support::numbered("new ", i, ".txt"));
              }
            });
            for (const NodeId& id :
                 nodes_named(*tree, [](const std::string& name) { return name != "inbox"; })) {
              tree->base.erase(id);
              tree->remote.erase(id);
            }
            return tree;
          }));
}
BENCHMARK(BM_PlanNewFilesInOneFolder)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

// `count` synced folders, each with a file, all deleted on the server.
void BM_PlanFoldersDeletedOnTheServer(benchmark::State& state) {
  static std::vector<std::unique_ptr<Tree>> store;
  scaling(state, two_sizes(store, 5'000, [](std::size_t count) {
            auto tree = synced_tree([&](const std::string& root) {
              for (std::size_t i = 0; i < count; ++i) {
                const std::string folder = root + "/gone " + std::to_string(i);
                if (::mkdir(folder.c_str(), 0755) != 0) std::abort();
                bench_support::write_named_file(folder, "file.txt");
              }
            });
            erase_if(tree->remote, [](const auto& row) { return row.first != kRoot; });
            return tree;
          }));
}
BENCHMARK(BM_PlanFoldersDeletedOnTheServer)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

// Chains of 40 folders, a file on each level; on the server the 20th folder of every chain
// moved up under its chain's top with a new name.
void BM_PlanDeepTreeWithFolderMoves(benchmark::State& state) {
  constexpr int kDepth = 40;
  static std::vector<std::unique_ptr<Tree>> store;
  scaling(state, two_sizes(store, 50, [](std::size_t chains) {
            auto tree = synced_tree([&](const std::string& root) {
              for (std::size_t c = 0; c < chains; ++c) {
                std::string folder = root + "/chain " + std::to_string(c);
                for (int d = 0; d < kDepth; ++d) {
                  if (d > 0) folder += "/level " + std::to_string(d);
                  if (::mkdir(folder.c_str(), 0755) != 0) std::abort();
                  bench_support::write_named_file(folder, "file.txt");
                }
              }
            });
            for (const auto& [id, row] : tree->base) {
              if (row.name != "level 20") continue;
              // Up the chain to its top.
              NodeId top = row.parent_id;
              while (tree->base.at(top).parent_id != kRoot) top = tree->base.at(top).parent_id;
              engine::db::RemoteRow& remote = tree->remote.at(id);
              remote.parent_id = top;
              remote.name = "moved";
            }
            return tree;
          }));
}
BENCHMARK(BM_PlanDeepTreeWithFolderMoves)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

// `count` files made at the same names in one folder on both sides with different contents,
// of other sizes or (`same_size`) of the same sizes, which only reading the files tells apart:
// each local one becomes a conflict copy.
void conflict_copies_in_one_folder(benchmark::State& state, bool same_size) {
  static std::map<bool, std::vector<std::unique_ptr<Tree>>> stores;
  std::vector<std::unique_ptr<Tree>>& store = stores[same_size];
  scaling(state, two_sizes(store, 2'500, [same_size](std::size_t count) {
            auto tree = synced_tree([&](const std::string& root) {
              const std::string clash = root + "/clash";
              if (::mkdir(clash.c_str(), 0755) != 0) std::abort();
              for (std::size_t i = 0; i < count; ++i) {
                bench_support::write_named_file(clash, bench_support::numbered("both ", i, ".txt"));
              }
            });
            for (const NodeId& id :
                 nodes_named(*tree, [](const std::string& name) { return name != "clash"; })) {
              tree->base.erase(id);
              engine::db::RemoteRow& remote = tree->remote.at(id);
              remote.sha256 = protocol::Sha256Hasher::digest_hex("the server's " + remote.name);
              if (!same_size) remote.size += 13;
            }
            return tree;
          }));
}

void BM_PlanConflictCopiesInOneFolder(benchmark::State& state) {
  conflict_copies_in_one_folder(state, false);
}
BENCHMARK(BM_PlanConflictCopiesInOneFolder)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_PlanSameSizeConflictCopiesInOneFolder(benchmark::State& state) {
  conflict_copies_in_one_folder(state, true);
}
BENCHMARK(BM_PlanSameSizeConflictCopiesInOneFolder)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds);

}  // namespace

BENCHMARK_MAIN();
