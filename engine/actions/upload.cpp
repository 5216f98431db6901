// Uploads on the coordinating thread: the gates that hold them back, the queued operation each
// job is made from, the inline run of a job and what its outcome leaves in the store.
//
// The ops row is written before any request for the upload leaves and is only dropped in the
// transaction that writes the upload's base row (or when the upload is given up), so a crash at
// any point leaves either the row, which a later pass sends again with the same keys, or the
// finished upload.

#include "engine/actions/upload.h"

#include <string>
#include <utility>

#include "engine/actions/action_helpers.h"
#include "engine/attention.h"
#include "engine/db/base_writers.h"
#include "engine/db/recent_table.h"
#include "engine/refusals.h"
#include "engine/saturating.h"

namespace engine {
namespace {

using Code = protocol::ErrorCode;
using Kind = protocol::ClientError::Kind;

// What a failed upload does first with its queued operation.
enum class Refusal : std::uint8_t {
  SpaceNotConfigured,  // kept, uploads wait for the configured back-off
  StorageFull,         // kept, uploads wait for the server's or the configured time
  Infected,            // dropped, the file held as rejected
  SessionLost,         // dropped: the next pass plans a fresh upload
  Other,               // kept, then the refusal handling
};

// Errors of other kinds, such as a network failure, leave before api_error() is read, since they
// carry no API code to sort by.
Refusal refusal_of(const protocol::ClientError& error) {
  if (error.kind() != Kind::Api) return Refusal::Other;
  switch (error.api_error().code) {
    case Code::SpaceNotConfigured:
      return Refusal::SpaceNotConfigured;
    case Code::StorageFull:
      return Refusal::StorageFull;
    case Code::FileInfected:
      return Refusal::Infected;
    // These three share one answer: the row goes together with its key and upload id, so the next
    // attempt starts under a new key instead of resuming.
    case Code::UploadNotFound:
    case Code::UploadIncomplete:
    case Code::HashMismatch:
      return Refusal::SessionLost;
    default:
      return Refusal::Other;
  }
}

// Whether the remembered quota refusal still describes the account: the same total, no less
// used, and not yet expired.
bool refusal_holds(const QuotaRefusal& refusal, const QuotaFigures& current, std::uint64_t now) {
  return current.total == refusal.figures.total && current.used >= refusal.figures.used &&
         now < refusal.until_ms;
}

}  // namespace

// The fields are filled by position, so their order has to follow OpKind::Upload. The key and the
// row id are left out because they belong to the row, and upload_job_from_op takes them from
// there.
OpKind::Upload upload_op_of(const UploadJob& job) {
  return OpKind::Upload{job.local_path, job.target,    job.size,       job.sha256,
                        job.stat,       job.upload_id, job.committing, job.direct};
}

// The reverse of upload_op_of: a field added to one has to be added to the other, or a resumed
// upload would lose it. A row holding another kind of operation gives an empty result.
std::optional<UploadJob> upload_job_from_op(const db::OpRow& row) {
  const auto* op = std::get_if<OpKind::Upload>(&row.op.get());
  if (op == nullptr) return std::nullopt;
  return UploadJob{op->target,     row.key, op->local_path, op->sha256, op->upload_id,
                   op->committing, row.id,  op->size,       op->stat,   op->direct};
}

// True means the file must not be queued now. The gates run in order: a refusal already met in
// this pass, the two timed holds, the remembered quota refusal, then the account's figures. The
// last two also pause uploads for quota.
bool Engine::upload_held_back(std::uint64_t size, PassContext& pass) {
  check_owner();
  if (pass.quota_refused) return true;
  if (clock_->now_ms() < storage_full_until_) return true;
  if (clock_->now_ms() < space_unconfigured_until_) return true;
  if (quota_refusal_) {
    // Without current figures the refusal is compared with its own, which always match, so then
    // just the expiry can lift it.
    const QuotaFigures current =
        quota_ ? QuotaFigures{quota_->used, quota_->total} : quota_refusal_->figures;
    if (refusal_holds(*quota_refusal_, current, clock_->now_ms())) {
      pause_for_quota(current);
      return true;
    }
    // The account has changed or the time is up: the refusal is forgotten and the figures below
    // decide.
    quota_refusal_.reset();
  }
  // Without a known total there is nothing to measure against, and the upload goes ahead.
  if (quota_ && quota_->total) {
    const std::uint64_t total = *quota_->total;
    // The test guards the unsigned subtraction: 120 used of 100 gives 0 here, where the plain
    // difference would wrap to a huge number.
    const std::uint64_t remaining = quota_->used < total ? total - quota_->used : 0;
    // An exact fit passes: with 90 used of 100, a size of 10 goes ahead and 11 is held back. An
    // empty file passes even when nothing remains.
    if (size > remaining) {
      pause_for_quota(QuotaFigures{quota_->used, quota_->total});
      return true;
    }
  }
  return false;
}

// Has three results: an error when the store fails, an empty optional when uploads are held back,
// and otherwise a job whose row is already inserted.
db::DbResult<std::optional<UploadJob>> Engine::prepare_upload(const RelPath& local_path,
                                                              const protocol::CommitTarget& target,
                                                              std::string_view sha256,
                                                              const platform::FsMeta& meta,
                                                              PassContext& pass) {
  check_owner();
  // Asked before anything is written, so a file that is held back leaves no queued row behind.
  if (upload_held_back(meta.size, pass)) return std::nullopt;

  auto key = db_.new_uuid();
  if (!key) return std::unexpected(std::move(key.error()));
  UploadJob job;
  job.target = target;
  job.key = std::move(*key);
  job.local_path = join_path(local_path);
  job.sha256 = std::string(sha256);
  job.size = meta.size;
  // Taken from the plan's metadata, not read again: record_uploaded copies it into the base row,
  // which must describe the version that was hashed.
  job.stat = StatSnap{meta.file_id, meta.size, meta.mtime_ns};
  // A file of exactly the maximum size still goes direct; with no maximum configured, none does.
  job.direct = config_.direct_upload_max && meta.size <= *config_.direct_upload_max;
  auto op_id = db::insert_op(db_, job.key, upload_op_of(job));
  if (!op_id) return std::unexpected(std::move(op_id.error()));
  // The id exists only once the row is inserted. Checkpoints, completion and dropping all find the
  // row by it.
  job.op_id = *op_id;
  return job;
}

// Replaces the stored operation as a whole, so the job passed in must carry every field that is to
// remain, progress included.
db::DbResult<void> Engine::rewrite_upload_op(db::StateDb& db, std::int64_t op_id,
                                             const UploadJob& job) {
  return db::update_op(db, op_id, upload_op_of(job));
}

ItemOutcome resume_queued_upload(Engine& engine, UploadJob job, PassContext& pass,
                                 const protocol::NodeId& root_id) {
  engine.check_owner();
  // The queued row may still sit in an open group of writes. It has to be committed before the
  // first request, or a crash could leave an upload on the server with no row here to resume it.
  if (auto committed = engine.commit_writes(); !committed) {
    return stop_with(std::move(committed.error()));
  }
  return send_stored_upload(engine, std::move(job), pass, root_id);
}

// Does not commit by itself: the caller must have made the queued row durable first, as
// resume_queued_upload does.
ItemOutcome send_stored_upload(Engine& engine, UploadJob job, PassContext& pass,
                               const protocol::NodeId& root_id) {
  engine.check_owner();
  // The progress is a record after the fact: lost with its group, the keys find the session
  // and the commit again.
  const UploadCheckpoint checkpoint = [&engine, &job](const UploadProgress& progress) {
    // Works on a copy, so the job handed to apply_upload_outcome stays as it was. Engine and job
    // are captured by reference, so the checkpoint must not be kept beyond this call.
    UploadJob reached = job;
    reached.upload_id = progress.upload_id;
    reached.committing = progress.committing;
    return Engine::rewrite_upload_op(engine.db_, job.op_id, reached);
  };
  const UploadOutcome outcome = transfer::upload(*engine.api_, *engine.fs_,
                                                 engine.config_.max_chunk_size, job, checkpoint,
                                                 engine.inline_moved(pass));
  return engine.apply_upload_outcome(job, outcome, pass, root_id);
}

// The order matters: the store first, then the pass's maps, then the event. A store error thus
// returns before the pass or the user hears of an upload that was not recorded.
ItemOutcome Engine::record_uploaded(const UploadJob& job, const db::RemoteRow& remote,
                                    PassContext& pass, const protocol::NodeId& root_id) {
  check_owner();
  const RelPath path = split_path(job.local_path);
  // Rebuilt from the job instead of read from disk: if the file was edited during the upload, the
  // row must keep the time and size of what was sent, so that the edit still shows as a
  // difference.
  const platform::FsMeta uploaded{.kind = platform::FsEntryKind::File,
                                  .size = job.stat.size,
                                  .mtime_ns = job.stat.mtime_ns,
                                  .file_id = job.stat.file_id,
                                  .readonly = false};
  db::BaseRow row = base_row_from_scan(remote, root_id, LocalEntry{path, uploaded}, job.sha256);
  if (auto done = db::complete_op(db_, row, job.op_id, job.local_path); !done) {
    return stop_with(std::move(done.error()));
  }
  const bool overwrite = job.target.overwrite() != nullptr;
  // Overwrites alone are counted as modifying uploads; a newly created file adds no entry.
  if (overwrite) {
    if (auto done = db::insert_recent(db_, static_cast<std::int64_t>(clock_->now_ms()),
                                      db::MassCategory::ModifyUpload);
        !done) {
      return stop_with(std::move(done.error()));
    }
  }
  store_entropy(path, job.size, remote.node_id);
  pass.node_by_path.insert_or_assign(path, remote.node_id);
  // The row is moved from here, so this has to stay after complete_op, which still reads it.
  pass.base_rows.insert_or_assign(remote.node_id, std::move(row));
  emit(EngineEvent::ItemSynced{job.local_path, protocol::ChangeDirection::Upload,
                               overwrite ? SyncAction::Modified : SyncAction::Created});
  return ItemOutcome::Done{};
}

// Turns the result of a transfer into store changes and an item outcome. Each branch settles the
// queued row first, completing, dropping or keeping it, and a store error on the way stops the
// item. The exception is Stop, which leaves the row as it is.
ItemOutcome Engine::apply_upload_outcome(const UploadJob& job, const UploadOutcome& outcome,
                                         PassContext& pass, const protocol::NodeId& root_id) {
  check_owner();
  const RelPath path = split_path(job.local_path);

  if (const auto* committed = outcome.get_if<UploadOutcome::Committed>()) {
    return record_uploaded(job, db::entry_to_remote_row(committed->entry), pass, root_id);
  }

  if (outcome.is<UploadOutcome::Restart>()) {
    // The row goes, and with it the old key and upload id, so a later plan queues the file from
    // scratch.
    if (auto dropped = db::delete_op(db_, job.op_id); !dropped) {
      return stop_with(std::move(dropped.error()));
    }
    return ItemOutcome::Failed{};
  }

  if (const auto* local = outcome.get_if<UploadOutcome::LocalFailure>()) {
    if (auto kept = rewrite_upload_op(db_, job.op_id, job); !kept) {
      return stop_with(std::move(kept.error()));
    }
    // Reported under the path that the failure itself carries, which is not taken from the job.
    return report_local_failure(join_path(local->path), local->error.kind);
  }

  if (const auto* stop = outcome.get_if<UploadOutcome::Stop>()) return stop_with(stop->error);

  // From here the outcome is taken to be a ServerFailure or else a CommitFailure, and the pointer
  // is used without a test. Any new kind of outcome has to be handled above.
  const protocol::ClientError& error = outcome.is<UploadOutcome::ServerFailure>()
                                           ? outcome.get_if<UploadOutcome::ServerFailure>()->error
                                           : outcome.get_if<UploadOutcome::CommitFailure>()->error;
  const Refusal refusal = refusal_of(error);
  switch (refusal) {
    case Refusal::Infected: {
      if (auto rejected = db::reject_op(db_, job.op_id, job.local_path, job.sha256); !rejected) {
        return stop_with(std::move(rejected.error()));
      }
      const std::optional<protocol::Entry>& current = error.api_error().current;
      // The reason comes from the status of the entry sent along with the error. Without an entry
      // it stays empty, and the event is raised all the same.
      const std::optional<RejectReason> reason =
          current ? scan_verdict(std::string(current->status.wire_name())) : std::nullopt;
      raise_attention(attention::key(attention::kRejected, job.local_path), job.local_path,
                      EngineEvent::Rejected{job.local_path, reason});
      return ItemOutcome::Failed{};
    }
    case Refusal::SessionLost:
      if (auto dropped = db::delete_op(db_, job.op_id); !dropped) {
        return stop_with(std::move(dropped.error()));
      }
      return ItemOutcome::Failed{};
    // These keep their row, so they leave the switch, share the rewrite below and are told apart
    // again in the second switch.
    case Refusal::SpaceNotConfigured:
    case Refusal::StorageFull:
    case Refusal::Other:
      break;
  }

  if (auto kept = rewrite_upload_op(db_, job.op_id, job); !kept) {
    return stop_with(std::move(kept.error()));
  }
  const std::uint64_t now = clock_->now_ms();
  switch (refusal) {
    case Refusal::SpaceNotConfigured:
      // Saturating, so a very long hold ends at the largest time instead of wrapping into the
      // past, where upload_held_back would see it as over.
      space_unconfigured_until_ = saturating_add(now, config_.refusal_hold_ms);
      return ItemOutcome::Failed{};
    case Refusal::StorageFull: {
      const std::optional<std::uint64_t>& after = error.api_error().retry_after_s;
      // The server's wait is in seconds and the clock in milliseconds: 30 becomes 30000. Without
      // one, the configured hold applies.
      storage_full_until_ =
          saturating_add(now, after ? saturating_mul(*after, 1000) : config_.refusal_hold_ms);
      raise_attention(attention::key(attention::kStorageFull, job.local_path), job.local_path,
                      EngineEvent::ItemError{job.local_path, SyncError::Server{Code::StorageFull}});
      return ItemOutcome::Failed{};
    }
    // Other is the one value that gets here, as Infected and SessionLost have returned above.
    default:
      return handle_refusal(job.op_id, path, error, pass);
  }
}

// The error side is the finished outcome of the item, which the caller returns unchanged. When no
// target can be found, it fails before anything is queued.
std::expected<UploadJob, ItemOutcome> Engine::upload_job_for(const plan::PlanAction::Upload& a,
                                                             const protocol::NodeId& root_id,
                                                             PassContext& pass) {
  const std::optional<protocol::CommitTarget> target =
      upload_target(a.path, a.overwrite, pass, root_id);
  if (!target) return std::unexpected(ItemOutcome::Failed{});
  auto job = prepare_upload(a.path, *target, a.hash, a.meta, pass);
  // Two layers to unwrap: a missing outer value is a store error and stops, while an empty inner
  // one means held back and just fails the item.
  if (!job) return std::unexpected(stop_with(std::move(job.error())));
  // Held back: the pass pauses uploads and a later pass plans the file again.
  if (!*job) return std::unexpected(ItemOutcome::Failed{});
  // The explicit move is needed because a value reached through two dereferences is not moved on
  // return by itself.
  return std::move(**job);
}

// Queues and sends in one go: upload_job_for inserts the row, and resume_queued_upload commits it
// before the transfer starts.
ItemOutcome Engine::inline_upload(const plan::PlanAction::Upload& a,
                                  const protocol::NodeId& root_id, PassContext& pass) {
  auto job = upload_job_for(a, root_id, pass);
  if (!job) return std::move(job.error());
  return resume_queued_upload(*this, std::move(*job), pass, root_id);
}

}  // namespace engine
