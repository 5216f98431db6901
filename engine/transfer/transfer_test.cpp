/*
 * Runs uploads and downloads against a fake client backed by a server model, with an in-memory
 * file system (a real disk in the last test) and virtual pacing. A test typically builds a world,
 * plans a job, schedules faults, runs the transfer, then compares its outcome with the recorded
 * requests and the bytes left on either side. The job is shared state: an upload writes its
 * session and commit progress into it, so passing the same job again exercises resuming. The usual
 * 40-byte content and 16-byte chunk limit give chunks at 0, 16 and 32, and the numbers in the
 * chunk faults count chunk requests from 1.
 */
#include "engine/transfer/transfer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/local_digest.h"
#include "platform/fs/std_fs.h"
#include "protocol/content_digest.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/manual_clock.h"
#include "testing/fs/mem_fs.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/virtual_pacing_clock.h"

namespace engine::transfer {
namespace {
namespace transfer_transfer_test {

using protocol::ApiError;
using protocol::ClientError;
using test_support::ApiOp;
using test_support::Fault;
using test_support::FaultPoint;
using test_support::FsOp;
using testing_support::IsOk;
using Code = protocol::ErrorCode;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

ClientError api(Code code) { return ClientError::api(test_support::api_error(code)); }

// Carries the server's offset inside the error, so the upload can move there at once. A plain
// `api(Code::OffsetMismatch)` has no offset and costs an extra offset query.
ClientError offset_mismatch(std::uint64_t current) {
  ApiError error = test_support::api_error(Code::OffsetMismatch);
  error.current_offset = current;
  return ClientError::api(std::move(error));
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// No byte occurs twice, so a chunk stored at the wrong place or sent from the wrong offset changes
// the text and its digest.
const std::string kContent = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes

// A server, its fake client, a local root and unlimited pacing on a virtual clock.
struct World {
  // Declaration order matters: the model is built on the clock, and the fake client on both, so
  // each must be constructed before the members that use it.
  test_support::ManualClock clock{1'000};
  test_support::ArchiveModel model{clock};
  std::shared_ptr<test_support::FakeSyncApi> api = test_support::FakeSyncApi::create(model, clock);
  test_support::MemFs fs;
  // The pacing is process-wide, so tests that need a limit set it after their World exists.
  test_support::PacingSandbox pacing;
  // Progress in the order the upload reported it, filled by `recorder()`.
  std::vector<UploadProgress> checkpoints;

  test_support::FakeHooks& hooks() { return api->hooks(); }

  // The callback keeps a pointer to this World, so it must not outlive it. It always succeeds;
  // tests of a failing store write their own checkpoint.
  UploadCheckpoint recorder() {
    return [this](const UploadProgress& progress) -> db::DbResult<void> {
      checkpoints.push_back(progress);
      return {};
    };
  }

  // A local file and the job that uploads it as a new file at the root.
  UploadJob local_file(const std::string& path, const std::string& content) {
    fs.add_file(split_path(path), content);
    // The two dereferences unwrap the result and then the optional; both hold a value because the
    // file was added just above.
    const platform::FsMeta meta = **fs.metadata(split_path(path));
    UploadJob job;
    job.target = protocol::CommitTarget::NewFile{protocol::NodeId(model.personal_root_id()),
                                                 std::string(split_path(path).components().back())};
    // The same key for each job, so the expected idempotency keys are this text plus "-c", "-m" or
    // "-d".
    job.key = "6f1c2a9e-0000-4000-8000-000000000001";
    job.local_path = path;
    job.sha256 = protocol::Sha256Hasher::digest_hex(content);
    job.size = content.size();
    // Taken from the stored file itself, so the job matches it until a test touches the file or
    // alters the job.
    job.stat = StatSnap{meta.file_id, meta.size, meta.mtime_ns};
    return job;
  }

  // A missing entry gives nullopt, which keeps "never committed" distinct from a committed empty
  // file, whose content is "".
  std::optional<std::string> server_content(const std::string& path) {
    auto entry = model.entry_at(http::Space::personal(), path);
    if (!entry) return std::nullopt;
    return text_of(model.content(http::Space::personal(), entry->id)->all());
  }

  // Lists attempts, not accepted chunks: a chunk refused at 16 and sent again gives 16 twice.
  std::vector<std::uint64_t> chunk_offsets() {
    std::vector<std::uint64_t> out;
    for (const auto& call : hooks().calls_of(ApiOp::UploadChunk)) out.push_back(*call.offset);
    return out;
  }

  std::vector<std::size_t> chunk_sizes() {
    std::vector<std::size_t> out;
    for (const auto& call : hooks().calls_of(ApiOp::UploadChunk)) out.push_back(call.bytes.size());
    return out;
  }
};

// --- Uploads ----------------------------------------------------------------------------------

TEST(Upload, ASessionChunkByChunkThenTheCommit) {
  World w;
  UploadJob job = w.local_file("a.txt", kContent);
  const UploadOutcome outcome = upload(*w.api, w.fs, 16, job, w.recorder());
  ASSERT_TRUE(outcome.is<UploadOutcome::Committed>()) << outcome.index();
  EXPECT_EQ(outcome.get_if<UploadOutcome::Committed>()->entry.name, "a.txt");
  EXPECT_EQ(w.server_content("/a.txt"), kContent);
  // Each chunk takes the smaller of the limit and what is left: 16, 16, then 40 - 32 = 8.
  EXPECT_THAT(w.chunk_offsets(), ElementsAre(0, 16, 32));
  EXPECT_THAT(w.chunk_sizes(), ElementsAre(16, 16, 8));
  ASSERT_EQ(w.hooks().calls_of(ApiOp::OpenUpload).size(), 1u);
  EXPECT_EQ(w.hooks().calls_of(ApiOp::OpenUpload)[0].idempotency_key, job.key + "-c");
  EXPECT_EQ(w.hooks().calls_of(ApiOp::CommitUpload)[0].idempotency_key, job.key + "-m");
  // A chunk is placed by its offset, so it carries no key; only the opening and the commit are
  // checked for one here.
  for (const auto& call : w.hooks().calls_of(ApiOp::UploadChunk)) {
    EXPECT_FALSE(call.idempotency_key.has_value());
  }
  ASSERT_TRUE(job.upload_id.has_value());
  EXPECT_TRUE(job.committing);
  // One record once the session is open and one once all the bytes are accepted. Both carry the
  // same session id, so a later pass could resume from either.
  EXPECT_THAT(w.checkpoints, ElementsAre(UploadProgress{job.upload_id, false},
                                         UploadProgress{job.upload_id, true}));
}

TEST(Upload, AnEmptyFileOpensAndCommitsWithoutChunks) {
  World w;
  UploadJob job = w.local_file("vuoto.txt", "");
  EXPECT_TRUE(upload(*w.api, w.fs, 16, job, w.recorder()).is<UploadOutcome::Committed>());
  EXPECT_EQ(w.hooks().count_of(ApiOp::UploadChunk), 0u);
  // Both records are still made although no bytes move, because the session is opened and
  // committed just the same.
  EXPECT_EQ(w.checkpoints.size(), 2u);
  EXPECT_EQ(w.server_content("/vuoto.txt"), "");
}

TEST(Upload, TheDirectRoute) {
  World w;
  UploadJob job = w.local_file("a.txt", kContent);
  job.direct = true;
  EXPECT_TRUE(upload(*w.api, w.fs, 16, job, w.recorder()).is<UploadOutcome::Committed>());
  ASSERT_EQ(w.hooks().calls_of(ApiOp::DirectUpload).size(), 1u);
  const auto call = w.hooks().calls_of(ApiOp::DirectUpload)[0];
  EXPECT_EQ(call.idempotency_key, job.key + "-d");
  EXPECT_EQ(call.direct->name, "a.txt");
  EXPECT_EQ(call.direct->sha256, job.sha256);
  EXPECT_EQ(w.hooks().count_of(ApiOp::OpenUpload), 0u);
  // The direct route has no session to resume, so there is no progress to record.
  EXPECT_TRUE(w.checkpoints.empty());
  EXPECT_EQ(w.server_content("/a.txt"), kContent);
}

TEST(Upload, DirectOnlyWhileUnlimitedAndUntilTheServerAsksForASession) {
  struct Case {
    std::string name;
    // Zero means unlimited, which the direct route requires.
    std::uint64_t upload_limit;
    std::optional<ClientError> direct_refusal;
    bool committed;
    std::size_t direct_calls;
    std::size_t open_calls;
  };
  const std::vector<Case> cases = {
      {"a limit sends it through a session", 100, {}, true, 0, 1},
      {"not_found", 0, api(Code::NotFound), true, 1, 1},
      {"payload_too_large", 0, api(Code::PayloadTooLarge), true, 1, 1},
      {"invalid_request", 0, api(Code::InvalidRequest), true, 1, 1},
      {"any other refusal fails the commit", 0, api(Code::Internal), false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // Set before the upload starts, since the limit in force decides whether the direct route is
    // tried at all.
    engine::bandwidth::set_limits(c.upload_limit, 0);
    if (c.direct_refusal) w.hooks().add_fault({ApiOp::DirectUpload, *c.direct_refusal});
    UploadJob job = w.local_file("a.txt", kContent);
    job.direct = true;
    const UploadOutcome outcome = upload(*w.api, w.fs, 16, job, w.recorder());
    EXPECT_EQ(outcome.is<UploadOutcome::Committed>(), c.committed);
    if (!c.committed) {
      // A final refusal of the direct request counts as a failed commit, not as a ServerFailure,
      // and carries the server's error unchanged.
      EXPECT_EQ(outcome, UploadOutcome(UploadOutcome::CommitFailure{*c.direct_refusal}));
    }
    EXPECT_EQ(w.hooks().count_of(ApiOp::DirectUpload), c.direct_calls);
    EXPECT_EQ(w.hooks().count_of(ApiOp::OpenUpload), c.open_calls);
    // The flag is cleared only when the server sends the file to the session route. It stays true
    // when a limit kept the direct request from being tried (0 calls) and when the refusal was
    // final; after not_found, with one call and a commit, it is false.
    EXPECT_EQ(job.direct, c.direct_calls == 0 || !c.committed);
  }
}

TEST(Upload, TheLocalFileMustStillBeTheOnePlanned) {
  struct Case {
    std::string name;
    bool direct;
    // Runs after the job has taken its snapshot, so whatever it alters makes the job and the file
    // disagree or makes the file unreadable.
    std::function<void(World&, UploadJob&)> change;
    UploadOutcome outcome;
  };
  // The "other digest" case leaves the file and its metadata alone and changes only the planned
  // digest, so it shows that the direct route hashes the bytes before sending them. The "touched"
  // cases do the opposite: same bytes, but an mtime of 42 is enough to restart.
  const std::vector<Case> cases = {
      {"direct, gone", true,
       [](World& w, UploadJob&) { ASSERT_THAT(w.fs.remove_file(split_path("a.txt")), IsOk()); },
       UploadOutcome::Restart{}},
      {"direct, other digest", true,
       [](World&, UploadJob& job) { job.sha256 = std::string(64, '0'); }, UploadOutcome::Restart{}},
      {"direct, touched", true,
       [](World& w, UploadJob&) { w.fs.set_mtime(split_path("a.txt"), 42); },
       UploadOutcome::Restart{}},
      {"session, touched", false,
       [](World& w, UploadJob&) { w.fs.set_mtime(split_path("a.txt"), 42); },
       UploadOutcome::Restart{}},
      {"session, metadata unreadable", false,
       [](World& w, UploadJob&) {
         // Metadata that cannot be read cannot confirm the snapshot, so this counts as a changed
         // file and restarts instead of reporting a local failure.
         w.fs.inject_fault(FsOp::Metadata, split_path("a.txt"), 0,
                           platform::FsError{"negato", platform::FsErrorKind::PermissionDenied});
       },
       UploadOutcome::Restart{}},
      {"session, read fails", false,
       [](World& w, UploadJob&) {
         // Here the metadata still matches and only the read fails, so the error itself comes back
         // with the path.
         w.fs.inject_fault(FsOp::ReadAt, split_path("a.txt"), 0,
                           platform::FsError{"disco", platform::FsErrorKind::Other});
       },
       UploadOutcome::LocalFailure{split_path("a.txt"),
                                   platform::FsError{"disco", platform::FsErrorKind::Other}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    UploadJob job = w.local_file("a.txt", kContent);
    job.direct = c.direct;
    c.change(w, job);
    EXPECT_EQ(upload(*w.api, w.fs, 16, job, w.recorder()), c.outcome);
    // Nothing carrying content and no commit may leave in these cases. Whether a session was
    // opened first is deliberately not asserted.
    EXPECT_EQ(w.hooks().count_of(ApiOp::DirectUpload), 0u);
    EXPECT_EQ(w.hooks().count_of(ApiOp::UploadChunk), 0u);
    EXPECT_EQ(w.hooks().count_of(ApiOp::CommitUpload), 0u);
  }
}

TEST(Upload, AFileTouchedBetweenChunksRestartsBeforeTheNextRead) {
  World w;
  UploadJob job = w.local_file("a.txt", kContent);
  // The change happens during the first read, after the file has passed the check for that chunk.
  w.fs.set_read_hook([&](const RelPath& path, std::uint64_t) { w.fs.set_mtime(path, 42); });
  EXPECT_EQ(upload(*w.api, w.fs, 16, job, w.recorder()), UploadOutcome(UploadOutcome::Restart{}));
  // The chunk already read still goes out; the check before the second one finds the new mtime and
  // stops the upload, so there is a single read and no commit.
  EXPECT_THAT(w.chunk_offsets(), ElementsAre(0));
  EXPECT_EQ(w.fs.calls(FsOp::ReadAt), 1u);
  EXPECT_EQ(w.hooks().count_of(ApiOp::CommitUpload), 0u);
}

TEST(Upload, AResumedSessionStartsAtTheServersOffset) {
  World w;
  UploadJob first = w.local_file("a.txt", kContent);
  // The first run ends after two chunks, its answer lost.
  w.hooks().add_fault(
      {ApiOp::UploadChunk, ClientError::protocol("risposta troncata"), 2, 1, FaultPoint::After});
  // The fault strikes after the server has taken the second chunk, so the server holds 32 bytes
  // while the client sees only a malformed answer, which ends the run without a retry.
  EXPECT_TRUE(upload(*w.api, w.fs, 16, first, w.recorder()).is<UploadOutcome::ServerFailure>());
  ASSERT_TRUE(first.upload_id.has_value());

  // The copy plays the part of a later pass that starts from saved progress: it has the session id
  // but not the offset.
  UploadJob resumed = first;
  EXPECT_TRUE(upload(*w.api, w.fs, 16, resumed, w.recorder()).is<UploadOutcome::Committed>());
  EXPECT_EQ(w.hooks().count_of(ApiOp::OpenUpload), 1u);
  EXPECT_EQ(w.hooks().count_of(ApiOp::UploadOffset), 1u);
  // Counts both runs: 0 and 16 from the first, then 32 from the second. The second run starts
  // there because it asked the server; trusting the last confirmed chunk would have sent 16 again.
  EXPECT_THAT(w.chunk_offsets(), ElementsAre(0, 16, 32));
  EXPECT_EQ(w.server_content("/a.txt"), kContent);
}

TEST(Upload, AJobThatReachedTheCommitOnlyCommits) {
  World w;
  UploadJob job = w.local_file("a.txt", kContent);
  w.hooks().add_fault({ApiOp::CommitUpload, api(Code::Internal)});
  EXPECT_EQ(upload(*w.api, w.fs, 16, job, w.recorder()),
            UploadOutcome(UploadOutcome::CommitFailure{api(Code::Internal)}));
  // Set before the commit is sent, so it survives the commit's failure and decides what the next
  // call does.
  EXPECT_TRUE(job.committing);

  EXPECT_TRUE(upload(*w.api, w.fs, 16, job, w.recorder()).is<UploadOutcome::Committed>());
  const auto commits = w.hooks().calls_of(ApiOp::CommitUpload);
  ASSERT_EQ(commits.size(), 2u);
  // The retry repeats the first commit's key, which lets a server recognise the two requests as
  // one operation.
  EXPECT_EQ(commits[1].idempotency_key, job.key + "-m");
  // All three chunks belong to the first run; the second neither sends content nor asks for the
  // offset.
  EXPECT_EQ(w.hooks().count_of(ApiOp::UploadChunk), 3u);
  EXPECT_EQ(w.hooks().count_of(ApiOp::UploadOffset), 0u);

  // A job marked committing without a session cannot be committed.
  UploadJob lost = w.local_file("b.txt", kContent);
  // Breaks the rule that `committing` comes only with a session id. There is nothing to commit, so
  // the upload must be planned afresh.
  lost.committing = true;
  EXPECT_EQ(upload(*w.api, w.fs, 16, lost, w.recorder()), UploadOutcome(UploadOutcome::Restart{}));
  // Still the two commits of the first job: the lost one sent none.
  EXPECT_EQ(w.hooks().count_of(ApiOp::CommitUpload), 2u);
}

TEST(Upload, ChunkAnswersAndFailures) {
  struct Case {
    std::string name;
    // Each fault names the first chunk request it hits and for how many requests it lasts, so {…,
    // 3, 1} spoils the third attempt only, retries included in the count.
    std::vector<Fault> faults;
    std::string outcome;  // "committed", "restart" or the ServerFailure error's text
    // Where each chunk attempt started. In the backwards case the third attempt is told 0, so the
    // upload sends from 0 and then jumps to 32, not 16: it follows the server's answer instead of
    // adding up its own chunk sizes.
    std::vector<std::uint64_t> offsets;
    // Transient chunk failures lead to an offset query, because the client cannot tell whether the
    // chunk arrived. A mismatch that names its offset needs none.
    std::size_t offset_queries = 0;
    // After an offset query finds the session gone, a cursor request tells a lost session in a
    // living space (restart) from a space that is gone (that error is returned).
    std::size_t probes = 0;
  };
  // Transient when it answers a chunk, but final when it answers the offset query, as the last
  // case shows.
  const ClientError internal = api(Code::Internal);
  // Up to three transient failures are forgiven per run, and progress does not reset the count. In
  // "the fourth" case attempts 1, 3 and 5 fail and are resynced, 2 and 4 succeed, and attempt 6
  // fails for good with its own error. Mismatches are not counted there, but have their own stop:
  // with the server repeating 16, attempts 2, 3 and 4 gain nothing and the upload ends with a
  // protocol error.
  const std::vector<Case> cases = {
      {"offset_mismatch follows the server, not counted",
       {{ApiOp::UploadChunk, offset_mismatch(16), 2, 1}},
       "committed",
       {0, 16, 16, 32}},
      {"offset_mismatch backwards, then progress",
       {{ApiOp::UploadChunk, offset_mismatch(0), 3, 1}},
       "committed",
       {0, 16, 32, 0, 32}},
      {"offset_mismatch without offset asks the server",
       {{ApiOp::UploadChunk, api(Code::OffsetMismatch), 2, 1}},
       "committed",
       {0, 16, 16, 32},
       1},
      {"three transient failures are resynced",
       {{ApiOp::UploadChunk, internal, 1, 1},
        {ApiOp::UploadChunk, ClientError::network("rete"), 3, 1},
        {ApiOp::UploadChunk, api(Code::RateLimited), 5, 1}},
       "committed",
       {0, 0, 16, 16, 32, 32},
       3},
      {"the fourth, even after progress, is final",
       {{ApiOp::UploadChunk, internal, 1, 1},
        {ApiOp::UploadChunk, api(Code::Maintenance), 3, 1},
        {ApiOp::UploadChunk, ClientError::keychain("portachiavi"), 5, 1},
        {ApiOp::UploadChunk, api(Code::FileNotAvailable), 6, 1}},
       api(Code::FileNotAvailable).text(),
       {0, 0, 16, 16, 32, 32},
       3},
      {"upload_not_found restarts without a probe",
       {{ApiOp::UploadChunk, api(Code::UploadNotFound), 2, 1}},
       "restart",
       {0, 16}},
      {"another refusal fails",
       {{ApiOp::UploadChunk, api(Code::Forbidden), 1, 1}},
       api(Code::Forbidden).text(),
       {0}},
      {"a malformed answer fails",
       {{ApiOp::UploadChunk, ClientError::protocol("json"), 1, 1}},
       ClientError::protocol("json").text(),
       {0}},
      {"a server that never moves on",
       {{ApiOp::UploadChunk, offset_mismatch(16), 2, 100}},
       ClientError::protocol("il server non fa avanzare il caricamento").text(),
       {0, 16, 16, 16}},
      {"the lost session while the space answers",
       {{ApiOp::UploadChunk, internal, 2, 1}, {ApiOp::UploadOffset, api(Code::UploadNotFound)}},
       "restart",
       {0, 16},
       1,
       1},
      {"the lost session of a space that is gone",
       {{ApiOp::UploadChunk, internal, 2, 1},
        {ApiOp::UploadOffset, api(Code::UploadNotFound)},
        {ApiOp::LatestCursor, api(Code::WorkspaceAccessRevoked)}},
       api(Code::WorkspaceAccessRevoked).text(),
       {0, 16},
       1,
       1},
      {"another offset failure",
       {{ApiOp::UploadChunk, internal, 2, 1}, {ApiOp::UploadOffset, internal}},
       internal.text(),
       {0, 16},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    for (const Fault& fault : c.faults) w.hooks().add_fault(fault);
    UploadJob job = w.local_file("a.txt", kContent);
    const UploadOutcome outcome = upload(*w.api, w.fs, 16, job, w.recorder());
    if (c.outcome == "committed") {
      EXPECT_TRUE(outcome.is<UploadOutcome::Committed>()) << outcome.index();
      // The content is compared too, since a wrong resync could commit with bytes skipped or
      // repeated.
      EXPECT_EQ(w.server_content("/a.txt"), kContent);
    } else if (c.outcome == "restart") {
      EXPECT_EQ(outcome, UploadOutcome(UploadOutcome::Restart{}));
    } else {
      const auto* failure = outcome.get_if<UploadOutcome::ServerFailure>();
      ASSERT_NE(failure, nullptr) << outcome.index();
      EXPECT_EQ(failure->error.text(), c.outcome);
    }
    EXPECT_THAT(w.chunk_offsets(), ElementsAreArray(c.offsets));
    EXPECT_EQ(w.hooks().count_of(ApiOp::UploadOffset), c.offset_queries);
    EXPECT_EQ(w.hooks().count_of(ApiOp::LatestCursor), c.probes);
  }
}

TEST(Upload, OpeningAndCheckpointFailures) {
  {
    World w;
    w.hooks().add_fault({ApiOp::OpenUpload, api(Code::QuotaExceeded)});
    UploadJob job = w.local_file("a.txt", kContent);
    EXPECT_EQ(upload(*w.api, w.fs, 16, job, w.recorder()),
              UploadOutcome(UploadOutcome::ServerFailure{api(Code::QuotaExceeded)}));
    // No session was opened, so the job must not claim one.
    EXPECT_FALSE(job.upload_id.has_value());
  }
  // The first checkpoint follows the opening and the second follows the last chunk, so these two
  // values cover both places where the store can fail.
  for (const std::size_t failing : {1u, 2u}) {
    World w;
    UploadJob job = w.local_file("a.txt", kContent);
    std::size_t seen = 0;
    const db::DbError broken = db::DbError::text("disco pieno");
    const UploadCheckpoint checkpoint = [&](const UploadProgress&) -> db::DbResult<void> {
      if (++seen == failing) return std::unexpected(broken);
      return {};
    };
    EXPECT_EQ(upload(*w.api, w.fs, 16, job, checkpoint),
              UploadOutcome(UploadOutcome::Stop{broken}));
    // The upload stops before the step that the failed record should protect: no chunk leaves if
    // the session was not recorded, and after three chunks there is no commit if the commit stage
    // was not.
    EXPECT_EQ(w.hooks().count_of(ApiOp::UploadChunk), failing == 1 ? 0u : 3u);
    EXPECT_EQ(w.hooks().count_of(ApiOp::CommitUpload), 0u);
  }
}

TEST(Upload, TheNameTheServerFilesItUnder) {
  UploadJob job;
  job.local_path = "docs/2024/relazione.pdf";
  job.target = protocol::CommitTarget::NewFile{protocol::NodeId("7"), "Relazione finale.pdf"};
  EXPECT_EQ(upload_name(job), "Relazione finale.pdf");
  // An overwrite target has no name of its own, so the last component of the local path is used; a
  // path without "/" is used whole, and an empty one gives an empty name.
  job.target = protocol::CommitTarget::Overwrite{protocol::NodeId("9"), protocol::Revision("r3")};
  EXPECT_EQ(upload_name(job), "relazione.pdf");
  job.local_path = "solo.txt";
  EXPECT_EQ(upload_name(job), "solo.txt");
  job.local_path = "";
  EXPECT_EQ(upload_name(job), "");
}

TEST(Upload, ChunksFollowTheLimitInForce) {
  World w;
  engine::bandwidth::set_limits(1, 0);  // 64 KiB chunks
  // 150,000 = 65,536 + 65,536 + 18,928, so the limit produces two full chunks and a rest. The 4
  // MiB maximum passed below would have allowed a single chunk.
  const std::string big(150'000, 'x');
  UploadJob job = w.local_file("grande.bin", big);
  EXPECT_TRUE(upload(*w.api, w.fs, 4'194'304, job, w.recorder()).is<UploadOutcome::Committed>());
  EXPECT_THAT(w.chunk_sizes(), ElementsAre(65'536, 65'536, 18'928));
  // Each chunk was paced after it went: 64 s each, capped at 60 s; the last 18928 / 1024 s.
  EXPECT_THAT(w.pacing.clock().sleeps(),
              ElementsAre(60'000'000'000u, 60'000'000'000u, 60'000'000'000u));
}

// --- Downloads --------------------------------------------------------------------------------

const RelPath kStaging = split_path(".~sync-staging/dl-6e31-7231");

// Adds a file on the server and the job that fetches it at its current revision into an empty
// staging folder.
struct DownloadWorld : World {
  DownloadJob job;

  explicit DownloadWorld(const std::string& content = kContent) {
    auto entry = model.put_file(http::Space::personal(), protocol::NodeId(model.personal_root_id()),
                                "remoto.txt", test_support::Content::text(content));
    // An ASSERT cannot be used in a constructor, because it returns from the function it stands
    // in.
    EXPECT_TRUE(entry.has_value());
    job.node = entry->id;
    job.remote.node_id = entry->id;
    job.remote.revision = entry->revision;
    job.remote.size = content.size();
    job.remote.sha256 = protocol::Sha256Hasher::digest_hex(content);
    // Kept apart from the digest in the remote row, so a test can change what the job expects
    // without touching the row.
    job.sha256 = job.remote.sha256->text();
    job.staging = kStaging;
    job.target = split_path("remoto.txt");
    EXPECT_THAT(fs.create_dir(split_path(".~sync-staging")), IsOk());
  }

  // Nullopt means that there is no staged file or that its metadata cannot be read. It goes
  // through the same file system as the transfer, so a fault still set on the staging path affects
  // it too.
  std::optional<std::string> staged() {
    auto meta = fs.metadata(kStaging);
    if (!meta || !*meta) return std::nullopt;
    return text_of(*fs.read_at(kStaging, 0, (*meta)->size));
  }

  // The second number is where the requested range ends, not its length: {20, 36} asks for 16
  // bytes from offset 20.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& call : hooks().calls_of(ApiOp::DownloadContent)) {
      out.emplace_back(call.download->offset, call.download->size);
    }
    return out;
  }
};

TEST(Download, StagesChunkByChunkAndFlushes) {
  DownloadWorld w;
  EXPECT_EQ(download(*w.api, w.fs, 16, w.job), DownloadOutcome(DownloadOutcome::Staged{}));
  EXPECT_EQ(w.staged(), kContent);
  EXPECT_THAT(w.ranges(), ElementsAre(std::pair<std::uint64_t, std::uint64_t>{0, 16},
                                      std::pair<std::uint64_t, std::uint64_t>{16, 32},
                                      std::pair<std::uint64_t, std::uint64_t>{32, 40}));
  // One flush for the whole file, not one per chunk.
  EXPECT_EQ(w.fs.calls(FsOp::SyncFile), 1u);
  for (const auto& call : w.hooks().calls_of(ApiOp::DownloadContent)) {
    // Each range names the planned revision, so chunks of two versions cannot be mixed in one
    // staged file.
    EXPECT_EQ(call.download->revision, w.job.remote.revision);
  }
}

TEST(Download, WhereTheStagedFileStarts) {
  struct Case {
    std::string name;
    std::optional<std::string> staged_before;
    std::string expected_sha;  // empty: the content's
    DownloadOutcome outcome;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::optional<std::string> staged_after;
  };
  const std::string digest_of_content = protocol::Sha256Hasher::digest_hex(kContent);
  // The staged length alone decides the start: 20 bytes resume at 20, while 44 bytes exceed the 40
  // expected and start again from 0. A full 40 bytes need no request but are still hashed, so 40
  // question marks give Mismatch and are removed. With a different expected digest the first
  // answer already shows the conflict, and the download ends after one range.
  const std::vector<Case> cases = {
      {"a part resumes from its length",
       kContent.substr(0, 20),
       {},
       DownloadOutcome::Staged{},
       {{20, 36}, {36, 40}},
       kContent},
      {"complete: no request", kContent, {}, DownloadOutcome::Staged{}, {}, kContent},
      {"complete but other bytes: removed",
       std::string(40, '?'),
       {},
       DownloadOutcome::Mismatch{},
       {},
       std::nullopt},
      {"longer than the content: started again",
       kContent + "coda",
       {},
       DownloadOutcome::Staged{},
       {{0, 16}, {16, 32}, {32, 40}},
       kContent},
      {"the server's digest differs: removed",
       std::nullopt,
       std::string(64, 'f'),
       DownloadOutcome::Mismatch{},
       {{0, 16}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadWorld w;
    if (c.staged_before) w.fs.add_file(kStaging, *c.staged_before);
    if (!c.expected_sha.empty()) w.job.sha256 = c.expected_sha;
    EXPECT_EQ(download(*w.api, w.fs, 16, w.job), c.outcome);
    EXPECT_THAT(w.ranges(), ElementsAreArray(c.ranges));
    EXPECT_EQ(w.staged(), c.staged_after);
  }
}

TEST(Download, AnEmptyFileNeedsNoRequest) {
  DownloadWorld w("");
  EXPECT_EQ(download(*w.api, w.fs, 16, w.job), DownloadOutcome(DownloadOutcome::Staged{}));
  EXPECT_EQ(w.hooks().count_of(ApiOp::DownloadContent), 0u);
  // The staged file must exist even when empty, otherwise there would be nothing to put in place;
  // nullopt would fail here.
  EXPECT_EQ(w.staged(), "");
}

TEST(Download, ServerFailuresKeepOrDropTheStagedBytes) {
  struct Case {
    ClientError error;
    bool kept;
  };
  std::vector<Case> cases;
  // These refusals say nothing against the bytes already staged, so the bytes are kept for the
  // next attempt.
  for (const Code code :
       {Code::FileNotAvailable, Code::FileTemporarilyUnavailable, Code::RateLimited,
        Code::Maintenance, Code::Internal, Code::NotEnabled, Code::TwoFactorSetupRequired,
        Code::EmailNotVerified, Code::FeatureDisabled}) {
    cases.push_back({api(code), true});
  }
  cases.push_back({ClientError::network("rete"), true});
  cases.push_back({ClientError::keychain("portachiavi"), true});
  // After these the staged bytes are dropped and the next attempt starts from 0. An unknown code
  // belongs here, not with the transient ones.
  for (const Code code : {Code::Conflict, Code::NotFound, Code::Forbidden, Code::Unknown}) {
    cases.push_back({api(code), false});
  }
  cases.push_back({ClientError::protocol("json"), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    DownloadWorld w;
    // Hits the second range once, so 16 bytes are already staged and the following attempt runs
    // undisturbed.
    w.hooks().add_fault({ApiOp::DownloadContent, c.error, 2, 1});
    EXPECT_EQ(download(*w.api, w.fs, 16, w.job),
              DownloadOutcome(DownloadOutcome::ServerFailure{c.error}));
    EXPECT_EQ(w.staged(), c.kept ? std::optional(kContent.substr(0, 16)) : std::nullopt);
    // The next attempt resumes from what stayed.
    EXPECT_EQ(download(*w.api, w.fs, 16, w.job), DownloadOutcome(DownloadOutcome::Staged{}));
    // Ranges 0 and 1 belong to the failed attempt, so index 2 is the first request of the next
    // one: offset 16 if the bytes were kept, 0 if not.
    EXPECT_EQ(w.ranges()[2].first, c.kept ? 16u : 0u);
    EXPECT_EQ(w.staged(), kContent);
  }
}

TEST(Download, ARevisionChangedOnTheServerDropsTheStagedBytes) {
  DownloadWorld w;
  ASSERT_TRUE(w.model
                  .replace_content(http::Space::personal(), w.job.node,
                                   test_support::Content::text("nuovo contenuto"))
                  .has_value());
  const DownloadOutcome outcome = download(*w.api, w.fs, 16, w.job);
  const auto* failure = outcome.get_if<DownloadOutcome::ServerFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->error.kind(), ClientError::Kind::Api);
  // No fault is set: the conflict is the model's own answer to a request for the replaced
  // revision.
  EXPECT_EQ(failure->error.api_error().code, Code::Conflict);
  EXPECT_EQ(w.staged(), std::nullopt);
}

TEST(Download, LocalFailuresLeaveTheStagedFile) {
  const platform::FsError disk{"disco", platform::FsErrorKind::NoSpace};
  // One operation for each stage of a download: finding the staged length, creating the file,
  // adding a chunk and the final flush.
  for (const FsOp op : {FsOp::Metadata, FsOp::CreateNewFile, FsOp::AppendFile, FsOp::SyncFile}) {
    SCOPED_TRACE(static_cast<int>(op));
    DownloadWorld w;
    // The second append fails, after the first chunk went in.
    w.fs.inject_fault(op, kStaging, op == FsOp::AppendFile ? 2 : 1, disk);
    EXPECT_EQ(download(*w.api, w.fs, 16, w.job),
              DownloadOutcome(DownloadOutcome::LocalFailure{kStaging, disk}));
    if (op == FsOp::AppendFile) {
      EXPECT_EQ(w.staged(), kContent.substr(0, 16));
    } else if (op == FsOp::SyncFile) {
      // All 40 bytes are in place, but without a successful flush the outcome must be a local
      // failure, not Staged.
      EXPECT_EQ(w.staged(), kContent);
    }
  }
}

TEST(Download, AStagedFileThatCannotBeHashedIsKept) {
  DownloadWorld w;
  w.fs.add_file(kStaging, kContent);
  w.fs.inject_fault(FsOp::ReadAt, kStaging, 0,
                    platform::FsError{"disco", platform::FsErrorKind::Other});
  // A complete file that cannot be hashed is reported like wrong content, yet it is not removed:
  // its bytes were never shown to be wrong, unlike those of the question-mark case.
  EXPECT_EQ(download(*w.api, w.fs, 16, w.job), DownloadOutcome(DownloadOutcome::Mismatch{}));
  // Needed before `staged()`, which reads the same path.
  w.fs.clear_faults();
  EXPECT_EQ(w.staged(), kContent);
}

TEST(Download, OnARealDiskTheStagedFileIsDurable) {
  test_support::ScratchDir scratch;
  auto fs = platform::StdFs::new_(scratch.path().string());
  ASSERT_TRUE(fs.has_value());
  // Supplies only the server, the client and the job; its in-memory file system takes no part in
  // the transfer.
  DownloadWorld w;
  ASSERT_THAT(fs->create_dir(split_path(".~sync-staging")), IsOk());
  EXPECT_EQ(download(*w.api, *fs, 16, w.job), DownloadOutcome(DownloadOutcome::Staged{}));
  // Hashes the file again through the real file system, so the check does not rest on the
  // download's own verdict.
  const HashOutcome staged = hash_local_file(*fs, kStaging);
  ASSERT_NE(staged.get_if<FileDigest>(), nullptr);
  EXPECT_EQ(staged.get_if<FileDigest>()->sha256, w.job.sha256);
}

}  // namespace transfer_transfer_test
}  // namespace
}  // namespace engine::transfer
