// The engine as the fleet holds it, for tests: a scratch store file, a synced root in memory
// (MemFs) or on disk (StdFs over a scratch folder), a manual clock, a recording sink and a
// server: a `FakeSyncApi` of the personal space over an `ArchiveModel` on the same clock. The
// engine can be dropped and opened again on the same files, as a restart would, while the test
// keeps the root, the clock, the server and the event log.
//
// `EngineTestPeer` reaches the engine's in-memory bookkeeping, for tests that must set up or
// look at what only the pass would otherwise touch.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/state_db.h"
#include "engine/engine.h"
#include "engine/job_runner.h"
#include "platform/fs/name_rules.h"
#include "testing/model/archive_model.h"
#include "testing/fake_sync_api.h"
#include "testing/fs/fault_fs.h"
#include "testing/manual_clock.h"
#include "testing/fs/mem_fs.h"
#include "testing/recording_sink.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {

class EngineTestPeer {
 public:
  static db::StateDb& db(Engine& e) { return e.db_; }
  static std::uint64_t& backoff_until(Engine& e) { return e.backoff_until_; }
  static FailedItems& failed_items(Engine& e) { return e.failed_items_; }
  static std::uint64_t& storage_full_until(Engine& e) { return e.storage_full_until_; }
  static std::uint64_t& space_unconfigured_until(Engine& e) { return e.space_unconfigured_until_; }
  static std::optional<QuotaFigures>& quota_pause(Engine& e) { return e.quota_pause_; }
  static std::optional<QuotaRefusal>& quota_refusal(Engine& e) { return e.quota_refusal_; }
  static bool& quota_full_announced(Engine& e) { return e.quota_full_announced_; }
  static std::optional<protocol::Quota>& quota(Engine& e) { return e.quota_; }
  static bool ransomware_unavailable(Engine& e) { return e.ransomware_unavailable_; }
  static std::map<protocol::NodeId, std::uint8_t>& restriction_cache(Engine& e) {
    return e.restriction_cache_;
  }
  static const std::map<std::string, std::string>& attention(Engine& e) { return e.attention_; }
  static PassSeams& seams(Engine& e) { return e.seams_; }
  static std::optional<std::uint64_t>& last_periodic(Engine& e) { return e.last_periodic_; }
  static std::optional<SyncState>& standing_stop(Engine& e) { return e.standing_stop_; }
  static ItemOutcome execute_action(Engine& e, const plan::PlanAction& action,
                                    const protocol::NodeId& root_id, PassContext& pass) {
    return e.execute_action(action, root_id, pass);
  }
  static db::DbResult<StageFlow> replay_intents(Engine& e) { return e.replay_intents(); }
  static db::DbResult<void> clean_staging(Engine& e, PassContext& pass) {
    return e.clean_staging(pass);
  }
  static platform::FsResult<RelPath> restore_aside(Engine& e, const RelPath& aside,
                                                   const RelPath& original) {
    return e.restore_aside(aside, original);
  }
  static std::optional<DownloadJob> prepare_download_job(Engine& e,
                                                         const plan::PlanAction::Download& a,
                                                         const PassContext& pass) {
    return e.prepare_download_job(a, pass);
  }
  static ItemOutcome place_download(Engine& e, const DownloadJob& job,
                                    const DownloadOutcome& outcome, const protocol::NodeId& root_id,
                                    PassContext& pass) {
    return e.place_download(job, outcome, root_id, pass);
  }
  static std::map<std::string, std::vector<ConflictEntry>>& conflict_history(Engine& e) {
    return e.conflict_history_;
  }
  static std::map<protocol::NodeId, std::string>& cross_perimeter_waits(Engine& e) {
    return e.cross_perimeter_waits_;
  }
  static db::DbResult<StageFlow> run_queued_ops(Engine& e, PassContext& pass) {
    return e.run_queued_ops(pass);
  }
  static std::uint64_t& parallel_limit(Engine& e) { return e.parallel_limit_; }
  static std::uint64_t& parallel_successes(Engine& e) { return e.parallel_successes_; }
  static ItemOutcome run_transfer_batch(Engine& e, std::vector<plan::PlanAction>& batch,
                                        const protocol::NodeId& root_id, PassContext& pass) {
    return e.run_transfer_batch(batch, root_id, pass);
  }
};

// Reaches the coordinator's handling of one result, for results no worker would send.
class JobRunnerTestPeer {
 public:
  static void expect_job(JobRunner& runner, std::uint64_t id, PendingJob job) {
    runner.in_flight_.emplace(id, std::move(job));
  }
  static void take_result(JobRunner& runner, transfer::JobResult result) {
    runner.take_result(std::move(result));
  }
};

}  // namespace engine

namespace test_support {

class EngineFixture {
 public:
  struct Options {
    bool real_fs = false;  // StdFs over a scratch folder instead of MemFs
    // With `real_fs`: the root's local-copies and trash-fallback areas in the scratch folder
    // (kLocalCopiesArea, kTrashFallbackArea).
    bool areas = false;
    engine::EngineConfig config;
    platform::NamePlatform names = platform::NamePlatform::Linux;
    ModelOptions model;
    // What the engine gets in place of the fake, built from it at every opening: for tests
    // that watch or cut the engine's calls on their way to the fake.
    std::function<http::SyncApiHandle(std::shared_ptr<FakeSyncApi>)> wrap_api;
  };

  static constexpr std::string_view kRootFolder = "radice";
  static constexpr std::string_view kStoreFile = "stato.db";
  static constexpr std::string_view kLocalCopiesArea = "copie locali";
  static constexpr std::string_view kTrashFallbackArea = "cestino di riserva";

  EngineFixture();
  explicit EngineFixture(Options options);
  ~EngineFixture();

  // Opens the engine on the fixture's files (none may be open); the store's error otherwise.
  [[nodiscard]] engine::db::DbResult<void> open();
  // Opens and fails the test on an error.
  engine::Engine& open_or_fail();
  // Drops the engine, as the fleet does for a member that goes or restarts.
  void drop();
  // Drops and opens again on the same files.
  engine::Engine& reopen();

  bool is_open() const { return engine_.has_value(); }
  engine::Engine& engine();
  engine::db::StateDb& db() { return engine::EngineTestPeer::db(engine()); }

  // The events received since the last call, as objects or as their JSON texts.
  std::vector<engine::EngineEvent> take_events() { return events_->take(); }
  std::vector<std::string> take_event_texts() { return events_->take_texts(); }

  ManualClock& clock() { return *clock_; }
  // The server the engine talks to, and the fake client that stands for it (faults, call log).
  ArchiveModel& model() { return *model_; }
  FakeSyncApi& api() { return *api_; }
  // The synced root; MemFs only when not `real_fs`.
  platform::FileSystem& fs() { return *fs_; }
  MemFs& mem_fs();
  // The engine's view of the root: the root behind the fault decorator, kept across reopenings.
  FaultFs& fault_fs() { return *fault_fs_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  // The folder holding the root (with `real_fs`), the store file and the areas.
  const ScratchDir& scratch() const { return scratch_; }
  engine::EngineConfig& config() { return options_.config; }

 private:
  Options options_;
  ScratchDir scratch_;
  std::filesystem::path db_path_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<ArchiveModel> model_;
  std::shared_ptr<FakeSyncApi> api_;
  std::shared_ptr<platform::FileSystem> fs_;
  std::shared_ptr<FaultFs> fault_fs_;
  std::shared_ptr<const platform::NameRules> names_;
  std::shared_ptr<EventLog> events_;
  std::optional<engine::Engine> engine_;
};

}  // namespace test_support
