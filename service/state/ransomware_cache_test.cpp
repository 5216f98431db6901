/*
 * Follows the stored ransomware list from `load` through `refresh` to the file on disk. A test
 * gets a holder from `load`, hands it to `refresh` with a fake API and a chosen time, then looks
 * at the return value, the holder, the file, the log and the ETags sent. The fake API is built on
 * the fixture's model, so a test steers the answer by changing the model or by queuing a fault
 * before the call. `next_check` in the holder carries over from one `refresh` to the next and
 * decides whether the API is asked at all.
 */
#include "service/state/ransomware_cache.h"

#include <filesystem>
#include <fstream>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/manual_clock.h"

namespace service::state {
namespace {
namespace state_ransomware_cache_test {

using test_support::ApiOp;
using testing::EndsWith;
using testing_support::IsOk;

class RansomwareCacheTest : public testing::Test {
 protected:
  // The log goes into the test's own scratch folder, so `log_text` sees the lines of one test
  // only.
  void SetUp() override { ASSERT_THAT(logfile::init(logs_.string()), IsOk()); }

  std::string file_path() const { return (state_ / kRansomwareCacheFile).string(); }
  void write_file(const std::string& text) const { std::ofstream(file_path()) << text; }
  std::string read_file() const {
    std::ifstream in(file_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A log file that does not exist also reads as "", so comparing with "" means that nothing was
  // logged, not that a file is there.
  std::string log_text() const {
    std::ifstream in(logs_ / logfile::kFileName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Parses the file directly instead of going through `load`, and gives an optional so that it
  // compares with `holder.cache` as it is.
  std::optional<RansomwareCache> stored() const {
    auto record = RansomwareCache::parse(read_file());
    if (!record) return std::nullopt;
    return *record;
  }
  // The ETags the client was asked with, in order.
  std::vector<std::optional<std::string>> asked() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& call : api_->hooks().calls_of(ApiOp::RansomwareListIfChanged)) {
      out.push_back(call.text);
    }
    return out;
  }
  // Makes exactly the next list request fail: `nth` counts from the first request of the test, so
  // after one request it is set to 2. Call it right before the `refresh` that should fail.
  void fail_next(protocol::ClientError error) {
    test_support::Fault fault;
    fault.op = ApiOp::RansomwareListIfChanged;
    fault.error = std::move(error);
    fault.nth = api_->hooks().count_of(ApiOp::RansomwareListIfChanged) + 1;
    api_->hooks().add_fault(fault);
  }
  // The model's list, stored as the file of an earlier run.
  void store_current(std::int64_t checked_at) {
    // Asks the model, not `api_`, so this fetch does not show up in `asked()`. Passing no ETag
    // gets the full list, which the dereference of `fetch->list` below relies on.
    auto fetch = model_.ransomware_list_if_changed(std::nullopt);
    ASSERT_THAT(fetch, IsOk());
    write_file(RansomwareCache{fetch->etag, *fetch->list, checked_at}.serialize());
  }

  // Members are initialised in this order: both paths are built from `dir_`, `model_` takes
  // `clock_`, and `api_` takes both. Moving one above what it uses would read an object not yet
  // constructed.
  const platform::std_fs::test::ScratchDir dir_;
  const std::filesystem::path state_ = dir_.path();
  const std::filesystem::path logs_ = std::filesystem::path(dir_.path()) / "logs";
  test_support::ManualClock clock_;
  test_support::ArchiveModel model_{clock_};
  std::shared_ptr<test_support::FakeSyncApi> api_ =
      test_support::FakeSyncApi::create(model_, clock_);
};

TEST_F(RansomwareCacheTest, FirstListIsStoredLoggedAndReported) {
  RansomwareCacheHolder holder = RansomwareCache::load(state_.string());
  EXPECT_FALSE(holder.cache);
  // True means that the list changed, here from no list to the first one.
  EXPECT_TRUE(RansomwareCache::refresh(holder, *api_, 1000));
  EXPECT_EQ(asked(), (std::vector<std::optional<std::string>>{std::nullopt}));
  ASSERT_TRUE(holder.cache);
  EXPECT_EQ(holder.cache->checked_at, 1000);
  EXPECT_EQ(holder.cache->list.extensions, (std::vector<std::string>{".locky", ".wncry"}));
  EXPECT_EQ(stored(), holder.cache);
  // A successful check sets the next one 21600 later, counted from the time passed in: 22600 here.
  EXPECT_EQ(holder.next_check, 1000 + 21600);
  EXPECT_THAT(
      log_text(),
      EndsWith(" INFO lista del ransomware: versione 1, 2 estensioni, 1 note di riscatto\n"));
  // The written form: compact, in member order.
  EXPECT_EQ(read_file().substr(0, 8), "{\"etag\":");
  // `checked_at` comes last, and no space follows the comma or the colon.
  EXPECT_THAT(read_file(), EndsWith(",\"checked_at\":1000}"));
}

TEST_F(RansomwareCacheTest, NetworkFailureKeepsTheListSilentlyAndRetriesSoon) {
  store_current(5);
  RansomwareCacheHolder holder = RansomwareCache::load(state_.string());
  ASSERT_TRUE(holder.cache);
  // A copy, since `refresh` works on the holder itself and the comparison below needs the earlier
  // state.
  const RansomwareCache before = *holder.cache;
  fail_next(protocol::ClientError::network("not_sent: connessione rifiutata"));
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, 2000));
  // An unreachable server is tried again after 900, at 2900, where a finished check would wait
  // until 23600.
  EXPECT_EQ(holder.next_check, 2000 + 900);
  EXPECT_EQ(holder.cache, before);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(asked(), (std::vector<std::optional<std::string>>{before.etag}));
}

TEST_F(RansomwareCacheTest, ServerErrorIsLoggedAndWaitsTheFullInterval) {
  store_current(5);
  RansomwareCacheHolder holder = RansomwareCache::load(state_.string());
  const RansomwareCache before = *holder.cache;
  // An error the server itself answered with, unlike the network failure above: it is logged and
  // gets the long wait, but the cached list stays too.
  const auto error =
      protocol::ClientError::api(test_support::api_error(protocol::ErrorCode::Internal, "guasto"));
  fail_next(error);
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, 2000));
  EXPECT_EQ(holder.next_check, 2000 + 21600);
  EXPECT_EQ(holder.cache, before);
  EXPECT_THAT(log_text(),
              EndsWith(" AVVISO lista del ransomware non letta: " + error.text() + "\n"));
}

// The stored ETag still matches the model's list, so the answer carries no new one. The file is
// written all the same: `checked_at` goes from 5 to 3000 and everything else stays equal.
TEST_F(RansomwareCacheTest, NotModifiedRewritesOnlyTheCheckTime) {
  store_current(5);
  RansomwareCacheHolder holder = RansomwareCache::load(state_.string());
  RansomwareCache expected = *holder.cache;
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, 3000));
  expected.checked_at = 3000;
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(holder.next_check, 3000 + 21600);
}

TEST_F(RansomwareCacheTest, ChangesAreDecidedByTheListAloneInOrder) {
  RansomwareCacheHolder holder = RansomwareCache::load(state_.string());
  ASSERT_TRUE(RansomwareCache::refresh(holder, *api_, 100));
  const std::string first_log = log_text();

  // The same list again under a new ETag: stored in silence.
  protocol::RansomwareList same = holder.cache->list;
  model_.set_ransomware_list(same);
  // The time is exactly `next_check`, 21700, and the request is made: the wait ends at that value,
  // not after it.
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, 100 + 21600));
  // `asked().back()` is the ETag sent with this request, the old one, so the holder must have
  // taken over the new one.
  EXPECT_NE(holder.cache->etag, asked().back());
  EXPECT_EQ(stored()->etag, holder.cache->etag);
  EXPECT_EQ(stored()->checked_at, 100 + 21600);
  EXPECT_EQ(log_text(), first_log);

  // The same extensions in another order are another list; no version logs "-".
  protocol::RansomwareList reordered = same;
  // Gives {".wncry", ".locky"}, the same set as before, so a comparison that ignored order would
  // miss the change.
  std::reverse(reordered.extensions.begin(), reordered.extensions.end());
  reordered.version.reset();
  model_.set_ransomware_list(reordered);
  EXPECT_TRUE(RansomwareCache::refresh(holder, *api_, 100 + 2 * 21600));
  EXPECT_EQ(stored()->list, reordered);
  EXPECT_THAT(
      log_text(),
      EndsWith(" INFO lista del ransomware: versione -, 2 estensioni, 1 note di riscatto\n"));
}

TEST_F(RansomwareCacheTest, ChecksWaitForTheirTimeAndNeverOverflow) {
  RansomwareCacheHolder holder = RansomwareCache::load(state_.string());
  EXPECT_TRUE(RansomwareCache::refresh(holder, *api_, 50));
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, 50));
  // The first check set `next_check` to 21650 and this call comes at 21649, one too early, so the
  // request count stays at 1.
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, 50 + 21599));
  EXPECT_EQ(asked().size(), 1u);

  // Only 10 below the largest value, so adding either 21600 or 900 would overflow; `next_check`
  // must stop at the maximum instead.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max() - 10;
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, top));
  EXPECT_EQ(holder.next_check, std::numeric_limits<std::int64_t>::max());
  fail_next(protocol::ClientError::network("x"));
  // The previous call left `next_check` at the maximum, which is later than `top`. Without this
  // reset the call would return before asking and the queued fault would never be met.
  holder.next_check = 0;
  EXPECT_FALSE(RansomwareCache::refresh(holder, *api_, top));
  EXPECT_EQ(holder.next_check, std::numeric_limits<std::int64_t>::max());
}

// One bad member spoils the whole file: `load` gives no cache rather than a partly filled one. The
// large `checked_at` is one above the 64-bit signed maximum, and "[]x" has text after a complete
// value.
TEST_F(RansomwareCacheTest, FilesThatGiveNoCache) {
  for (const char* text : {
           R"({"list":{"families":-1}})",
           R"({"list":{"extensions":null}})",
           R"({"list":{"extensions":[1]}})",
           R"({"checked_at":1.5})",
           R"({"checked_at":9223372036854775808})",
           R"({"etag":5})",
           R"({"list":null})",
           "[]x",
           "non json",
       }) {
    write_file(text);
    EXPECT_FALSE(RansomwareCache::load(state_.string()).cache) << text;
  }
}

TEST_F(RansomwareCacheTest, FilesThatReadWithDefaults) {
  write_file("{}");
  RansomwareCacheHolder holder = RansomwareCache::load(state_.string());
  ASSERT_TRUE(holder.cache);
  // An empty object is a usable cache with default members, unlike an unreadable file, which gives
  // none.
  EXPECT_EQ(*holder.cache, RansomwareCache{});
  // There is no ETag to send, so the request is unconditional, and the model's list differs from
  // the empty default one.
  EXPECT_TRUE(RansomwareCache::refresh(holder, *api_, 10));
  EXPECT_EQ(asked(), (std::vector<std::optional<std::string>>{std::nullopt}));

  // Null is accepted for these members, though not for `list` or `extensions` in the test above,
  // and a negative `checked_at` is kept as read.
  write_file(R"({"etag":null,"list":{"version":null,"updated_at":null,"families":null},)"
             R"("checked_at":-5})");
  auto read = RansomwareCache::load(state_.string()).cache;
  ASSERT_TRUE(read);
  EXPECT_EQ(read->checked_at, -5);
  EXPECT_FALSE(read->etag);
  EXPECT_EQ(read->list, protocol::RansomwareList{});
}

TEST_F(RansomwareCacheTest, AFailedSaveLeavesNoTemporaryFile) {
  RansomwareCacheHolder holder;
  holder.state_folder = state_.string();
  holder.cache = RansomwareCache{"\"e\"", {}, 1};
  // A folder in the file's place refuses the rename.
  std::filesystem::create_directories(state_ / kRansomwareCacheFile / "x");
  RansomwareCache::save(holder);
  // The new text is written beside the target first, so a refused rename must also clear that file
  // away.
  EXPECT_FALSE(std::filesystem::exists(file_path() + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(file_path()));

  // No cache: nothing written.
  std::filesystem::remove_all(file_path());
  RansomwareCache::save(RansomwareCacheHolder{std::nullopt, state_.string(), 0});
  EXPECT_FALSE(std::filesystem::exists(file_path()));
}

}  // namespace state_ransomware_cache_test
}  // namespace
}  // namespace service::state
