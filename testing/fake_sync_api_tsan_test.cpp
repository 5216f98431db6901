// Where threads meet the fake and the model: gates, waiting change requests, latency on the
// test clock, and many clients uploading into one space at once.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/encoding/sha256.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/manual_clock.h"

namespace test_support {
namespace {
namespace fake_sync_api_tsan_test {

using testing_support::IsApiError;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

using protocol::ClientError;
using protocol::CommitTarget;
using protocol::ErrorCode;
using protocol::NodeId;

// Used where the tests ask the model directly. What went in through the API, whose calls name no
// space, is found here too.
const http::Space kPersonal = http::Space::personal();

// "t<thread>-<file>", built by appending (g++ 12 warns falsely on a literal plus a string).
std::string file_name(int thread, int file) {
  std::string name("t");
  name.append(std::to_string(thread)).append("-").append(std::to_string(file));
  return name;
}

// Both callers are held at the gate before the folder is made, so their answers show whether the
// cursor is read before or after the wait.
TEST(FakeSyncApiThreadsTest, GateHoldsCallsUntilOpened) {
  ManualClock clock;
  ArchiveModel model(clock);
  auto api = FakeSyncApi::create(model, clock);
  auto gate = api->hooks().shut_gate(ApiOp::LatestCursor);
  // Each optional is written by one thread and read here only after that thread is joined, so no
  // lock is needed.
  std::optional<http::ApiResult<std::string>> first, second;
  std::thread a([&] { first = api->latest_cursor(); });
  std::thread b([&] { second = api->latest_cursor(); });
  ASSERT_TRUE(gate->wait_for_held(2, std::chrono::seconds(10)));
  // Held calls do not hold the model: other operations go on.
  EXPECT_THAT(api->create_folder({NodeId("0"), "meanwhile"}, "k"), IsOk());
  // The gate has to open before the joins, since a held caller cannot finish and join would wait
  // for it without end.
  gate->open();
  a.join();
  b.join();
  // One folder was created while the calls were held. They answer with the cursor after that
  // change, c1 and not c0, so the cursor is read once the gate lets them on.
  EXPECT_THAT(*first, IsOkAndHolds(std::string("c1")));
  EXPECT_THAT(*second, IsOkAndHolds(std::string("c1")));
}

// Three callers arrive one after the other; each let-through frees the oldest still held, and a
// let-through with nobody held is kept for the next to arrive.
TEST(GateThreadsTest, LetsCallsThroughOneByOneInArrivalOrder) {
  Gate gate;
  std::mutex order_mutex;  // guards order
  std::vector<int> order;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([&, caller] {
      // A caller writes down its number only after passing, so the vector records the order of
      // release.
      gate.pass();
      std::lock_guard lock(order_mutex);
      order.push_back(caller);
    });
    // The next caller starts only when this one is held: caller 1 is awaited as the second held
    // call. Without the wait the scheduler would decide who arrives first, and the expected 0, 1,
    // 2 would not be certain.
    ASSERT_TRUE(gate.wait_for_held(static_cast<std::size_t>(caller) + 1, std::chrono::seconds(10)));
  }
  // The size is read under the lock because callers may be appending while this thread polls.
  const auto passed = [&] {
    std::lock_guard lock(order_mutex);
    return order.size();
  };
  for (std::size_t released = 1; released <= 3; ++released) {
    // One call is released, and the loop then waits until that caller has appended its number.
    // Releasing the next one sooner would let two callers race for order_mutex and swap their
    // numbers. The held count goes 2, 1, 0.
    gate.let_through(1);
    while (passed() < released) std::this_thread::yield();
    EXPECT_EQ(gate.held(), 3 - released);
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2));

  gate.let_through(1);
  // This runs on the test's own thread, so a let-through that had not been kept would hang the
  // test here.
  gate.pass();  // the spare let-through: no wait
  // Three threads and this last pass make four; a call that did not have to wait counts as an
  // arrival too.
  EXPECT_EQ(gate.arrived(), 4u);
  EXPECT_EQ(gate.held(), 0u);
}

TEST(FakeSyncApiThreadsTest, LatencySleepsOnTheTestClock) {
  ManualClock clock;
  ArchiveModel model(clock);
  auto api = FakeSyncApi::create(model, clock);
  // The account call now sleeps 5000 on the manual clock, so the test takes no such time in
  // reality.
  api->hooks().set_latency(ApiOp::Account, 5000);
  std::optional<http::ApiResult<protocol::AccountStatus>> status;
  std::thread caller([&] { status = api->account(); });
  // The clock may move only once the caller is asleep; otherwise the sleep could begin after the
  // advance and have nothing left to wake it.
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
  // The caller writes status only after its sleep, which lasts until this thread moves the clock,
  // so the read does not meet a write.
  EXPECT_FALSE(status.has_value());
  clock.advance(5000);
  caller.join();
  EXPECT_THAT(*status, IsOk());
  EXPECT_THAT(clock.sleeps(), ::testing::ElementsAre(5000u));
}

TEST(ArchiveModelThreadsTest, WaitingChangeRequestAnswersWhenSomethingChangesOrTheWaitEnds) {
  ManualClock clock;
  ArchiveModel model(clock);
  std::optional<ModelResult<protocol::ChangesPage>> empty;
  // Nothing has changed since c0, so this request has to wait. Its wait of 2 is used up by the
  // advance of 2000 below, and an empty page is a success, not an error.
  std::thread idle([&] { empty = model.changes_page(kPersonal, "c0", 10, 2); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
  clock.advance(2000);
  idle.join();
  EXPECT_THAT(*empty, IsOkAndHolds(
                          ::testing::Field(&protocol::ChangesPage::changes, ::testing::IsEmpty())));

  std::optional<ModelResult<protocol::ChangesPage>> woken;
  // The same question with a much longer wait, so that a change and not the end of the wait brings
  // the answer.
  std::thread waiting([&] { woken = model.changes_page(kPersonal, "c0", 10, 30); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)));
  // The folder is made only after the request is seen sleeping; made earlier, it would be found at
  // once and no waiting would be tested.
  ASSERT_THAT(model.put_folder(kPersonal, NodeId("0"), "new"), IsOk());
  // An advance of 2000 ended a wait of 2, so 100 is far short of ending one of 30. A page with one
  // change therefore shows that the new folder was noticed during the wait.
  clock.advance(100);
  waiting.join();
  ASSERT_THAT(*woken, IsOk());
  EXPECT_EQ((*woken)->changes.size(), 1u);
}

// Eight threads upload through sessions and direct requests into one folder, each first into a
// name of its own and then all into one shared name; lost chunk answers are resumed from the
// server's offset.
TEST(FakeSyncApiThreadsTest, EightThreadsUploadingLeaveAConsistentTree) {
  constexpr int kThreads = 8;
  constexpr int kFilesEach = 6;
  ManualClock clock;
  ArchiveModel model(clock);
  auto api = FakeSyncApi::create(model, clock);
  auto folder = api->create_folder({NodeId("0"), "in"}, "folder");
  ASSERT_THAT(folder, IsOk());
  // Chunk calls 3, 10, 17 and so on up to 199 fail, counted over all threads together, so which
  // upload is hit depends on the schedule. With the fault placed after the call, the chunk may be
  // stored although the client sees an error.
  for (std::size_t nth = 3; nth < 200; nth += 7) {
    api->hooks().add_fault({.op = ApiOp::UploadChunk,
                            .error = ClientError::network("connection reset"),
                            .nth = nth,
                            .point = FaultPoint::After});
  }

  // Uploads one file and gives its entry or the first error it cannot get past. The parity of the
  // size picks the route: even sizes go in one direct request, odd ones through a session. File
  // sizes are 20 + t + i, so a thread's files alternate, while the shared texts have 13 bytes and
  // all use sessions.
  const auto upload = [&](const std::string& name, const std::string& key,
                          const std::string& content) -> http::ApiResult<protocol::Entry> {
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    const CommitTarget target = CommitTarget::NewFile{folder->id, name};
    if (content.size() % 2 == 0) {
      return api->direct_upload({target, name, bytes.size(), platform::sha256_hex(content)}, bytes,
                                key + "-d");
    }
    protocol::UploadOpenRequest open;
    open.target = target;
    open.name = name;
    open.sha256 = platform::sha256_hex(content);
    open.size = bytes.size();
    // The suffixes keep the keys for opening and committing one upload apart, as they are two
    // requests built from one key.
    auto session = api->open_upload(open, key + "-c");
    if (!session) return std::unexpected(session.error());
    std::uint64_t offset = session->offset;
    while (offset < bytes.size()) {
      // At most 7 bytes go at a time, so a file of 25 bytes is sent as 7, 7, 7 and 4.
      const std::size_t n = std::min<std::size_t>(7, bytes.size() - offset);
      auto sent = api->upload_chunk(session->upload_id, offset,
                                    std::span<const std::uint8_t>(bytes).subspan(offset, n));
      if (sent) {
        offset = *sent;
        continue;
      }
      // After an error the client cannot know whether the chunk arrived, so it asks. If the chunk
      // at offset 7 was stored and only its answer lost, the server says 14 and sending goes on
      // from there. Any chunk error is handled this way; only a failed offset query gives up.
      auto resumed = api->upload_offset(session->upload_id);
      if (!resumed) return std::unexpected(resumed.error());
      offset = *resumed;
    }
    return api->commit_upload({target, session->upload_id}, key + "-m");
  };

  std::atomic<int> shared_won{0};
  std::atomic<int> shared_refused{0};
  // Sized before the threads start and never resized, with each thread writing only its own
  // string, so it needs no lock. The counters above are shared by all threads and hence atomic.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string name = file_name(t, i);
        // Length and letter depend on thread and file: thread 2, file 3 uploads 25 times 'c'. The
        // check at the end rebuilds the same text.
        auto entry = upload(name, name, std::string(20 + t + i, static_cast<char>('a' + t)));
        if (!entry) failures[t].append(name).append(": ").append(entry.error().text());
      }
      // All threads want the same name, each with its own key and content, so these are rival
      // uploads and not repeats of one.
      auto shared = upload("shared.txt", std::string("shared-").append(std::to_string(t)),
                           std::string("from thread ").append(std::to_string(t)));
      if (shared) {
        ++shared_won;
      } else if (shared.error().kind() == ClientError::Kind::Api &&
                 shared.error().api_error().code == ErrorCode::NameConflict) {
        // Losing the name is the expected outcome for all but one thread; any other error is kept
        // as a failure.
        ++shared_refused;
      } else {
        failures[t].append("shared: ").append(shared.error().text());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(shared_won.load(), 1);
  EXPECT_EQ(shared_refused.load(), kThreads - 1);
  EXPECT_EQ(model.check_invariants(), std::nullopt);
  const auto entries = model.entries(kPersonal);
  // That makes 51 entries: the seven refused uploads must leave nothing behind in the tree.
  EXPECT_EQ(entries.size(), 2u + kThreads * kFilesEach + 1);  // root, folder, files, shared
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFilesEach; ++i) {
      auto entry = model.entry_at(kPersonal, "/in/" + file_name(t, i));
      ASSERT_TRUE(entry) << t << "-" << i;
      const std::string expected(20 + t + i, static_cast<char>('a' + t));
      // Equal hashes show that resuming neither dropped nor doubled a chunk.
      EXPECT_EQ(entry->sha256, platform::sha256_hex(expected));
    }
  }
}

}  // namespace fake_sync_api_tsan_test
}  // namespace
}  // namespace test_support
