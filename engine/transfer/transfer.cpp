/*
 * Moves one file's content between the local folder and the server and reports how it ended as an
 * outcome value. `upload` sends a file in one request where it may, else through a session: open
 * or resume, send chunks, commit. The job carries the session's state, and the checkpoint callback
 * records it before the steps that rely on it, so a later pass can go on from there. `download`
 * appends chunks to a staging file, whose length is the resume point, and hashes the whole file
 * before reporting it staged.
 */
#include "engine/transfer/transfer.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "engine/local_digest.h"
#include "engine/transfer/bandwidth.h"
#include "protocol/content_digest.h"

namespace engine::transfer {
namespace {

using Code = protocol::ErrorCode;
using Kind = protocol::ClientError::Kind;
using bandwidth::Direction;

// Transient chunk failures survived per upload call; a later pass resumes after that.
constexpr int kMaxResyncs = 3;
// Chunk answers in a row that do not move the session forward before the upload gives up.
constexpr int kMaxStalledChunks = 3;

// A direct upload refused with one of these goes on as a session within the same `upload` call.
constexpr std::array<Code, 3> kSessionRouteCodes{Code::NotFound, Code::PayloadTooLarge,
                                                 Code::InvalidRequest};
// After one of these the server is asked how far it got, and sending goes on from there.
constexpr std::array<Code, 5> kTransientChunkCodes{
    Code::FileNotAvailable, Code::FileTemporarilyUnavailable, Code::RateLimited, Code::Maintenance,
    Code::Internal};
// A download failing with these keeps its staged bytes for the next attempt.
constexpr std::array<Code, 9> kKeepStagedCodes{Code::FileNotAvailable,
                                               Code::FileTemporarilyUnavailable,
                                               Code::RateLimited,
                                               Code::Maintenance,
                                               Code::Internal,
                                               Code::NotEnabled,
                                               Code::TwoFactorSetupRequired,
                                               Code::EmailNotVerified,
                                               Code::FeatureDisabled};

template <std::size_t N>
bool api_code_in(const protocol::ClientError& error, const std::array<Code, N>& codes) {
  // The kind is tested first so that `api_error()` is read only for an error that came from the
  // API.
  return error.kind() == Kind::Api &&
         std::find(codes.begin(), codes.end(), error.api_error().code) != codes.end();
}

bool is_api(const protocol::ClientError& error, Code code) {
  return error.kind() == Kind::Api && error.api_error().code == code;
}

// Network and credential-store failures pass like the server's passing troubles.
bool passes_by_itself(const protocol::ClientError& error, const auto& codes) {
  return error.kind() == Kind::Network || error.kind() == Kind::Keychain ||
         api_code_in(error, codes);
}

// The file still is the one planned: same identity, size and modification time.
bool still_planned(platform::FileSystem& fs, const RelPath& path, const StatSnap& stat) {
  auto meta = fs.metadata(path);
  // A failed lookup counts the same as a missing file, so the callers answer with a restart rather
  // than a local failure.
  if (!meta || !*meta) return false;
  const platform::FsMeta& now = **meta;
  return now.file_id == stat.file_id && now.size == stat.size && now.mtime_ns == stat.mtime_ns;
}

std::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& bytes) { return bytes; }

// Done comes with the final outcome. Session comes with a filler that `upload` does not read.
enum class Route : std::uint8_t { Done, Session };

// The direct route; Session when the server sends the file to a session instead.
std::pair<Route, UploadOutcome> upload_direct(http::SyncApi& api, platform::FileSystem& fs,
                                              const RelPath& path, UploadJob& job) {
  if (!still_planned(fs, path, job.stat)) return {Route::Done, UploadOutcome::Restart{}};
  auto bytes = fs.read_at(path, 0, job.size);
  if (!bytes) return {Route::Done, UploadOutcome::LocalFailure{path, std::move(bytes.error())}};
  // Fewer bytes than planned means the file shrank after the check above.
  if (bytes->size() < job.size) return {Route::Done, UploadOutcome::Restart{}};
  bytes->resize(job.size);
  // The metadata check cannot see a change made during the read, so the hash is taken over the
  // very buffer that is sent.
  if (protocol::Sha256Hasher::digest_hex(bytes_of(*bytes)) != job.sha256) {
    return {Route::Done, UploadOutcome::Restart{}};
  }
  const protocol::DirectUploadMetadata metadata{job.target, upload_name(job), job.size, job.sha256};
  // The suffixes -d, -c and -m give the direct, open and commit requests of one job distinct keys,
  // while a repeat with the same job key sends the same one again.
  auto entry = api.direct_upload(metadata, *bytes, job.key + "-d");
  if (entry) return {Route::Done, UploadOutcome::Committed{std::move(*entry)}};
  if (api_code_in(entry.error(), kSessionRouteCodes)) {
    // Kept in the job, so a later pass with it skips the direct attempt.
    job.direct = false;
    return {Route::Session, UploadOutcome::Restart{}};
  }
  return {Route::Done, UploadOutcome::CommitFailure{std::move(entry.error())}};
}

// Sends the chunks from `offset` until the server holds every byte; an outcome ends the upload
// early.
std::optional<UploadOutcome> send_chunks(http::SyncApi& api, platform::FileSystem& fs,
                                         std::uint64_t max_chunk_size, const RelPath& path,
                                         const UploadJob& job, std::uint64_t offset,
                                         const TransferMoved& moved) {
  const protocol::UploadId upload_id(*job.upload_id);
  int resyncs = 0;
  int stalled = 0;
  // A server that never lets the session advance would keep the worker busy for ever.
  auto moved_on = [&](std::uint64_t sent_at, std::uint64_t now_at) -> bool {
    // An offset that stays or goes back counts as a stall and any advance resets the count. Three
    // answers of 0 to a chunk sent at 0 give 1, 2, 3, and the third ends the upload.
    stalled = now_at > sent_at ? 0 : stalled + 1;
    return stalled < kMaxStalledChunks;
  };
  const auto stalled_failure = [] {
    return UploadOutcome::ServerFailure{
        protocol::ClientError::protocol("il server non fa avanzare il caricamento")};
  };
  // An offset already at the size skips the loop, which leaves only the commit to do.
  while (offset < job.size) {
    // Checked again before each chunk, since the file may change during a long upload and the
    // session must not mix two versions.
    if (!still_planned(fs, path, job.stat)) return UploadOutcome::Restart{};
    const std::uint64_t chunk =
        bandwidth::chunk_length(bandwidth::limit(Direction::Upload), max_chunk_size);
    // The last chunk is cut to what is left: 10'000'000 bytes in chunks of 4'194'304 end with one
    // of 1'611'392.
    const std::uint64_t n = std::min(chunk, job.size - offset);
    auto bytes = fs.read_at(path, offset, n);
    if (!bytes) return UploadOutcome::LocalFailure{path, std::move(bytes.error())};
    if (bytes->size() < n) return UploadOutcome::Restart{};
    bytes->resize(n);
    auto answered = api.upload_chunk(upload_id, offset, *bytes);
    if (answered) {
      const std::uint64_t sent_at = offset;
      // The server's count decides, not offset + n, so the next chunk starts where the server says
      // it stands.
      offset = *answered;
      // Paces by the bytes sent, even if the server's offset moved by less.
      bandwidth::pace(Direction::Upload, n);
      if (!moved_on(sent_at, offset)) return stalled_failure();
      if (moved && offset < job.size) moved(offset);
      continue;
    }
    const protocol::ClientError& error = answered.error();
    if (is_api(error, Code::OffsetMismatch)) {
      const std::uint64_t sent_at = offset;
      // An offset given with the error saves a separate query.
      if (error.api_error().current_offset) {
        offset = *error.api_error().current_offset;
      } else {
        auto queried = query_offset(api, *job.upload_id);
        if (!queried) return std::move(queried.error());
        offset = *queried;
      }
      if (!moved_on(sent_at, offset)) return stalled_failure();
      continue;
    }
    // `resyncs` is not reset by progress: the fourth such failure in one call becomes a
    // ServerFailure. Resyncs do not count as stalls.
    if (passes_by_itself(error, kTransientChunkCodes) && resyncs < kMaxResyncs) {
      // The failed request may still have reached the server, so its offset is asked for rather
      // than assumed.
      auto queried = query_offset(api, *job.upload_id);
      if (!queried) return std::move(queried.error());
      offset = *queried;
      ++resyncs;
      continue;
    }
    if (is_api(error, Code::UploadNotFound)) return UploadOutcome::Restart{};
    return UploadOutcome::ServerFailure{error};
  }
  return std::nullopt;
}

UploadOutcome upload_session(http::SyncApi& api, platform::FileSystem& fs,
                             std::uint64_t max_chunk_size, const RelPath& path, UploadJob& job,
                             const UploadCheckpoint& checkpoint, const TransferMoved& moved) {
  if (job.committing && !job.upload_id) {
    // Nothing can be committed without a session; the next pass plans afresh.
    return UploadOutcome::Restart{};
  }
  // A job already marked as committing has sent its bytes, so it goes straight to the commit.
  if (!job.committing) {
    std::uint64_t offset = 0;
    if (!job.upload_id) {
      protocol::UploadOpenRequest request;
      request.target = job.target;
      request.name = upload_name(job);
      request.sha256 = job.sha256;
      request.size = job.size;
      auto session = api.open_upload(request, job.key + "-c");
      if (!session) return UploadOutcome::ServerFailure{std::move(session.error())};
      job.upload_id = session->upload_id.text();
      // Recorded before the first chunk, so that a later pass can find this session again. If
      // recording fails, the upload stops here.
      if (auto recorded = checkpoint(job.progress()); !recorded) {
        return UploadOutcome::Stop{std::move(recorded.error())};
      }
      offset = session->offset;
    } else {
      auto queried = query_offset(api, *job.upload_id);
      if (!queried) return std::move(queried.error());
      offset = *queried;
    }
    if (auto ended = send_chunks(api, fs, max_chunk_size, path, job, offset, moved)) {
      return *ended;
    }
    // Recorded before the commit is sent: if the answer is lost, the next pass repeats the commit
    // under the same key instead of sending chunks again.
    job.committing = true;
    if (auto recorded = checkpoint(job.progress()); !recorded) {
      return UploadOutcome::Stop{std::move(recorded.error())};
    }
  }
  const protocol::CommitRequest request{job.target, protocol::UploadId(*job.upload_id)};
  auto entry = api.commit_upload(request, job.key + "-m");
  if (!entry) return UploadOutcome::CommitFailure{std::move(entry.error())};
  return UploadOutcome::Committed{std::move(*entry)};
}

// Removes a staged file whose bytes cannot be trusted; a failure leaves it to the clean-up.
void drop_staged(platform::FileSystem& fs, const RelPath& staging) {
  (void)fs.remove_file(staging);
}

}  // namespace

// Reports success without recording anything, for uploads whose progress need not outlive the
// call.
UploadCheckpoint no_checkpoint() {
  return [](const UploadProgress&) -> db::DbResult<void> { return {}; };
}

std::string upload_name(const UploadJob& job) {
  if (const auto* new_file = job.target.new_file()) return new_file->name;
  // Without a new-file target the name is the last part of the local path: "docs/a.txt" gives
  // "a.txt", and a path with no slash is used whole.
  const std::size_t slash = job.local_path.rfind('/');
  return slash == std::string::npos ? job.local_path : job.local_path.substr(slash + 1);
}

std::expected<std::uint64_t, UploadOutcome> query_offset(http::SyncApi& api,
                                                         const std::string& upload_id) {
  auto offset = api.upload_offset(protocol::UploadId(upload_id));
  if (offset) return *offset;
  if (!is_api(offset.error(), Code::UploadNotFound)) {
    return std::unexpected(UploadOutcome::ServerFailure{std::move(offset.error())});
  }
  // A session the server no longer knows, or a space that no longer answers?
  auto probe = api.latest_cursor();
  // The server still answers, so only the session is gone and the upload can start over. Otherwise
  // the probe's error is reported in place of the first one.
  if (probe) return std::unexpected(UploadOutcome::Restart{});
  return std::unexpected(UploadOutcome::ServerFailure{std::move(probe.error())});
}

UploadOutcome upload(http::SyncApi& api, platform::FileSystem& fs, std::uint64_t max_chunk_size,
                     UploadJob& job, const UploadCheckpoint& checkpoint,
                     const TransferMoved& moved) {
  const RelPath path = split_path(job.local_path);
  // The direct route sends the whole file in one request and never calls `pace`, so it is used
  // only while uploads are unlimited. A job that already has a session continues that one.
  if (job.direct && bandwidth::limit(Direction::Upload) == 0 && !job.upload_id && !job.committing) {
    auto [route, outcome] = upload_direct(api, fs, path, job);
    if (route == Route::Done) return outcome;
  }
  return upload_session(api, fs, max_chunk_size, path, job, checkpoint, moved);
}

DownloadOutcome download(http::SyncApi& api, platform::FileSystem& fs, std::uint64_t max_chunk_size,
                         const DownloadJob& job, const TransferMoved& moved) {
  const RelPath& staging = job.staging;
  const std::uint64_t size = job.remote.size;
  auto start_fresh = [&]() -> std::optional<DownloadOutcome> {
    if (auto created = fs.create_new_file(staging); !created) {
      return DownloadOutcome::LocalFailure{staging, std::move(created.error())};
    }
    return std::nullopt;
  };

  std::uint64_t offset = 0;
  auto meta = fs.metadata(staging);
  if (!meta) return DownloadOutcome::LocalFailure{staging, std::move(meta.error())};
  // An empty remote file is created here too; it then skips the loop and is hashed like any other.
  if (!*meta) {
    if (auto failed = start_fresh()) return *failed;
  } else if ((*meta)->size <= size) {
    // Resumes after the bytes already staged. A file of exactly the full size goes straight to the
    // hash check.
    offset = (*meta)->size;
  } else {
    // More bytes than the remote file has cannot be a beginning of it.
    drop_staged(fs, staging);
    if (auto failed = start_fresh()) return *failed;
  }

  while (offset < size) {
    const std::uint64_t chunk =
        bandwidth::chunk_length(bandwidth::limit(Direction::Download), max_chunk_size);
    const std::uint64_t to = offset + std::min(chunk, size - offset);
    auto answer = api.download_content({job.node, job.remote.revision, offset, to});
    if (!answer) {
      // Passing troubles keep the staged bytes for a later attempt; after any other error they are
      // dropped.
      if (!passes_by_itself(answer.error(), kKeepStagedCodes)) drop_staged(fs, staging);
      return DownloadOutcome::ServerFailure{std::move(answer.error())};
    }
    // An empty answer would leave the offset where it is and repeat the same request for ever, so
    // it ends the download like a wrong hash.
    if ((answer->sha256 && *answer->sha256 != job.sha256) || answer->data.empty()) {
      drop_staged(fs, staging);
      return DownloadOutcome::Mismatch{};
    }
    // Cuts off anything beyond the requested range. A shorter answer is accepted, and the next
    // round asks for the rest.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - offset, answer->data.size()));
    // Appending is right only because `offset` equals the staging file's length throughout the
    // loop.
    if (auto appended = fs.append_file(staging, std::span(answer->data).first(n)); !appended) {
      return DownloadOutcome::LocalFailure{staging, std::move(appended.error())};
    }
    bandwidth::pace(Direction::Download, n);
    offset += n;
    if (moved && offset < size) moved(offset);
  }

  // Reads the whole file back, which also covers bytes staged by an earlier attempt.
  const HashOutcome digest = hash_local_file(fs, staging);
  const auto* staged = digest.get_if<FileDigest>();
  // Without a digest nothing is known about the bytes, so the staged file is left in place.
  if (staged == nullptr) return DownloadOutcome::Mismatch{};
  if (staged->sha256 != job.sha256) {
    drop_staged(fs, staging);
    return DownloadOutcome::Mismatch{};
  }
  // Staged is reported only once the sync has succeeded; if it fails, the checked file stays for
  // the next attempt.
  if (auto flushed = fs.sync_file(staging); !flushed) {
    return DownloadOutcome::LocalFailure{staging, std::move(flushed.error())};
  }
  return DownloadOutcome::Staged{};
}

}  // namespace engine::transfer
