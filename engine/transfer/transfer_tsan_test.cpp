/*
 * Runs uploads and downloads on real threads against one fake server and one on-disk root, then
 * checks what the server and the archive model recorded. Jobs are built on the test thread before
 * a worker starts, and outcomes are read after the workers are joined. A pacing sandbox stands in
 * for real waiting; in the second test its sleep hook is also where the two threads hand over.
 */
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/transfer/bandwidth.h"
#include "engine/transfer/transfer.h"
#include "platform/fs/std_fs.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/manual_clock.h"
#include "testing/fs/sqlite_fault.h"
#include "testing/transfer_jobs.h"
#include "testing/virtual_pacing_clock.h"

namespace engine::transfer {
namespace {
namespace transfer_transfer_tsan_test {

using test_support::ApiOp;
using testing_support::IsOk;

// The pattern repeats every 26 bytes, as 7 and 26 share no factor: index 0 starts "ahov". Indexes
// that differ modulo 26 differ at every byte, so bytes mixed up between two jobs would not match.
std::string content_of(std::size_t index, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + index) % 26);
  return out;
}

// Members are destroyed in reverse order, so the file system goes before the scratch directory it
// works in, and the model before the clock it was built on.
struct SharedWorld {
  test_support::ManualClock clock{1'000};
  test_support::ArchiveModel model{clock};
  std::shared_ptr<test_support::FakeSyncApi> api = test_support::FakeSyncApi::create(model, clock);
  test_support::ScratchDir scratch;
  std::unique_ptr<platform::StdFs> fs;

  SharedWorld() {
    auto opened = platform::StdFs::new_(scratch.path().string());
    EXPECT_TRUE(opened.has_value());
    fs = std::make_unique<platform::StdFs>(std::move(*opened));
    EXPECT_THAT(fs->create_dir(split_path(".~sync-staging")), IsOk());
  }

  UploadJob upload_job(const std::string& name, const std::string& content) {
    return test_support::top_level_upload(*fs, model, name, content);
  }

  DownloadJob download_job(const std::string& name, const std::string& content) {
    return test_support::top_level_download(model, name, content);
  }
};

TEST(TransfersTogether, EightThreadsUploadAndDownloadThroughOneClientAndOneRoot) {
  test_support::PacingSandbox pacing(1, 1);  // every chunk paced, the clock never sleeping
  pacing.clock().set_advance_on_sleep(true);
  SharedWorld w;
  constexpr std::size_t kEach = 4;
  constexpr std::size_t kSize = 300'000;
  std::vector<UploadJob> uploads;
  std::vector<DownloadJob> downloads;
  for (std::size_t i = 0; i < kEach; ++i) {
    uploads.push_back(w.upload_job("su-" + std::to_string(i), content_of(i, kSize)));
    downloads.push_back(w.download_job("giu-" + std::to_string(i), content_of(i + 10, kSize)));
  }
  // Sized up front so that no thread makes a vector grow: each writes its own element, which needs
  // no lock.
  std::vector<UploadOutcome> upload_outcomes(kEach);
  std::vector<DownloadOutcome> download_outcomes(kEach);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      upload_outcomes[i] = upload(*w.api, *w.fs, 4'194'304, uploads[i], no_checkpoint());
    });
    threads.emplace_back(
        [&, i] { download_outcomes[i] = download(*w.api, *w.fs, 4'194'304, downloads[i]); });
  }
  for (std::thread& thread : threads) thread.join();

  for (std::size_t i = 0; i < kEach; ++i) {
    EXPECT_TRUE(upload_outcomes[i].is<UploadOutcome::Committed>()) << i;
    auto entry = w.model.entry_at(http::Space::personal(), "/su-" + std::to_string(i));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->sha256, uploads[i].sha256);
    EXPECT_EQ(download_outcomes[i], DownloadOutcome(DownloadOutcome::Staged{})) << i;
  }
  // 65536-byte chunks: five per transfer, each paced once.
  EXPECT_EQ(w.api->hooks().count_of(ApiOp::UploadChunk), kEach * 5);
  EXPECT_EQ(w.api->hooks().count_of(ApiOp::DownloadContent), kEach * 5);
  EXPECT_EQ(pacing.clock().sleeps().size(), 2 * kEach * 5);
  EXPECT_EQ(w.model.check_invariants(), std::nullopt);
}

TEST(TransfersTogether, ALimitSetWhileATransferPacesIsSeenAtItsNextChunk) {
  test_support::PacingSandbox pacing(1, 0);
  SharedWorld w;
  std::mutex step_mutex;  // guards both flags
  std::condition_variable step;
  bool slept = false;
  bool changed = false;
  // Holds the worker inside its first sleep until the limit has changed; later sleeps find slept
  // set and return at once. The wait releases the mutex, which lets the test thread see the flag
  // and go on.
  pacing.clock().set_sleep_hook([&](std::uint64_t) {
    std::unique_lock lock(step_mutex);
    if (slept) return;
    slept = true;
    step.notify_all();
    step.wait(lock, [&] { return changed; });
  });
  UploadJob job = w.upload_job("grande.bin", content_of(0, 200'000));
  UploadOutcome outcome;
  std::thread worker([&] { outcome = upload(*w.api, *w.fs, 4'194'304, job, no_checkpoint()); });
  {
    std::unique_lock lock(step_mutex);
    step.wait(lock, [&] { return slept; });
  }
  // Comes before changed is raised, while the worker is still held in the hook, so the chunk after
  // that sleep is sized under the new limit.
  bandwidth::set_limits(33, 0);
  {
    std::lock_guard lock(step_mutex);
    changed = true;
  }
  step.notify_all();
  worker.join();

  EXPECT_TRUE(outcome.is<UploadOutcome::Committed>());
  std::vector<std::size_t> sizes;
  for (const auto& call : w.api->hooks().calls_of(ApiOp::UploadChunk)) {
    sizes.push_back(call.bytes.size());
  }
  // The first chunk was cut under limit 1. The second is 33 x 2,048 = 67,584 bytes and the third
  // is the rest: 200,000 - 65,536 - 67,584 = 66,880.
  EXPECT_THAT(sizes, ::testing::ElementsAre(65'536, 67'584, 66'880));
}

}  // namespace transfer_transfer_tsan_test
}  // namespace
}  // namespace engine::transfer
