// The credential store over a scripted in-memory keychain. Every keychain call runs on a worker
// thread, so these tests are where threads meet. They never sleep a fixed time: a call the test
// must catch in flight is held at a gate, and a worker's late effect is waited for with a
// generous deadline.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "protocol/credentials_test_support.h"
#include "service/keychain/keychain_store.h"
#include "service/logfile.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/fake_keychain.h"
#include "testing/run_counts.h"

namespace service {
namespace {
namespace keychain_keychain_store_tsan_test {

using protocol::StoredCredentials;
using protocol::test_support::tagged_session;
using test_support::eventually;
using test_support::FakeKeychain;
using test_support::kGenerousDeadline;
using ::testing::Eq;
using ::testing::Optional;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;
using Op = FakeKeychain::Op;

// A caller that is meant to get its answer waits this long; one that is meant to give up, the
// short one.
constexpr std::chrono::milliseconds kPatient =
    std::chrono::duration_cast<std::chrono::milliseconds>(kGenerousDeadline);
constexpr std::chrono::milliseconds kImpatient{50};

const std::string kServer = "https://archivio.example";
const std::string kEmail = "anna@example.it";
// The same user name that KeychainStore::new_ builds, server and address joined by one space. The
// helpers below must use it to reach the entry the store itself reads and writes.
const std::string kAccountKey = kServer + " " + kEmail;
const std::string kWaiting(KeychainStore::kWaitingText);

// The tables are process-wide: every test files its entries under a service name of its own.
class KeychainStoreTest : public ::testing::Test {
 protected:
  // Makes a new store on each call. With the same server they share one cache key, so a test can
  // start a call through a store that gives up after 50 ms and look at the result through a
  // patient one.
  std::shared_ptr<KeychainStore> store(std::chrono::milliseconds timeout = kPatient,
                                       const std::string& server = kServer) {
    return KeychainStore::new_(service_, server, kEmail, timeout, fake_);
  }

  // Asks the fake directly, past the cache, so a test sees what really reached the keychain.
  std::optional<std::string> entry() { return fake_->entry(service_, kAccountKey); }
  // Changes the keychain behind the cache's back, as another program would; a store notices only
  // when it reads again.
  void put_entry(const StoredCredentials& session) {
    fake_->put(service_, kAccountKey, session.to_json());
  }

  // Waits until the read worker that holds the "get" call has finished its cache work: the next
  // read then starts a new call (held forever at `next`, so it changes nothing).
  void wait_read_worker_done(const std::shared_ptr<test_support::Gate>& next,
                             std::size_t reads_before) {
    const auto probe = store(kImpatient);
    // While the old worker still holds the "get" key, a probe is refused without reaching the
    // fake. The count therefore passes `reads_before` only after that key has been released.
    ASSERT_TRUE(eventually([&] {
      (void)probe->read_keychain();
      return fake_->calls(Op::Read) > reads_before;
    }));
    // The probe's own read must be at its closed gate before the test goes on, so that it cannot
    // record anything in the cache the test is about to check.
    ASSERT_TRUE(next->wait_for_held(1, kPatient));
  }

  const std::string service_ = std::string("com.velucarta.test.") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Workers share ownership of the fake, so a call still hanging when the test ends keeps it
  // alive.
  const std::shared_ptr<FakeKeychain> fake_ = std::make_shared<FakeKeychain>();
};

TEST_F(KeychainStoreTest, TheFirstLoadReadsTheKeychainOnceAndLaterLoadsNever) {
  put_entry(tagged_session("a"));
  EXPECT_THAT(store()->load(), Optional(tagged_session("a")));
  EXPECT_EQ(fake_->calls(Op::Read), 1u);

  // From here the keychain changes while the cache keeps `a`. A cache hit returns before
  // read_keychain is reached, so neither change is seen and the read count stays at 1.
  put_entry(tagged_session("b"));
  EXPECT_THAT(store()->load(), Optional(tagged_session("a")));
  fake_->put(service_, kAccountKey, "");
  EXPECT_THAT(store()->load_cached(), IsOkAndHolds(Optional(tagged_session("a"))));
  EXPECT_EQ(fake_->calls(Op::Read), 1u);
  EXPECT_FALSE(store()->memory_only());
}

TEST_F(KeychainStoreTest, AFailedReadRecordsNothingAndIsPassedOnOnlyByLoadCached) {
  put_entry(tagged_session("a"));
  // The two failures are used up one per read, in this order, so the third read reaches the entry.
  fake_->fail_next(Op::Read, "Platform secure storage failure: locked");
  fake_->fail_next(Op::Read, "Couldn't access platform secure storage: no bus");
  EXPECT_THAT(store()->load_cached(), IsErrorThat(Eq("Platform secure storage failure: locked")));
  // load turns the error into none, but nothing was recorded, which is why the next load asks the
  // keychain again.
  EXPECT_EQ(store()->load(), std::nullopt);
  EXPECT_THAT(store()->load(), Optional(tagged_session("a")));
  EXPECT_EQ(fake_->calls(Op::Read), 3u);
}

TEST_F(KeychainStoreTest, AnEntryThatIsNoSessionReadsAsNoneAndIsRecorded) {
  // This session is complete; its text is needed for the case with one character too many. The
  // text lacking a device id is written out by hand below.
  StoredCredentials without_device = tagged_session("a");
  const std::string text = without_device.to_json();
  const std::string no_device_id =
      R"({"server_url":"https://archivio.example/a","account_email":"a@example.it",)"
      R"("refresh_token":"refresh-a","access_token":"access-a"})";
  const std::optional<std::string> cases[] = {std::nullopt, std::string("not json"), no_device_id,
                                              text + "x", std::string()};
  for (const auto& entry_text : cases) {
    SCOPED_TRACE(entry_text.value_or("(no entry)"));
    const auto own = std::make_shared<FakeKeychain>();
    // The case's index goes into the service name, so the second case ends in ".1". With a shared
    // name, the none recorded by the first case would answer all later ones without a read.
    const std::string service = service_ + "." + std::to_string(&entry_text - cases);
    if (entry_text) own->put(service, kAccountKey, *entry_text);
    const auto one = KeychainStore::new_(service, kServer, kEmail, kPatient, own);
    EXPECT_THAT(one->load_cached(), IsOkAndHolds(Eq(std::nullopt)));
    // A recorded none counts as knowledge: the cache lookup finds an entry, so this load adds no
    // read.
    EXPECT_EQ(one->load(), std::nullopt);
    EXPECT_EQ(own->calls(Op::Read), 1u);
  }
}

TEST_F(KeychainStoreTest, TheEntryTextHoldsAnAbsentAccessTokenAsNullAndReadsOneMissingAsNone) {
  StoredCredentials session = tagged_session("a");
  session.access_token.reset();
  store()->save(session);
  // Compares the whole text, so field order and the explicit null are part of what is pinned.
  EXPECT_EQ(entry(), R"({"server_url":"https://archivio.example/a","account_email":"a@example.it",)"
                     R"("device_id":"device-a","refresh_token":"refresh-a","access_token":null})");

  fake_->put(service_, kAccountKey,
             R"({"refresh_token":"r","device_id":"d","account_email":"e","server_url":"s",)"
             R"("extra":[1,{"x":null}]})");
  // load would still answer with the session saved above; read_keychain goes past the cache and
  // sees the new text, whose fields are in another order and include an unknown one.
  EXPECT_THAT(store()->read_keychain(),
              IsOkAndHolds(Optional(StoredCredentials{.server_url = "s",
                                                      .account_email = "e",
                                                      .device_id = "d",
                                                      .refresh_token = "r",
                                                      .access_token = std::nullopt})));
}

TEST_F(KeychainStoreTest, AReadThatTimedOutFillsTheCacheLateWhenItKnowsNothingYet) {
  put_entry(tagged_session("a"));
  // Reads meet the gates in order: the first stops at `held`, and the probe made by
  // wait_read_worker_done stops at `next`.
  const auto held = fake_->hold_next(Op::Read);
  const auto next = fake_->hold_next(Op::Read);
  EXPECT_THAT(store(kImpatient)->load_cached(), IsErrorThat(Eq(kWaiting)));
  // The caller may give up before its worker has reached the fake, so the test waits for the
  // arrival before it relies on the count.
  ASSERT_TRUE(held->wait_for_held(1, kPatient));
  // Meanwhile the same read is refused at once.
  EXPECT_THAT(store()->read_keychain(), IsErrorThat(Eq(kWaiting)));
  EXPECT_EQ(fake_->calls(Op::Read), 1u);

  // The read now ends after its 50 ms limit, so record_read treats it as late. The cache has no
  // entry for the account, so the answer is stored all the same.
  held->open();
  wait_read_worker_done(next, 1);
  EXPECT_THAT(store()->load(), Optional(tagged_session("a")));
  // The second read is the probe's, still at its gate; load was answered from the cache.
  EXPECT_EQ(fake_->calls(Op::Read), 2u);
  next->open();
}

TEST_F(KeychainStoreTest, AReadThatTimedOutChangesNothingWhenTheCacheKnowsTheAccountByThen) {
  put_entry(tagged_session("old"));
  const auto held = fake_->hold_next(Op::Read);
  const auto next = fake_->hold_next(Op::Read);
  EXPECT_THAT(store(kImpatient)->read_keychain(), IsErrorThat(Eq(kWaiting)));
  ASSERT_TRUE(held->wait_for_held(1, kPatient));
  // The write runs under the "set" key, so the hanging "get" does not hold it up. Its failure
  // leaves `new` marked memory-only, which lets the test check both the session and the mark after
  // the late read.
  fake_->fail_next(Op::Write, "Platform secure storage failure: denied");
  store()->save(tagged_session("new"));
  ASSERT_TRUE(store()->memory_only());

  // The late read brings `old` but finds an entry in the cache, so record_read returns without
  // touching the session or the mark.
  held->open();
  wait_read_worker_done(next, 1);
  EXPECT_THAT(store()->load(), Optional(tagged_session("new")));
  EXPECT_TRUE(store()->memory_only());
  next->open();
}

TEST_F(KeychainStoreTest, AReadInTimeReplacesAMemoryOnlySessionAndClearsTheMark) {
  fake_->fail_next(Op::Write, "Platform secure storage failure: denied");
  store()->save(tagged_session("mine"));
  ASSERT_TRUE(store()->memory_only());
  put_entry(tagged_session("theirs"));
  // An answer within the timeout wins even over a session that was not written: record_read
  // replaces `mine` and clears its mark while holding the cache lock.
  EXPECT_THAT(store()->read_keychain(), IsOkAndHolds(Optional(tagged_session("theirs"))));
  EXPECT_FALSE(store()->memory_only());
  EXPECT_THAT(store()->load(), Optional(tagged_session("theirs")));
}

TEST_F(KeychainStoreTest, AFailedWriteKeepsTheSessionInMemoryUntilALaterSaveReachesTheKeychain) {
  fake_->fail_next(Op::Write, "Platform secure storage failure: denied");
  store()->save(tagged_session("a"));
  EXPECT_THAT(store()->load(), Optional(tagged_session("a")));
  EXPECT_TRUE(store()->memory_only());
  EXPECT_EQ(entry(), std::nullopt);
  // save caches the session before it writes, so load found it there despite the failed write.
  EXPECT_EQ(fake_->calls(Op::Read), 0u);

  // The session equals the cached one, but the mark keeps save from returning early, so the write
  // is tried again.
  store()->save(tagged_session("a"));
  EXPECT_FALSE(store()->memory_only());
  EXPECT_EQ(entry(), tagged_session("a").to_json());

  // Saved and confirmed: the same save again touches nothing.
  store()->save(tagged_session("a"));
  // One failed write and one that succeeded; the third save returned before making a call.
  EXPECT_EQ(fake_->calls(Op::Write), 2u);
  // A different session is written again.
  store()->save(tagged_session("b"));
  EXPECT_EQ(fake_->calls(Op::Write), 3u);
  EXPECT_EQ(entry(), tagged_session("b").to_json());
  EXPECT_FALSE(store()->memory_only());
}

TEST_F(KeychainStoreTest, ASaveDuringARunningWriteStartsNoSecondWriteAndKeepsTheNewestInMemory) {
  const auto held = fake_->hold_next(Op::Write);
  // This save returns after 50 ms with its write at the gate, so the "set" key stays taken.
  store(kImpatient)->save(tagged_session("first"));
  ASSERT_TRUE(held->wait_for_held(1, kPatient));
  store()->save(tagged_session("second"));
  // The second save updated the cache and the mark, then was refused the call key. It returned at
  // once despite its long timeout, and only memory holds `second`.
  EXPECT_EQ(fake_->calls(Op::Write), 1u);
  EXPECT_THAT(store()->load(), Optional(tagged_session("second")));
  EXPECT_TRUE(store()->memory_only());

  // The first write ends; its worker must leave the mark of the newer session. A later save of
  // that session then finds the call free and writes it (failing here, so the mark stays).
  fake_->fail_next(Op::Write, "Platform secure storage failure: denied");
  held->open();
  // The entry shows that the first write landed, not that its worker is done: it still has to
  // compare the cache with what it wrote and release the key. Hence the repeated saves below.
  ASSERT_TRUE(fake_->wait_entry(service_, kAccountKey, tagged_session("first").to_json()));
  // A save that finds the key taken just stores the same session and mark again. The first to find
  // it free makes write number two, which ends the loop.
  ASSERT_TRUE(eventually([&] {
    store()->save(tagged_session("second"));
    return fake_->calls(Op::Write) == 2u;
  }));
  EXPECT_TRUE(store()->memory_only());
  EXPECT_THAT(store()->load(), Optional(tagged_session("second")));
  EXPECT_EQ(fake_->calls(Op::Read), 0u);
}

TEST_F(KeychainStoreTest, ADeleteDuringARunningWriteLeavesNoEntry) {
  const auto held = fake_->hold_next(Op::Write);
  store(kImpatient)->save(tagged_session("a"));
  ASSERT_TRUE(held->wait_for_held(1, kPatient));
  // The delete has a call key of its own, so it runs while the write is held. It also records none
  // in the cache, which is what the write's worker checks once its write returns.
  store()->delete_();
  EXPECT_EQ(fake_->calls(Op::Delete), 1u);
  EXPECT_FALSE(store()->memory_only());

  held->open();
  // The held write stores its entry after the first delete, sees none in the cache and deletes
  // again, which makes call two. A counted call need not have finished, so the entry's removal is
  // waited for separately.
  ASSERT_TRUE(fake_->wait_calls(Op::Delete, 2));
  EXPECT_TRUE(fake_->wait_entry(service_, kAccountKey, std::nullopt));
  EXPECT_EQ(store()->load(), std::nullopt);
  EXPECT_EQ(fake_->calls(Op::Read), 0u);
}

TEST_F(KeychainStoreTest, LoadAfterADeleteAnswersNoneWithoutAReadEvenWhenTheDeleteFailed) {
  put_entry(tagged_session("a"));
  EXPECT_THAT(store()->load(), Optional(tagged_session("a")));
  fake_->fail_next(Op::Delete, "Platform secure storage failure: denied");
  store()->delete_();
  // delete_ records none before it calls the keychain, so a failed call does not bring the session
  // back for this process.
  EXPECT_EQ(store()->load(), std::nullopt);
  EXPECT_THAT(store()->load_cached(), IsOkAndHolds(Eq(std::nullopt)));
  EXPECT_EQ(fake_->calls(Op::Read), 1u);
  // The entry is still there, and the load calls above answered none from the cache regardless of
  // it.
  EXPECT_EQ(entry(), tagged_session("a").to_json());

  // Deleting again removes the entry; a second delete of nothing succeeds too.
  store()->delete_();
  store()->delete_();
  EXPECT_EQ(entry(), std::nullopt);
  // delete_ has no early return, so all three calls reach the keychain: the failed one, the one
  // that removed the entry and the one that found nothing.
  EXPECT_EQ(fake_->calls(Op::Delete), 3u);
}

TEST_F(KeychainStoreTest, ADeleteThatDidNotReachTheKeychainAtOnceIsLoggedAsAWarning) {
  const platform::std_fs::test::ScratchDir dir;
  const std::filesystem::path logs = std::filesystem::path(dir.path()) / "logs";
  ASSERT_THAT(logfile::init(logs.string()), IsOk());
  // Opens the file afresh on each call to see lines written since the last one. A file that does
  // not exist yet also reads as empty text.
  const auto log_text = [&] {
    std::ifstream in(logs / logfile::kFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  store()->delete_();
  // A delete that succeeds writes no line.
  EXPECT_EQ(log_text(), "");

  fake_->fail_next(Op::Delete, "Platform secure storage failure: denied");
  store()->delete_();
  // Matching the end of the text leaves the start of the line open and ignores earlier lines.
  EXPECT_THAT(log_text(), ::testing::EndsWith(
                              " AVVISO disconnessione: voce del portachiavi non tolta subito "
                              "(Platform secure storage failure: denied); si riprova da sola\n"));

  // A call with no answer takes the same path as a failed one: after 50 ms run_worker_call returns
  // the waiting text as the error, and that goes into the warning.
  fake_->never_return_next(Op::Delete);
  store(kImpatient)->delete_();
  EXPECT_THAT(log_text(), ::testing::EndsWith(" AVVISO disconnessione: voce del portachiavi non "
                                              "tolta subito (" +
                                              kWaiting + "); si riprova da sola\n"));
  EXPECT_EQ(fake_->calls(Op::Delete), 3u);
}

TEST_F(KeychainStoreTest, TwoStoresOfOneAccountShareCacheAndMarksButTwoServersDoNot) {
  fake_->fail_next(Op::Write, "Platform secure storage failure: denied");
  const auto first = store();
  first->save(tagged_session("a"));
  const auto second = store();
  // A different object with the same service and account builds the same cache key, so it sees the
  // mark set through `first`.
  EXPECT_TRUE(second->memory_only());
  EXPECT_THAT(second->load(), Optional(tagged_session("a")));

  // Just the server differs, which is enough for another cache key. This store finds neither mark
  // nor session, and its load makes the single read counted below.
  const auto other_server = store(kPatient, "https://altro.example");
  EXPECT_FALSE(other_server->memory_only());
  EXPECT_EQ(other_server->load(), std::nullopt);
  EXPECT_EQ(fake_->calls(Op::Read), 1u);
  EXPECT_EQ(fake_->entry(service_, "https://altro.example " + kEmail), std::nullopt);
}

TEST_F(KeychainStoreTest, AKeychainThatNeverAnswersBlocksNoCallerPastTheTimeout) {
  fake_->never_return_next(Op::Read);
  fake_->never_return_next(Op::Write);
  fake_->never_return_next(Op::Delete);
  const auto impatient = store(kImpatient);
  EXPECT_THAT(impatient->read_keychain(), IsErrorThat(Eq(kWaiting)));
  // The hung read still holds the "get" key, so this call is refused at once instead of waiting
  // another 50 ms.
  EXPECT_THAT(impatient->load_cached(), IsErrorThat(Eq(kWaiting)));
  impatient->save(tagged_session("a"));
  EXPECT_TRUE(impatient->memory_only());
  // No read could answer now, so the session must come from the cache, where save put it before
  // its write got stuck.
  EXPECT_THAT(impatient->load(), Optional(tagged_session("a")));
  impatient->delete_();
  // delete_ recorded none and cleared the mark before its own call hung, so both answers are right
  // without the keychain.
  EXPECT_EQ(impatient->load(), std::nullopt);
  EXPECT_FALSE(impatient->memory_only());
  // Each call is stuck once; nothing started a second one. The caller gave up before the
  // keychain's thread may even have reached the call, so wait for it to arrive.
  for (const Op op : {Op::Read, Op::Write, Op::Delete}) {
    EXPECT_TRUE(fake_->wait_calls(op, 1, std::chrono::seconds(10)));
    EXPECT_EQ(fake_->calls(op), 1u);
  }
}

TEST_F(KeychainStoreTest, ManyCallersAtOnceLeaveTheStoreConsistent) {
  const auto rounds = testing_support::runs_from_env("VELUCARTA_STRESS_ROUNDS", 50);
  std::vector<std::thread> callers;
  // Six callers work on one account, most starting at a different step. Caller 2 begins with
  // read_keychain in round 0 and goes on to memory_only in round 1, while callers 0 and 5 both
  // begin with a save.
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      const auto mine = store();
      for (std::size_t i = 0; i < rounds; ++i) {
        switch ((t + i) % 5) {
          case 0:
            // The tag is the caller's number, so callers overwrite each other with different
            // sessions, and a worker may find another session in the cache than the one it wrote.
            mine->save(tagged_session(std::to_string(t)));
            break;
          case 1:
            (void)mine->load();
            break;
          case 2:
            (void)mine->read_keychain();
            break;
          case 3:
            (void)mine->memory_only();
            break;
          default:
            mine->delete_();
            break;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();

  // Whatever interleaving happened, a save that finds its call free is kept and confirmed.
  ASSERT_TRUE(eventually([&] {
    store()->save(tagged_session("last"));
    // A save refused because a write is still pending leaves its mark, and that mark makes the
    // next try write again rather than return early.
    return !store()->memory_only();
  }));
  EXPECT_THAT(store()->load(), Optional(tagged_session("last")));
  // The entry is checked in the fake as well, since load alone would show just the cache.
  EXPECT_EQ(entry(), tagged_session("last").to_json());
}

}  // namespace keychain_keychain_store_tsan_test
}  // namespace
}  // namespace service
