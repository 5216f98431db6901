// Crashes in the middle of an upload, simulated in process so that the server lives on: from the
// chosen moment every write of the store fails and no call reaches the server, then the engine
// is dropped and opened again on the same files, and the queued operation is resumed as the
// queued-operation stage does, from the row as it was stored.

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/db/base_table.h"
#include "engine/db/queue_table.h"
#include "engine/engine.h"
#include "engine/actions/upload.h"
#include "platform/encoding/sha256.h"
#include "testing/harness/engine_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/mock_sync_api.h"
#include "testing/fs/sqlite_fault.h"

namespace engine {
namespace {
namespace actions_upload_crash_test {

using plan::PlanAction;
using protocol::ClientError;
using protocol::NodeId;
using test_support::ApiOp;
using test_support::EngineFixture;
using test_support::FakeSyncApi;
using test_support::SqliteFaultVfs;
using test_support::value_or_fail;
using testing_support::IsOk;
using Peer = EngineTestPeer;

const NodeId kRoot("0");
const http::Space kPersonal = http::Space::personal();

enum class CrashPoint : std::uint8_t { SessionOpened, BytesAccepted, Committed };

const char* name_of(CrashPoint point) {
  switch (point) {
    case CrashPoint::SessionOpened:
      return "after the session was opened";
    case CrashPoint::BytesAccepted:
      return "after every byte was accepted";
    case CrashPoint::Committed:
      return "after the commit";
  }
  return "";
}

// Stands between the engine and the fake. Once the server has given the answer of the chosen
// moment, the process counts as dead: every later write of the store fails (sticky) and every
// call fails before it reaches the fake. `revive` is the next start.
class CrashingServer {
 public:
  explicit CrashingServer(SqliteFaultVfs& vfs) : vfs_(vfs) {}

  void arm(CrashPoint point, std::uint64_t size) {
    point_ = point;
    size_ = size;
  }
  void revive() {
    point_.reset();
    dead_ = false;
    vfs_.disarm();
  }

  http::SyncApiHandle wrap(std::shared_ptr<FakeSyncApi> fake) {
    using testing::_;
    auto api = std::make_shared<testing::NiceMock<test_support::MockSyncApi>>();
    ON_CALL(*api, open_upload(_, _)).WillByDefault([this, fake](const auto& request, const auto& key) {
      return pass(fake->open_upload(request, key), CrashPoint::SessionOpened);
    });
    ON_CALL(*api, upload_offset(_)).WillByDefault([this, fake](const auto& id) {
      return pass(fake->upload_offset(id), std::nullopt);
    });
    ON_CALL(*api, upload_chunk(_, _, _))
        .WillByDefault([this, fake](const auto& id, std::uint64_t offset, auto bytes) {
          auto answer = fake->upload_chunk(id, offset, bytes);
          const bool last = answer && *answer == size_;
          return pass(std::move(answer),
                      last ? std::optional(CrashPoint::BytesAccepted) : std::nullopt);
        });
    ON_CALL(*api, commit_upload(_, _)).WillByDefault([this, fake](const auto& request, const auto& key) {
      return pass(fake->commit_upload(request, key), CrashPoint::Committed);
    });
    ON_CALL(*api, latest_cursor()).WillByDefault([this, fake] {
      return pass(fake->latest_cursor(), std::nullopt);
    });
    return api;
  }

 private:
  // The fake's answer, unless the process is dead already; the crash comes after an answer of
  // the armed moment.
  template <typename T>
  http::ApiResult<T> pass(http::ApiResult<T> answer, std::optional<CrashPoint> moment) {
    if (dead_) return std::unexpected(ClientError::network("the process is gone"));
    if (answer && moment && moment == point_) {
      dead_ = true;
      vfs_.fail_at(SqliteFaultVfs::Op::Write, 1, SQLITE_IOERR_WRITE, SqliteFaultVfs::Files::Any,
                   /*sticky=*/true);
    }
    return answer;
  }

  SqliteFaultVfs& vfs_;
  std::optional<CrashPoint> point_;
  std::uint64_t size_ = 0;
  bool dead_ = false;
};

// The idempotency keys the fake received for `op`.
std::set<std::string> keys_of(FakeSyncApi& api, ApiOp op) {
  std::set<std::string> keys;
  for (const auto& call : api.hooks().calls_of(op)) keys.insert(call.idempotency_key.value_or(""));
  return keys;
}

TEST(UploadCrash, EachCrashPointResumedAfterReopeningGivesOneFile) {
  const std::string content = "0123456789";  // three chunks of at most four bytes
  for (const CrashPoint point :
       {CrashPoint::SessionOpened, CrashPoint::BytesAccepted, CrashPoint::Committed}) {
    SCOPED_TRACE(name_of(point));
    SqliteFaultVfs vfs;  // before the store is opened, so that its connection goes through it
    CrashingServer server(vfs);
    EngineFixture::Options options;
    options.config.max_chunk_size = 4;
    options.wrap_api = [&](std::shared_ptr<FakeSyncApi> fake) { return server.wrap(fake); };
    EngineFixture f(options);
    f.open_or_fail();
    const RelPath path{"a.txt"};
    ASSERT_THAT(f.fs().create_new_file(path), IsOk());
    ASSERT_THAT(f.fs().append_file(path, std::vector<std::uint8_t>(content.begin(), content.end())),
                IsOk());
    const platform::FsMeta meta = **f.fs().metadata(path);
    const PlanAction::Upload action{path, std::nullopt, platform::sha256_hex(content), meta};

    server.arm(point, content.size());
    PassContext pass;
    EXPECT_TRUE(Peer::execute_action(f.engine(), action, kRoot, pass).is<ItemOutcome::Stop>());
    f.drop();
    server.revive();
    f.open_or_fail();

    const std::vector<db::OpRow> ops = value_or_fail(db::load_ops(f.db()));
    ASSERT_EQ(ops.size(), 1u);
    std::optional<UploadJob> job = upload_job_from_op(ops[0]);
    ASSERT_TRUE(job.has_value());
    // What the row kept: the checkpoint of the crash's own moment never landed.
    EXPECT_EQ(job->upload_id.has_value(), point != CrashPoint::SessionOpened);
    EXPECT_EQ(job->committing, point == CrashPoint::Committed);
    EXPECT_TRUE(value_or_fail(db::load_base(f.db())).empty());

    PassContext resumed;
    EXPECT_EQ(resume_queued_upload(f.engine(), *job, resumed, kRoot),
              ItemOutcome(ItemOutcome::Done{}));

    std::vector<protocol::Entry> files;
    for (const protocol::Entry& entry : f.model().entries(kPersonal)) {
      if (entry.kind == protocol::NodeKind::File) files.push_back(entry);
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "/a.txt");
    EXPECT_EQ(f.model().content(kPersonal, files[0].id)->size(), content.size());
    EXPECT_EQ(files[0].sha256, action.hash);
    EXPECT_EQ(f.model().open_uploads(), 0u);

    EXPECT_EQ(keys_of(f.api(), ApiOp::OpenUpload), std::set{ops[0].key + "-c"});
    EXPECT_EQ(keys_of(f.api(), ApiOp::CommitUpload), std::set{ops[0].key + "-m"});
    EXPECT_EQ(f.api().hooks().count_of(ApiOp::CommitUpload),
              point == CrashPoint::Committed ? 2u : 1u);

    EXPECT_TRUE(value_or_fail(db::load_ops(f.db())).empty());
    const auto base = value_or_fail(db::load_base(f.db()));
    ASSERT_EQ(base.size(), 1u);
    const db::BaseRow& row = base.begin()->second;
    EXPECT_EQ(row.node_id, files[0].id);
    EXPECT_EQ(row.revision, files[0].revision);
    EXPECT_EQ(row.sha256, action.hash);
    EXPECT_EQ(row.file_id, meta.file_id);
    EXPECT_EQ(row.mtime_ns, meta.mtime_ns);
    EXPECT_EQ(resumed.base_rows.at(files[0].id), row);
  }
}

}  // namespace actions_upload_crash_test
}  // namespace
}  // namespace engine
