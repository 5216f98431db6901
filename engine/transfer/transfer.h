// The worker side of every transfer: one upload (`transfer::upload`) or one download
// (`transfer::download`) of one job, chunk by chunk under the process-wide pacing. A transfer
// touches neither the state store nor the event sink: what it learns goes back in its job (the
// upload's session and commit progress) and its outcome, which the coordinating thread records.
// The only exception is the upload's checkpoint, a callback the caller hands in (a worker's does
// nothing).
//
// Uploads go in one direct request for small files while uploads are unlimited, otherwise
// through a resumable session: opened (or resumed from the offset the server holds), filled
// chunk by chunk while the local file still matches the snapshot taken when it was planned, and
// committed. Idempotency keys are the job's key followed by "-c" (opening), "-m" (commit) or
// "-d" (direct upload). Downloads go into a staging file whose length is their resume point and
// end with the staged bytes proved against the expected digest and flushed to disk.
//
// Thread-compatible: any number of transfers of different jobs run at once on different
// threads, sharing the `SyncApi` and `FileSystem` objects (both safe to share) and the pacing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "engine/db/op_kind.h"
#include "engine/db/remote_table.h"
#include "engine/db/sqlite.h"
#include "engine/rel_path_ops.h"
#include "engine/sync_state.h"
#include "http/sync_api.h"
#include "platform/fs/file_system.h"
#include "protocol/client_error.h"
#include "protocol/entry.h"
#include "protocol/upload_bodies.h"

namespace engine {

// The changing part of an upload: the server's session, and whether every byte was accepted.
// `committing` is true only with an `upload_id`.
struct UploadProgress {
  std::optional<std::string> upload_id;
  bool committing = false;

  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

// Records an upload's progress where a later pass finds it; a store error ends the transfer.
using UploadCheckpoint = std::function<db::DbResult<void>(const UploadProgress&)>;

struct UploadJob {
  protocol::CommitTarget target;
  std::string key;         // the queued operation's key, base of the idempotency keys
  std::string local_path;  // joined with "/"
  std::string sha256;      // of the content as planned, lower-case hex
  std::optional<std::string> upload_id;
  bool committing = false;
  std::int64_t op_id = 0;
  std::uint64_t size = 0;
  // The local file as planned; the upload restarts as soon as the file no longer matches it.
  StatSnap stat;
  bool direct = false;

  UploadProgress progress() const { return {upload_id, committing}; }

  friend bool operator==(const UploadJob&, const UploadJob&) = default;
};

// A file-system operation on the transfer's local file failed.
struct TransferLocalFailure {
  RelPath path;
  platform::FsError error;
  friend bool operator==(const TransferLocalFailure&, const TransferLocalFailure&) = default;
};

// A request of the transfer failed.
struct TransferServerFailure {
  protocol::ClientError error;
  friend bool operator==(const TransferServerFailure&, const TransferServerFailure&) = default;
};

struct UploadOutcomeCases {
  struct Committed {
    protocol::Entry entry;
    friend bool operator==(const Committed&, const Committed&) = default;
  };
  // The local file changed or vanished, or the server lost the session: plan afresh.
  struct Restart {
    friend bool operator==(const Restart&, const Restart&) = default;
  };
  using LocalFailure = TransferLocalFailure;
  // Opening the session, asking its offset or sending a chunk failed.
  using ServerFailure = TransferServerFailure;
  // The commit or the direct upload failed.
  struct CommitFailure {
    protocol::ClientError error;
    friend bool operator==(const CommitFailure&, const CommitFailure&) = default;
  };
  // The checkpoint failed; the error ends the pass.
  struct Stop {
    db::DbError error;
    friend bool operator==(const Stop&, const Stop&) = default;
  };

  using Variant =
      std::variant<Committed, Restart, LocalFailure, ServerFailure, CommitFailure, Stop>;

  friend bool operator==(const UploadOutcomeCases&, const UploadOutcomeCases&) = default;
};

class UploadOutcome : public UploadOutcomeCases, public OneOf<UploadOutcomeCases::Variant> {
 public:
  using OneOf::OneOf;
  UploadOutcome() = default;

  friend bool operator==(const UploadOutcome&, const UploadOutcome&) = default;
};

// One download, built by the coordinating thread from a Download action.
struct DownloadJob {
  protocol::NodeId node;
  db::RemoteRow remote;  // its revision is asked for, its size is the content's
  std::string sha256;    // the expected content digest, lower-case hex
  RelPath staging;       // the staged file inside the staging folder
  // From the action, for placing the staged file: where it goes, the digest the file it
  // replaces must have, and whether it is made read-only.
  RelPath target;
  std::optional<std::string> replace;
  bool readonly = false;
  // The file id of the staged file whose placements row was committed before the job left;
  // its placement needs no commit of its own while the staged file is still that one.
  std::optional<std::uint64_t> placement;

  friend bool operator==(const DownloadJob&, const DownloadJob&) = default;
};

struct DownloadOutcomeCases {
  // The staged file holds exactly the expected content, flushed to disk.
  struct Staged {
    friend bool operator==(const Staged&, const Staged&) = default;
  };
  // What was received or staged cannot be the expected content.
  struct Mismatch {
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  using LocalFailure = TransferLocalFailure;
  using ServerFailure = TransferServerFailure;

  using Variant = std::variant<Staged, Mismatch, LocalFailure, ServerFailure>;

  friend bool operator==(const DownloadOutcomeCases&, const DownloadOutcomeCases&) = default;
};

class DownloadOutcome : public DownloadOutcomeCases, public OneOf<DownloadOutcomeCases::Variant> {
 public:
  using OneOf::OneOf;
  DownloadOutcome() = default;

  friend bool operator==(const DownloadOutcome&, const DownloadOutcome&) = default;
};

}  // namespace engine

namespace engine::transfer {

// Told, after each chunk that leaves more of the file to go, how many of its bytes are in place
// so far: the server's offset for an upload, the staged length for a download. The transfer's
// outcome tells the end. Called on the transfer's own thread.
using TransferMoved = std::function<void(std::uint64_t)>;

// The checkpoint of a worker: records nothing and succeeds.
UploadCheckpoint no_checkpoint();

// Carries out one upload; `job` keeps the progress reached (session, committing, and direct
// turned off when the server sent the file to the session route).
UploadOutcome upload(http::SyncApi& api, platform::FileSystem& fs, std::uint64_t max_chunk_size,
                     UploadJob& job, const UploadCheckpoint& checkpoint,
                     const TransferMoved& moved = {});

// The offset the server holds for the session, or the upload's outcome: Restart when the
// session is gone while the space still answers, ServerFailure otherwise.
std::expected<std::uint64_t, UploadOutcome> query_offset(http::SyncApi& api,
                                                         const std::string& upload_id);

// The name the server files the upload under: the new file's, or the local file's own.
std::string upload_name(const UploadJob& job);

// Fetches the job's content into its staging file, resuming from the file's length.
DownloadOutcome download(http::SyncApi& api, platform::FileSystem& fs, std::uint64_t max_chunk_size,
                         const DownloadJob& job, const TransferMoved& moved = {});

}  // namespace engine::transfer
