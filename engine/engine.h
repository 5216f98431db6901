// One sync engine: it keeps one fleet member's synced root in step with that member's space on
// the archive server. The fleet opens it, keeps it while the member exists, runs its sync
// cycles and forwards the user's commands to the control operations below; everything the
// engine does reaches the outside world as events through its sink and as rows of its store.
//
// The engine is owned by one thread, the fleet thread: opening, control operations, passes and
// events all run there (debug builds check it). Only the transfer workers of an execution batch
// run elsewhere, and they share only the file system, the server client and the chunk size.
//
// Invariants: `parallel_limit_` stays within 1..`parallel_max_`; a standing stop, once set,
// only changes to another stop; every state change goes through `set_state`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cross_move_board.h"
#include "engine/db/mass_change_summary.h"
#include "engine/db/mass_table.h"
#include "engine/db/queue_table.h"
#include "engine/db/state_db.h"
#include "engine/engine_config.h"
#include "engine/engine_event.h"
#include "engine/event_sink.h"
#include "engine/eviction.h"
#include "engine/guard/guard_record.h"
#include "engine/guard_seen.h"
#include "engine/pass_types.h"
#include "engine/plan/plan.h"
#include "engine/plan/plan_action.h"
#include "engine/plan/selection_tree.h"
#include "engine/sync_state.h"
#include "engine/transfer/transfer.h"
#include "http/sync_api.h"
#include "platform/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/name_rules.h"
#include "platform/owner_thread.h"
#include "protocol/account_status.h"
#include "protocol/client_error.h"
#include "protocol/ids.h"
#include "protocol/ransomware.h"
#include "protocol/upload_bodies.h"
#include "protocol/wire_enums.h"

namespace engine {

// Used and total bytes of a quota, as the quota events carry them.
struct QuotaFigures {
  std::uint64_t used = 0;
  std::optional<std::uint64_t> total;

  friend bool operator==(const QuotaFigures&, const QuotaFigures&) = default;
};

// The last quota_exceeded refusal, remembered until `until_ms`.
struct QuotaRefusal {
  QuotaFigures figures;
  std::uint64_t until_ms = 0;

  friend bool operator==(const QuotaRefusal&, const QuotaRefusal&) = default;
};

// One failed item of the engine's book, under its item key.
struct FailedItem {
  std::string description;
  std::string path;
  std::optional<protocol::NodeId> node;
  std::uint32_t attempts = 0;
  // Monotonic ms of the next try; the largest value means never.
  std::uint64_t retry_at_ms = 0;

  friend bool operator==(const FailedItem&, const FailedItem&) = default;
};

using FailedItems = std::map<std::string, FailedItem>;

// The identity under which a planned item is booked when it fails; built afresh from the action
// each time, never stored on its own.
struct ItemRecord {
  // The action's variant name, ":" and its joined path ("Upload:docs/a.txt"): the item's key
  // in the failed-item book.
  std::string key;
  // The variant name, for a download with its node's revision and digest: a change of label
  // under the same key means the plan now asks for something else.
  std::string label;
  RelPath path;
  std::optional<protocol::NodeId> node;

  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

// One conflict copy made for a path, oldest first in its list.
struct ConflictEntry {
  std::uint64_t at_ms = 0;
  std::optional<std::string> digest;

  friend bool operator==(const ConflictEntry&, const ConflictEntry&) = default;
};

// The failure of the remote intake: the store's error or the failed server call's, unchanged.
class IntakeError : public OneOf<std::variant<db::DbError, protocol::ClientError>> {
 public:
  using OneOf::OneOf;
};

template <typename T>
using IntakeResult = std::expected<T, IntakeError>;

// What one remote intake did.
struct IntakeOutcome {
  // Changes of every change page applied; the entries of a full listing are not counted.
  std::uint64_t changes = 0;
  // The remote table was replaced from a full listing (no cursor, or the cursor expired).
  bool full_listing = false;

  friend bool operator==(const IntakeOutcome&, const IntakeOutcome&) = default;
};

// How a stage lets the pass go on.
enum class StageFlow : std::uint8_t {
  Go,
  // End the pass after the stage has set the state (the report says halted).
  Halt,
  // End the pass because of a failure that says nothing about the engine's state: the state
  // stays as it was and the report is not halted.
  Abandon,
};

// The stages a test may replace, so that a pass can be driven by scripted plans and outcomes.
// Each replaces, when set, the planner (plan::build_plan), mass-change detection, the engine's
// own execution of one inline action, and of one transfer batch.
struct PassSeams {
  std::function<plan::Plan(const plan::PlanInputs&)> planner;
  std::function<db::DbResult<void>(std::vector<plan::PlanAction>&, PassContext&)>
      detect_mass_changes;
  std::function<ItemOutcome(const plan::PlanAction&, PassContext&)> execute;
  std::function<ItemOutcome(std::vector<plan::PlanAction>&, PassContext&)> run_batch;
  // Called on the coordinating thread each time a transfer batch is about to wait for a
  // worker's result, with the number of jobs in flight.
  std::function<void(std::uint64_t in_flight)> awaiting_result;
};

// The identity a planned action is booked under in the failed-item book; none for the actions
// that only write the base (UpdateBase, RebasePosition, ForgetBase without a hold). A Download's
// label carries its node's remote revision and digest, read from `pass.remote_rows`.
std::optional<ItemRecord> item_record(const plan::PlanAction& action, const PassContext& pass);

// The fleet-wide board and the key this engine publishes under.
struct CrossMoveBinding {
  std::string member_key;
  std::shared_ptr<CrossMoveBoard> board;
};

// The plan without the actions that change the server (uploads, remote moves, folder creations
// and trashes), the others in their order; each one removed counts as held in `report`.
std::vector<plan::PlanAction> hold_server_changes(std::vector<plan::PlanAction> plan,
                                                  PassReport& report);

class Engine {
 public:
  // Opens the member's store and readies the engine, in this order: the store; every recent
  // change retimed to now; the upload guard's seen signs retimed to now and written back; the
  // selection read. The first store error is returned unchanged and nothing is kept. A
  // selection that does not read as a list of texts gives no selection. Emits nothing.
  [[nodiscard]] static db::DbResult<Engine> open(
      const std::filesystem::path& db_path, std::unique_ptr<platform::FileSystem> fs,
      std::shared_ptr<const platform::NameRules> names, http::SyncApiHandle api,
      std::shared_ptr<platform::Clock> clock, std::unique_ptr<EventSink> sink, EngineConfig config);

  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = default;

  // Hands the engine, and its sink, to the calling thread, which owns it from then on. Once
  // only: an engine is opened on one thread and may move to the thread that runs it, never
  // further (checked in every build).
  void bind_to_this_thread();

  // Control operations; none of them contacts the server.

  // True: Paused{User}; false: Paused{User} becomes Syncing. Nothing while Stopped.
  void set_user_paused(bool paused);
  // Forgets the quota and storage records; a quota, storage or space pause becomes Syncing.
  void retry_paused_uploads();
  void clear_failed_items();
  // Some failed item's retry time has come.
  bool has_due_retries();
  // Milliseconds until the back-off instant while it lies ahead.
  std::optional<std::uint64_t> backoff_remaining();
  [[nodiscard]] db::DbResult<std::optional<std::string>> cursor();
  // The next pass lists the whole remote tree.
  [[nodiscard]] db::DbResult<void> forget_cursor();
  // The member was never synchronised.
  [[nodiscard]] db::DbResult<bool> base_is_empty();
  void set_selection_config(std::optional<MassChangeRule> rule, bool guard, Exclusions exclusions);
  void set_perimeter_rights(PerimeterRights rights);
  void set_root_web_url(std::optional<std::string> url);
  void set_cross_move_board(std::string member_key, std::shared_ptr<CrossMoveBoard> board);
  void set_ransomware_list(std::optional<protocol::RansomwareList> list);
  // While on, a pass takes in the remote listing and the cursor and then stops: nothing is
  // planned, so nothing is downloaded, uploaded or changed on either side. The user's first
  // choice of folders reads the remote tree this way before anything reaches the disk.
  void set_first_choice_hold(bool on);
  bool first_choice_hold() const { return first_choice_hold_; }
  // The failure of the last pass's account check; none once a check succeeded. The service
  // shows the kinds of failure the state cannot tell (a refused certificate, a refused address).
  const std::optional<protocol::ClientError>& account_failure() const { return account_failure_; }
  // Consumes meta "last_name_conflict": whether it named one of `nodes`. Never fails: a read
  // error answers false, a failed delete is ignored.
  bool take_last_name_conflict(const std::set<protocol::NodeId>& nodes);

  // Passes.

  // One sync pass: checks the local root and the account, settles what an interruption left,
  // takes in the server's changes, scans, plans and carries the plan out, then decides the
  // state. The store's error of the stage that failed, or the report.
  [[nodiscard]] db::DbResult<PassReport> sync_pass();
  // A pass groups its store writes and commits them together: here, before every effect that
  // one of them guards (an ops row before its job is handed out or its request leaves, an
  // intent before the move aside, a placements row before the rename into place, a forgotten
  // base row before its file is moved away), at the end of each inline run and batch, and at
  // the end of the pass, also after a stop. A record written after the fact may be lost with
  // its group in a crash; the next pass derives it again (the ops key replays, the placements
  // row names the file, the planner pairs equal sides). The group's failure is returned here
  // and ends the pass; outside a pass this does nothing.
  [[nodiscard]] db::DbResult<void> commit_writes();
  // Passes while they make progress, at most `max_passes`; the last pass's report, or the
  // first pass error.
  [[nodiscard]] db::DbResult<PassReport> run_passes(std::uint64_t max_passes);
  // Brings the remote table up to date: the change feed from the stored cursor, after a full
  // listing when there is no cursor or it expired. Pages applied before a failure stay applied.
  [[nodiscard]] IntakeResult<IntakeOutcome> pull_remote_changes();
  // Lists the whole remote tree and replaces the remote table with it in one transaction;
  // nothing is written unless every page was read. Gives the listing's cursor.
  [[nodiscard]] IntakeResult<std::string> list_remote_tree();
  // The plan without the actions whose failed item waits for its retry time (each counted as
  // skipped); forgets the book entries of items the plan no longer asks for.
  std::vector<plan::PlanAction> defer_failed_items(std::vector<plan::PlanAction> plan,
                                                   PassContext& pass);
  // Keeps the account's quota, announcing it when it differs from the last one.
  void note_quota(const protocol::Quota& quota);

  // State and events.

  // Changes the state and announces it with StateChanged, only when it differs.
  void set_state(SyncState state);
  // Records a stop that outlives the pass (no pass runs while it stands), then sets it.
  void stop(SyncState stopped);
  // Emits `event` unless `key` was raised before and not resolved since. `path` is the item
  // the key names, announced when the problem goes away.
  void raise_attention(std::string key, std::string path, EngineEvent event);
  // Announces AttentionResolved for every open key not raised since the last pass's scan.
  void resolve_attention();
  // Empties the keys raised in this pass; called by the pass before its local scan.
  void begin_attention_round();
  // The reaction to a local failure of one item: NotFound and AlreadyExists are silent, Locked
  // emits Locked, every other kind ItemError with LocalFs. Always Failed.
  ItemOutcome report_local_failure(std::string_view path, platform::FsErrorKind kind);
  void emit(EngineEvent event);

  // Server failures.

  // What a failed server call means for the whole engine: a state change, a stop, a back-off
  // or a forgotten cursor. Halted when the failure was consumed so (the caller ends what it
  // was doing), Failed when it is left to the caller as the failure of one item or step.
  ItemOutcome react_to_client_error(const protocol::ClientError& error, PassContext& pass);
  // Emits the item's ItemError at once, unless the failure is a retryable fault of an item the
  // failed-item book holds (the book reports it when the retries run out).
  void report_item_error(const RelPath& path, const protocol::ClientError& error);
  // The server refused the queued operation `op_id` for the item at `path` (empty when the
  // operation names no local item). Every code that is not transient drops the ops row first;
  // the holding codes hold the item in the held table and report it; quota_exceeded opens the
  // quota pause; the rest goes to the reaction above. Failed, Halted, or Stop on a store error,
  // after which nothing more is written or emitted.
  ItemOutcome handle_refusal(std::int64_t op_id, const RelPath& path,
                             const protocol::ClientError& error, PassContext& pass);
  // Books the outcome of one plan item: reads and clears the pass's retry flag; Done clears the
  // item's entry; a retryable Failed counts an attempt and sets the next retry time, doubling
  // from the base delay up to the maximum, and gives up (never again, one RetriesExhausted)
  // at the attempt limit. Anything else books nothing.
  void record_item_outcome(const std::optional<ItemRecord>& record, const ItemOutcome& outcome,
                           PassContext& pass);

  // Upload guard (engine/pass/guard_stage.cpp).

  // Records the signs of the plan's uploads and remote renames, pauses when the signs of the
  // last five minutes pass the limits, and while paused holds back every action that changes
  // the server. Sends a pending pause report first. Only store errors fail it; what was
  // written before the error stays.
  [[nodiscard]] db::DbResult<void> guard_scan(std::vector<plan::PlanAction>& plan,
                                              PassContext& pass);
  // Sends the pending pause report when the configuration allows: kept after a network
  // failure for the next scan, given up after any other failure, the answer kept once sent.
  [[nodiscard]] db::DbResult<void> send_guard_report();
  // The pause as the fleet publishes it; none while not paused.
  [[nodiscard]] db::DbResult<std::optional<UploadGuardStatus>> upload_guard_status();
  // The user's answer: resuming acknowledges every sign seen so far and ends the pause;
  // keeping it changes nothing.
  [[nodiscard]] db::DbResult<void> resolve_upload_guard(bool resume);
  // Keeps the entropy of a watched file just uploaded or downloaded as `node`, for the next
  // overwrite to be compared with; with the guard off, or nothing measurable, keeps nothing.
  // Never fails: a store error is dropped.
  void store_entropy(const RelPath& path, std::uint64_t size, const protocol::NodeId& node);

  // Mass changes: too many deletions or overwrites of one category held back for the user.

  // Called by the pass on its plan before execution. Forgets the recent changes older than
  // recent_window_ms; brings the stored mass changes in step with the plan (a pending one
  // shrinks to its items still planned and goes when none is; an approved one lets its
  // actions run and goes once they all ran or none is planned); judges the rest of each
  // category by its rule, storing, announcing and reporting a new pending mass change where it
  // triggers; and removes the held-back actions from `plan`, counting each in the report's
  // `held`. The first store error ends it; rows written before stay.
  [[nodiscard]] db::DbResult<void> detect_mass_changes(std::vector<plan::PlanAction>& plan,
                                                       PassContext& pass);
  // The pending mass changes in the order they were stored, for the fleet between passes.
  [[nodiscard]] db::DbResult<std::vector<PendingMassChange>> pending_mass_changes();
  // Remembers one server-side deletion carried out now.
  [[nodiscard]] db::DbResult<void> record_recent_delete();
  // The user's decision on the pending mass change `id`. Approval lets the next detection run
  // its actions. Rejection, in one transaction, forgets the base rows of the deletions (so the
  // next plan does not carry them out), holds the modified items and the locally deleted ones
  // still on the server with "mass_rejected", and drops the change; a store error leaves all of
  // it as it was and the change pending. The decision is reported to the server after it is
  // stored. An unknown id or a change already decided changes and reports nothing.
  [[nodiscard]] db::DbResult<void> resolve_mass_change(std::string_view id, bool accept);

  // Selective sync and eviction (engine/selection.cpp, engine/pass/eviction_stage.cpp).

  // Stores the online-only folders (node ids; the root's id is dropped) for the next pass. An
  // unchanged selection writes nothing; after a store error the selection stays as it was.
  [[nodiscard]] db::DbResult<void> set_selection(std::set<std::string> folders);
  // The remote folder tree with sizes and online-only marks; empty before the first listing.
  [[nodiscard]] db::DbResult<plan::FolderTree> folder_tree();
  // Puts this member's new local files on the fleet's board as a pass would, without a pass:
  // nothing is written to the store, and a failed scan ends it quietly.
  [[nodiscard]] db::DbResult<void> scan_pending();
  // Removes the member's unchanged local copies, at most `limit` hashed files per call; what it
  // leaves on purpose (modified copies, folders still holding content) joins evict_kept. True
  // when nothing is left to handle. Nothing happens while the upload guard is paused.
  [[nodiscard]] db::DbResult<bool> evict_local_copies(std::uint64_t limit);
  // Nodes eviction leaves on disk for the engine's lifetime.
  const std::set<protocol::NodeId>& evict_kept() const { return evict_kept_; }
  // Uploads (engine/actions/upload.cpp).

  // Whether the gates that hold uploads back (a quota refusal of this pass, the storage-full and
  // space-not-configured waits, a remembered quota refusal, a file larger than the remaining
  // quota) hold an upload of `size` bytes back now; a full quota pauses uploads.
  bool upload_held_back(std::uint64_t size, PassContext& pass);
  // Makes the job of one planned upload, after those gates: none while held back, with nothing
  // written. Otherwise the upload is first stored as a queued operation under a fresh key, so
  // that every attempt, after any crash, carries the same key.
  [[nodiscard]] db::DbResult<std::optional<UploadJob>> prepare_upload(
      const RelPath& local_path, const protocol::CommitTarget& target, std::string_view sha256,
      const platform::FsMeta& meta, PassContext& pass);
  // Records what became of an upload job: the base row and the end of its queued operation
  // for a commit; for a failure the queued operation rewritten, kept for a later pass or
  // dropped, a wait, a hold or the refusal handling. A store error is a Stop.
  ItemOutcome apply_upload_outcome(const UploadJob& job, const UploadOutcome& outcome,
                                   PassContext& pass, const protocol::NodeId& root_id);
  // Records a file the server holds as the upload `job` meant it, as `remote` describes it: its
  // base row written in the transaction that ends the queued operation.
  ItemOutcome record_uploaded(const UploadJob& job, const db::RemoteRow& remote, PassContext& pass,
                              const protocol::NodeId& root_id);
  // Writes the job's progress back into its queued operation `op_id`.
  [[nodiscard]] static db::DbResult<void> rewrite_upload_op(db::StateDb& db, std::int64_t op_id,
                                                            const UploadJob& job);

  // Execution helpers shared with the transfers.

  // What an upload of `path` commits to: the overwritten node, or a new file in the folder of
  // `path`; none (the item fails) when that folder has no node.
  std::optional<protocol::CommitTarget> upload_target(
      const RelPath& path, const std::optional<plan::PlanAction::Overwrite>& overwrite,
      const PassContext& pass, const protocol::NodeId& root_id) const;
  // A conflict-copy path beside `path` that is free on disk and among the server's names in
  // the same folder.
  RelPath conflict_copy_path(const RelPath& path, bool is_dir, const PassContext& pass);

  const SyncState& state() const { return state_; }
  const std::optional<SyncState>& standing_stop() const { return standing_stop_; }
  const EngineConfig& config() const { return config_; }
  const std::optional<std::set<std::string>>& selective() const { return selective_; }
  const std::optional<PerimeterRights>& perimeter_rights() const { return perimeter_rights_; }
  const std::optional<std::string>& root_web_url() const { return root_web_url_; }
  const std::optional<CrossMoveBinding>& cross_move() const { return cross_move_; }
  const std::optional<protocol::RansomwareList>& ransomware() const { return ransomware_; }
  // The quota the last account check reported.
  const std::optional<protocol::Quota>& quota() const { return quota_; }
  const FailedItems& failed_items() const { return failed_items_; }
  std::uint64_t parallel_max() const { return parallel_max_; }
  std::uint64_t parallel_limit() const { return parallel_limit_; }

 private:
  friend class EngineTestPeer;  // testing/harness/engine_fixture.h
  friend class JobRunner;       // engine/job_runner.h
  friend class TransferWindow;  // engine/job_runner.h
  friend ItemOutcome resume_queued_upload(Engine& engine, UploadJob job, PassContext& pass,
                                          const protocol::NodeId& root_id);  // engine/actions/upload.h
  friend ItemOutcome send_stored_upload(Engine& engine, UploadJob job, PassContext& pass,
                                        const protocol::NodeId& root_id);  // engine/actions/upload.h

  Engine(db::StateDb db, std::shared_ptr<platform::FileSystem> fs,
         std::shared_ptr<const platform::NameRules> names, http::SyncApiHandle api,
         std::shared_ptr<platform::Clock> clock, std::unique_ptr<EventSink> sink,
         EngineConfig config, std::optional<std::set<std::string>> selective);

  // Debug builds stop when a thread other than the owner calls in.
  void check_owner() const;

  // The stages of a pass, in their order (engine/pass/sync_pass.cpp; the stages whose own work is
  // not built yet are in engine/pass_stand_ins.cpp).
  db::DbResult<StageFlow> run_stages(PassContext& pass);
  StageFlow check_local_root();
  db::DbResult<StageFlow> account_failed(const protocol::ClientError& error, PassContext& pass);
  db::DbResult<StageFlow> replay_intents();
  // Sends the queued server operations in queueing order (engine/pass/queued_ops.cpp); every row's
  // node or path is noted in the pass as busy, whatever becomes of it.
  db::DbResult<StageFlow> run_queued_ops(PassContext& pass);
  // The queued uploads the server already holds, by row id, with the node that holds each.
  [[nodiscard]] db::DbResult<std::map<std::int64_t, db::RemoteRow>> finished_uploads(
      const std::vector<db::OpRow>& ops, PassContext& pass);
  db::DbResult<StageFlow> take_remote_changes(PassContext& pass);
  // The base and remote tables into the pass's maps: each the rows the last pass left, with the
  // rows the store's writers noted since applied, when those were all of that table's writes;
  // read from the store otherwise.
  db::DbResult<void> load_pass_rows(PassContext& pass);
  // Keeps the pass's maps for the next pass.
  void keep_pass_rows(PassContext& pass);
  // The local paths of the online-only folders, kept out of the scan.
  db::DbResult<std::set<RelPath>> run_eviction(PassContext& pass, const protocol::NodeId& root_id);
  // The online-only nodes and their local paths, from the selection.
  SelectionExclusions selection_exclusions(const RemoteRows& remote, const BaseRows& base,
                                           const protocol::NodeId& root_id) const;
  // Removes the local copies of `candidates` (files first, deeper first, at most `limit` hashed
  // files), forgetting their rows in `base` and the store. Items in the keep sets, over the
  // budget or not settled now go to the kept list; a modified copy is set aside when
  // `set_aside`, else joins evict_kept. Only store errors fail it.
  db::DbResult<KeptList> evict_nodes(BaseRows& base, const RemoteRows& remote,
                                     const protocol::NodeId& root_id,
                                     const std::set<protocol::NodeId>& candidates,
                                     const std::set<protocol::NodeId>* keep_nodes,
                                     const std::set<std::string>* keep_paths, bool set_aside,
                                     std::uint64_t limit);
  // Moves the item into the local-copies area and announces it; on failure its path joins
  // `kept`. True when it moved.
  bool set_aside_item(const RelPath& path, KeptList& kept);
  friend class EvictionTestPeer;  // engine/pass/eviction_stage_test.cpp
  db::DbResult<void> clean_staging(PassContext& pass);
  // Puts this member's new local files on the fleet's board; the probe the planner asks.
  std::optional<BoardProbe> publish_cross_moves(const PassContext& pass,
                                                const protocol::NodeId& root_id);
  // True at most once per periodic_check_ms; the first pass only starts the clock.
  bool take_periodic_flag();
  db::DbResult<void> plan_pass(PassContext& pass, const protocol::NodeId& root_id,
                               std::vector<plan::PlanAction>& actions);
  void handle_findings(const std::vector<plan::PlanNotice>& notices,
                       const std::vector<plan::PlanAction>& actions);
  db::DbResult<StageFlow> execute_plan(std::vector<plan::PlanAction>& plan, PassContext& pass,
                                       const protocol::NodeId& root_id);
  // One action carried out and booked: its outcome counted as done or failed in the report.
  ItemOutcome run_inline(const plan::PlanAction& action, const protocol::NodeId& root_id,
                         PassContext& pass);
  // Books the outcome of a finished item and counts it as done or failed in the report.
  void book_item(const std::optional<ItemRecord>& record, const ItemOutcome& outcome,
                 PassContext& pass);
  // Emits the pass's transfers still to go as a `Progress` event.
  void announce_progress(const PassContext& pass);
  // Counts `bytes` of item `key`'s planned transfer as in place so far, and announces it; an
  // item the pass did not count as a transfer is left alone.
  void note_moved(std::string_view key, std::uint64_t bytes, PassContext& pass);
  // What a transfer run on the pass's own thread tells as it goes: the bytes of the item under
  // way (`TransferProgress::inline_item`).
  transfer::TransferMoved inline_moved(PassContext& pass);
  // Carries one plan action out (engine/actions/execute_action.cpp): Done, Failed for an item that
  // stays unsynced, or Stop with a store error.
  ItemOutcome execute_action(const plan::PlanAction& action, const protocol::NodeId& root_id,
                             PassContext& pass);
  ItemOutcome local_mkdir(const plan::PlanAction::LocalMkdir& a, const protocol::NodeId& root_id,
                          PassContext& pass);
  ItemOutcome local_move(const plan::PlanAction::LocalMove& a, PassContext& pass);
  ItemOutcome local_delete(const plan::PlanAction::LocalDelete& a, PassContext& pass);
  ItemOutcome local_rmdir(const plan::PlanAction::LocalRmdir& a, PassContext& pass);
  ItemOutcome conflict_copy(const plan::PlanAction::ConflictCopy& a, PassContext& pass);
  ItemOutcome inline_upload(const plan::PlanAction::Upload& a, const protocol::NodeId& root_id,
                            PassContext& pass);
  // The job of a planned upload, its ops row stored; or the item's outcome when there is none:
  // Failed when the file has no folder on the server or uploads are held back, Stop on a store
  // error.
  std::expected<UploadJob, ItemOutcome> upload_job_for(const plan::PlanAction::Upload& a,
                                                       const protocol::NodeId& root_id,
                                                       PassContext& pass);
  // Pauses uploads for a full quota; QuotaFull is announced once per pause.
  void pause_for_quota(const QuotaFigures& figures);
  // Sends one queued row: Done, Failed when the row was left for later or given up (the caller
  // goes on with the next), Halted or Stop ending the pass.
  ItemOutcome execute_op(const db::OpRow& row, const protocol::NodeId& root_id, PassContext& pass);
  ItemOutcome send_create_folder(const db::OpRow& row, const OpKind::CreateFolder& op,
                                 const protocol::NodeId& root_id, PassContext& pass);
  ItemOutcome send_move(const db::OpRow& row, const OpKind::Move& op,
                        const protocol::NodeId& root_id, PassContext& pass);
  ItemOutcome send_trash(const db::OpRow& row, const OpKind::Trash& op,
                         const protocol::NodeId& root_id, PassContext& pass);
  // The node may not be deleted by this member: forgets its base and content rows, clears the
  // delete right and announces the restriction once per pass for the highest trashed folder.
  [[nodiscard]] db::DbResult<void> forget_trashed_node(const protocol::NodeId& node,
                                                       std::optional<RelPath> path,
                                                       PassContext& pass);
  // The server-changing plan actions (engine/actions/remote_actions.cpp): each queues its row and sends
  // it at once.
  ItemOutcome remote_mkdir(const plan::PlanAction::RemoteMkdir& a, const protocol::NodeId& root_id,
                           PassContext& pass);
  ItemOutcome remote_move(const plan::PlanAction::RemoteMove& a, const protocol::NodeId& root_id,
                          PassContext& pass);
  ItemOutcome remote_trash(const plan::PlanAction::RemoteTrash& a, const protocol::NodeId& root_id,
                           PassContext& pass);
  // Queues `op` under a fresh key and sends it.
  ItemOutcome queue_and_send(OpKind op, const protocol::NodeId& root_id, PassContext& pass);

  // Downloads (engine/actions/place_download.cpp).

  // The job for a planned download; none (the item fails, with no retry time) when the node
  // has no downloadable content with a digest, or the target's folder is not there yet.
  std::optional<DownloadJob> prepare_download_job(const plan::PlanAction::Download& a,
                                                  const PassContext& pass);
  // Puts a finished download in its place, replacing the planned local file through an aside
  // in the staging folder, and applies every other outcome of the download.
  ItemOutcome place_download(const DownloadJob& job, const DownloadOutcome& outcome,
                             const protocol::NodeId& root_id, PassContext& pass);
  // A download run on this thread, start to end.
  ItemOutcome download_inline(const plan::PlanAction::Download& a, const protocol::NodeId& root_id,
                              PassContext& pass);
  // Puts an item set aside back at `original` (at the top of the root when the folder of
  // `original` is gone, beside it under a conflict-copy name when `original` is taken) and
  // gives where it now lies (engine/pass/replay_intents.cpp).
  platform::FsResult<RelPath> restore_aside(const RelPath& aside, const RelPath& original);
  // Carries out a run of uploads and downloads on worker threads (engine/job_runner.cpp) and
  // counts its items itself: Done, or the first stop or Halted. The batch is used up.
  ItemOutcome run_transfer_batch(std::vector<plan::PlanAction>& batch,
                                 const protocol::NodeId& root_id, PassContext& pass);
  // The same run on this thread, one transfer after the other, when transfers run inline.
  ItemOutcome run_transfers_inline(std::vector<plan::PlanAction>& batch,
                                   const protocol::NodeId& root_id, PassContext& pass);
  void decide_state(const PassContext& pass);

  // The blocked reason of a file_blocked_policy refusal of the item at `path`.
  SyncError::Blocked blocked_error(const RelPath& path, const protocol::ApiError& error);
  // The engine's ransomware list, fetched from the server when it has none and may ask.
  const protocol::RansomwareList* ransomware_for_refusals();

  // Writes the pause record and the report, announces the pause and tries the report.
  db::DbResult<void> pause_uploads(const GuardSeen& seen, const GuardCounts& counts);

  EngineConfig config_;
  db::StateDb db_;
  std::shared_ptr<platform::FileSystem> fs_;
  std::shared_ptr<const platform::NameRules> names_;
  http::SyncApiHandle api_;
  std::shared_ptr<platform::Clock> clock_;
  std::unique_ptr<EventSink> sink_;
  platform::OwnerThread owner_;
  bool first_choice_hold_ = false;
  std::optional<protocol::ClientError> account_failure_;

  SyncState state_;
  std::optional<SyncState> standing_stop_;
  std::uint64_t backoff_until_ = 0;
  FailedItems failed_items_;
  std::uint64_t storage_full_until_ = 0;
  std::uint64_t space_unconfigured_until_ = 0;
  std::optional<protocol::Quota> quota_;
  std::optional<QuotaFigures> quota_pause_;
  std::optional<QuotaRefusal> quota_refusal_;
  bool quota_full_announced_ = false;
  // Open attention keys, each with the path it announces when resolved.
  std::map<std::string, std::string> attention_;
  std::set<std::string> attention_seen_;
  std::map<std::string, std::vector<ConflictEntry>> conflict_history_;
  std::set<std::string> role_restrictions_;
  std::map<protocol::NodeId, std::string> cross_perimeter_waits_;
  std::map<protocol::NodeId, std::uint8_t> restriction_cache_;
  std::optional<std::uint64_t> last_periodic_;
  std::uint64_t parallel_max_ = 1;
  std::uint64_t parallel_limit_ = 1;
  std::uint64_t parallel_successes_ = 0;
  std::optional<std::set<std::string>> selective_;
  std::set<protocol::NodeId> evict_kept_;
  std::optional<PerimeterRights> perimeter_rights_;
  std::optional<protocol::RansomwareList> ransomware_;
  // The server could not give the list; it is not asked again until the fleet installs one.
  bool ransomware_unavailable_ = false;
  std::optional<std::string> root_web_url_;
  std::optional<CrossMoveBinding> cross_move_;
  PassSeams seams_;
  // What `keep_pass_rows` left for the next pass: the rows as the last pass read them, and
  // the stamp of that reading, from which the store's journal noted the rows written since.
  struct KeptRows {
    db::RowsStamp stamp;
    std::optional<db::BaseRows> base;  // none when the pass hid rows of it
    db::RemoteRows remote;
  };
  std::optional<KeptRows> kept_rows_;
};

}  // namespace engine
