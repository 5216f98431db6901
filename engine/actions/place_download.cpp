// The coordinating thread's side of a download: the job it hands to the transfer, and the
// placement of what the transfer staged.
//
// A download never writes into the user's file. The content is staged in the staging folder and
// moved into place here, and every step that could leave the tree in an unexpected state after
// a crash is preceded by a row that tells the next pass what happened:
//   intent written -> original moved aside -> aside verified -> placements row written ->
//   staged file renamed into place -> base row committed with the placements row gone ->
//   aside removed -> intent deleted.
// The placements row of a batch's download is usually written before the job leaves, with the
// rows of the other jobs of its group in one commit (engine/job_runner.cpp), so that the rename
// needs no commit of its own; the base row rides with a later group's commit. A crash before
// that commit leaves the placed file and its row, by which the next plan adopts it.
// The replay of intents (engine/pass/replay_intents.cpp) finishes or undoes an interrupted
// replacement; the placements row names the placed file by its file id.

#include <string>
#include <utility>

#include "engine/actions/action_helpers.h"
#include "engine/attention.h"
#include "engine/db/base_writers.h"
#include "engine/db/intent_table.h"
#include "engine/db/placement_table.h"
#include "engine/db/remote_table.h"
#include "engine/engine.h"
#include "engine/local_digest.h"
#include "engine/transfer/transfer.h"
#include "protocol/error_code.h"

namespace engine {

namespace {

bool is_infected(const protocol::ClientError& error) {
  return error.kind() == protocol::ClientError::Kind::Api &&
         error.api_error().code == protocol::ErrorCode::FileInfected;
}

}  // namespace

std::optional<DownloadJob> Engine::prepare_download_job(const plan::PlanAction::Download& a,
                                                        const PassContext& pass) {
  const auto remote = pass.remote_rows.find(a.node);
  if (remote == pass.remote_rows.end()) return std::nullopt;
  const db::RemoteRow& row = remote->second;
  if (!row.downloadable || !row.sha256) return std::nullopt;
  if (const auto parent = parent_path(a.path); parent && !parent->is_root()) {
    // An earlier action of the plan makes the folder; without it there is nowhere to put the
    // file.
    const auto meta = fs_->metadata(*parent);
    if (!meta || !meta->has_value() || (*meta)->kind != platform::FsEntryKind::Dir) {
      return std::nullopt;
    }
  }
  DownloadJob job;
  job.node = a.node;
  job.remote = row;
  job.sha256 = row.sha256->text();
  job.staging = RelPath{std::string(kStagingFolderName), staging_name(a.node, row.revision)};
  job.target = a.path;
  job.replace = a.replace;
  job.readonly = a.readonly;
  return job;
}

ItemOutcome Engine::download_inline(const plan::PlanAction::Download& a,
                                    const protocol::NodeId& root_id, PassContext& pass) {
  const std::optional<DownloadJob> job = prepare_download_job(a, pass);
  if (!job) return ItemOutcome::Failed{};
  const DownloadOutcome outcome =
      transfer::download(*api_, *fs_, config_.max_chunk_size, *job, inline_moved(pass));
  return place_download(*job, outcome, root_id, pass);
}

ItemOutcome Engine::place_download(const DownloadJob& job, const DownloadOutcome& outcome,
                                   const protocol::NodeId& root_id, PassContext& pass) {
  check_owner();
  const std::string target_text = join_path(job.target);

  // A row written ahead for a file that is not placed has nothing to recognise.
  if (job.placement && !outcome.is<DownloadOutcome::Staged>()) {
    if (auto dropped = db::delete_placement(db_, job.node); !dropped) {
      return stop_with(std::move(dropped.error()));
    }
  }
  if (outcome.is<DownloadOutcome::Mismatch>()) return ItemOutcome::Failed{};
  if (const auto* local = outcome.get_if<DownloadOutcome::LocalFailure>()) {
    // Named by the item the user knows, not by its staged file.
    return report_local_failure(target_text, local->error.kind);
  }
  if (const auto* server = outcome.get_if<DownloadOutcome::ServerFailure>()) {
    if (is_infected(server->error)) {
      // Rejected rows are not planned again, so the refusal is not met in every pass.
      db::RemoteRow row = job.remote;
      if (const auto known = pass.remote_rows.find(job.node); known != pass.remote_rows.end()) {
        row = known->second;
      }
      row.status = protocol::AvailabilityStatus::Rejected;
      if (auto stored = db::upsert_remote(db_, row); !stored) {
        return stop_with(std::move(stored.error()));
      }
      pass.remote_rows.insert_or_assign(job.node, std::move(row));
      raise_attention(attention::key(attention::kRejected, target_text), target_text,
                      EngineEvent::Rejected{target_text, std::nullopt});
      return ItemOutcome::Failed{};
    }
    report_item_error(job.target, server->error);
    return react_to_client_error(server->error, pass);
  }

  // Staged: the staged file holds exactly the expected content.
  std::optional<RelPath> aside;
  std::int64_t intent = 0;
  if (job.replace) {
    auto uuid = db_.new_uuid();
    if (!uuid) return stop_with(std::move(uuid.error()));
    const RelPath aside_path{std::string(kStagingFolderName), "old-" + *uuid};
    auto written = db::insert_intent(db_, join_path(aside_path), target_text, *job.replace);
    if (!written) return stop_with(std::move(written.error()));
    if (auto committed = commit_writes(); !committed) {
      return stop_with(std::move(committed.error()));
    }
    if (auto moved = fs_->rename(job.target, aside_path); !moved) {
      if (auto dropped = db::delete_intent(db_, *written); !dropped) {
        return stop_with(std::move(dropped.error()));
      }
      // A file already gone leaves its place free: the new content goes there all the same.
      if (moved.error().kind != platform::FsErrorKind::NotFound) {
        return report_local_failure(target_text, moved.error().kind);
      }
    } else {
      const HashOutcome hashed = hash_local_file(*fs_, aside_path);
      const auto* digest = hashed.get_if<FileDigest>();
      if (digest != nullptr && digest->sha256 == *job.replace) {
        aside = aside_path;
        intent = *written;
      } else {
        // Changed after planning (or unreadable): the local content is kept as a conflict copy.
        const RelPath copy = conflict_copy_path(job.target, false, pass);
        (void)fs_->set_readonly(aside_path, false);
        if (auto kept = fs_->rename(aside_path, copy); !kept) {
          // The intent stays: the next pass's replay puts the aside back.
          return report_local_failure(target_text, kept.error().kind);
        }
        if (auto dropped = db::delete_intent(db_, *written); !dropped) {
          return stop_with(std::move(dropped.error()));
        }
        emit(EngineEvent::Conflict{target_text, join_path(copy)});
      }
    }
  }

  const auto staged = fs_->metadata(job.staging);
  const bool recorded_ahead = staged && staged->has_value() && job.placement &&
                              *job.placement == (*staged)->file_id;
  if (!recorded_ahead) {
    if (staged && staged->has_value()) {
      if (auto recorded = db::upsert_placement(db_, job.node, (*staged)->file_id); !recorded) {
        return stop_with(std::move(recorded.error()));
      }
    }
    if (auto committed = commit_writes(); !committed) {
      return stop_with(std::move(committed.error()));
    }
  }

  if (auto placed = fs_->place_staged(job.staging, job.target); !placed) {
    // The original goes back to its path: an empty place would read as a local deletion. When
    // it cannot, the intent stays for the next pass's replay.
    if (aside) {
      if (!restore_aside(*aside, job.target)) {
        // Without the digest the replay puts the original back instead of discarding it as
        // the replaced content.
        auto kept = db::insert_intent(db_, join_path(*aside), target_text, std::nullopt);
        if (!kept) return stop_with(std::move(kept.error()));
      }
      if (auto dropped = db::delete_intent(db_, intent); !dropped) {
        return stop_with(std::move(dropped.error()));
      }
    }
    return report_local_failure(target_text, placed.error().kind);
  }
  if (job.readonly) (void)fs_->set_readonly(job.target, true);

  const auto meta = fs_->metadata(job.target);
  // The file stays in place; the placements row lets the next pass recognise it.
  if (!meta || !meta->has_value()) return ItemOutcome::Failed{};
  db::BaseRow row =
      base_row_from_scan(job.remote, root_id, LocalEntry{job.target, **meta}, std::nullopt);
  if (auto committed = db::commit_placement(db_, row, job.node); !committed) {
    return stop_with(std::move(committed.error()));
  }
  store_entropy(job.target, (*meta)->size, job.node);
  pass.base_rows.insert_or_assign(job.node, std::move(row));
  pass.node_by_path.insert_or_assign(job.target, job.node);

  if (aside) {
    (void)fs_->set_readonly(*aside, false);
    (void)fs_->remove_file(*aside);
    if (auto dropped = db::delete_intent(db_, intent); !dropped) {
      return stop_with(std::move(dropped.error()));
    }
  }
  emit(EngineEvent::ItemSynced{target_text, protocol::ChangeDirection::Download,
                               job.replace ? SyncAction::Modified : SyncAction::Created});
  return ItemOutcome::Done{};
}

}  // namespace engine
