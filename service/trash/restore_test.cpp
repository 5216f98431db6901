// The trash restore against the in-process fake archive: batches and their operation ids, the
// wait after "slow down", failed batches, and the follow-up that brings back what was deleted
// with a folder on servers without operation ids.
#include "service/trash/restore.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/encoding/failing_random_for_tests.h"
#include "service/fleet_channel.h"
#include "service/logfile.h"
#include "service/trash/trash_context.h"
#include "testing/model/archive_model.h"
#include "testing/expected_matchers.h"
#include "testing/fake_sync_api.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"
#include "testing/harness/signed_in_account.h"
#include "testing/fs/sqlite_fault.h"

namespace {
namespace trash_restore_test {

using protocol::ClientError;
using protocol::DeletedFrom;
using protocol::ErrorCode;
using protocol::NodeId;
using protocol::RestoreError;
using protocol::RestoreStatus;
using protocol::TrashLimits;
using protocol::TrashRestoreResult;
using service::trash::restore;
using test_support::ApiOp;
using test_support::Content;
using test_support::Fault;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Not;
using testing_support::IsApiError;
using testing_support::IsOk;

const http::Space kPersonal = http::Space::personal();
constexpr std::uint64_t kT0 = 1'750'000'000;

// Naming a header is what marks a server as taking operation ids, so a restore with these limits
// makes no listing and no follow-up.
TrashLimits with_header(std::uint32_t restore_max_items = 100) {
  TrashLimits limits;
  limits.restore_max_items = restore_max_items;
  limits.operation_id_header = "Idempotency-Key";
  return limits;
}

// Default limits name no header, which is what switches the follow-up on.
TrashLimits without_header() { return TrashLimits{}; }

ClientError api(ErrorCode code, std::optional<std::uint64_t> retry_after_s = std::nullopt) {
  protocol::ApiError error = test_support::api_error(code, "no");
  error.retry_after_s = retry_after_s;
  return ClientError::api(std::move(error));
}

// Each test gets a fresh model, clock, fake server and log directory. Tests build a tree with
// `put`, delete parts of it at chosen seconds with `trash_at`, call `run`, and then look at the
// model, the recorded calls and the log.
class TrashRestoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(service::logfile::init(logs_.path().string()), IsOk());
    // The restore waits on the calling thread, so nobody else could move the clock on while it
    // sleeps.
    clock_.set_auto_advance(true);
  }

  // Puts a folder or a file at `path` ("/A/b.txt"), making the folders above it.
  NodeId put(const std::string& path, bool folder = false) {
    // "0" is the id of the root, the parent of every first-level node.
    NodeId parent("0");
    // Skips the leading slash. For "/A/b.txt" the first round takes "A" up to the slash at 2, the
    // second starts at 3 and takes "b.txt".
    std::size_t start = 1;
    while (true) {
      const std::size_t slash = path.find('/', start);
      // Without a further slash the count is huge, and `substr` cuts it at the end of the string,
      // which gives the last name.
      const std::string name = path.substr(start, slash - start);
      const bool last = slash == std::string::npos;
      if (last && !folder) {
        auto made = model_.put_file(kPersonal, parent, name, Content::text(path));
        CHECK(made.has_value(), "the file is made");
        return made->id;
      }
      // Folders that are already there are reused, so several calls can fill the same one. On the
      // last name `slash` is npos and the prefix is the whole path.
      auto existing = model_.entry_at(kPersonal, path.substr(0, slash));
      if (existing) {
        parent = existing->id;
      } else {
        auto made = model_.put_folder(kPersonal, parent, name);
        CHECK(made.has_value(), "the folder is made");
        parent = made->id;
      }
      if (last) return parent;
      start = slash + 1;
    }
  }

  // Trashes the node at `path` as another device would, `seconds_after` the start; gives its
  // trash id.
  std::string trash_at(const std::string& path, std::int64_t seconds_after) {
    // The node must still be live under this path. Content that should get a trash entry of its
    // own therefore has to be trashed before its folder; what is left inside goes to the trash
    // with the folder.
    auto entry = model_.entry_at(kPersonal, path);
    CHECK(entry.has_value(), "the node to trash exists");
    // The clock is set before the deletion because it gives the deletion time. It is set to an
    // absolute second, so later calls may go back in time. The sum is done in signed numbers as
    // `seconds_after` is often negative.
    clock_.set_unix_secs(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(kT0) + seconds_after));
    CHECK(model_.trash_as_other(kPersonal, entry->id).has_value(), "the node is trashed");
    return trash_id_of(path);
  }

  std::string trash_id_of(const std::string& path) const {
    // Takes the first entry with this original path, so a test should trash a path once at most if
    // it needs the id.
    for (const auto& record : model_.trash(kPersonal)) {
      if (record.item.original_path == path) return record.item.id;
    }
    // Marks the test as failed but lets it run on with an empty id.
    ADD_FAILURE() << "nothing in the trash at " << path;
    return {};
  }
  bool in_trash(const std::string& path) const {
    const auto records = model_.trash(kPersonal);
    return std::any_of(records.begin(), records.end(),
                       [&](const auto& record) { return record.item.original_path == path; });
  }
  bool exists(const std::string& path) const {
    return model_.entry_at(kPersonal, path).has_value();
  }

  // Trashed files "/f1.txt" … in order; gives their trash ids.
  std::vector<std::string> trashed_files(int count) {
    // All files lie in the root and are deleted at the same second, in the order of their numbers.
    std::vector<std::string> ids;
    for (int i = 1; i <= count; ++i) {
      const std::string path = "/f" + std::to_string(i) + ".txt";
      put(path);
      ids.push_back(trash_at(path, 0));
    }
    return ids;
  }

  http::ApiResult<std::vector<TrashRestoreResult>> run(const TrashLimits& limits,
                                                       const std::vector<std::string>& ids) {
    return restore(*api_, limits, ids, clock_);
  }

  // Calls answered by a fault are recorded too, so failed batches and retries count.
  std::vector<test_support::ApiCall> restores() const {
    return api_->hooks().calls_of(ApiOp::RestoreFromTrash);
  }
  // Counts pages asked for, which equals listings as long as the trash fits into one page.
  std::size_t listings() const { return api_->hooks().count_of(ApiOp::TrashPage); }
  std::vector<std::string> log() const { return test_support::log_lines_in(logs_.path()); }

  // The order of these members matters: the model is built on the clock and the fake on both, so
  // the clock has to be declared before them.
  test_support::ScratchDir logs_;
  test_support::ManualClock clock_{0, kT0};
  test_support::ArchiveModel model_{clock_};
  std::shared_ptr<test_support::FakeSyncApi> api_ =
      test_support::FakeSyncApi::create(model_, clock_);
};

// --- batches ---------------------------------------------------------------------------------

TEST_F(TrashRestoreTest, IdsGoInBatchesOfTheServersSizeCappedAtOneHundredEachUnderItsOwnId) {
  struct Case {
    std::uint32_t restore_max_items;
    int ids;
    std::vector<std::size_t> batches;
  };
  // A server limit of 0 still sends one id at a time, 500 is cut to 100, and 7 ids with a limit of
  // 7 make one batch with no empty one after it.
  const Case cases[] = {
      {0, 3, {1, 1, 1}},
      {100, 250, {100, 100, 50}},
      {500, 150, {100, 50}},
      {7, 7, {7}},
  };
  const std::regex operation_id("restore-[0-9a-f]{32}");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.restore_max_items << " for " << c.ids << " ids");
    // A new fake for each case, so that the recorded calls start from none.
    auto fake = test_support::FakeSyncApi::create(model_, clock_);
    std::vector<std::string> ids;
    // Unknown ids are enough here, as only the splitting is looked at and nothing needs to be in
    // the trash.
    for (int i = 0; i < c.ids; ++i) ids.push_back("missing-" + std::to_string(i));

    const auto results = restore(*fake, with_header(c.restore_max_items), ids, clock_);

    // Items the server does not know are results of their own, not a failure.
    ASSERT_THAT(results, IsOk());
    ASSERT_EQ(results->size(), ids.size());
    EXPECT_EQ((*results)[0].error, RestoreError::NotFound);
    const auto calls = fake->hooks().calls_of(ApiOp::RestoreFromTrash);
    std::vector<std::size_t> sizes;
    std::vector<std::string> sent;
    std::set<std::string> keys;
    for (const auto& call : calls) {
      sizes.push_back(call.ids.size());
      // Joined over all calls, the ids must equal the input: none lost, doubled or moved at a
      // batch border.
      sent.insert(sent.end(), call.ids.begin(), call.ids.end());
      ASSERT_TRUE(call.idempotency_key.has_value());
      EXPECT_TRUE(std::regex_match(*call.idempotency_key, operation_id)) << *call.idempotency_key;
      keys.insert(*call.idempotency_key);
    }
    EXPECT_EQ(sizes, c.batches);
    EXPECT_EQ(sent, ids);
    EXPECT_EQ(keys.size(), calls.size()) << "every batch has a new operation id";
    EXPECT_EQ(fake->hooks().count_of(ApiOp::TrashPage), 0u);
  }
}

TEST_F(TrashRestoreTest, AnEmptyListSendsNoRestoreAndListsOnlyWithoutAnOperationIdHeader) {
  EXPECT_THAT(run(with_header(), {}), testing_support::IsOkAndHolds(testing::IsEmpty()));
  EXPECT_EQ(listings(), 0u);
  // Without a header the listing comes before the ids are looked at, so even an empty list costs
  // one.
  EXPECT_THAT(run(without_header(), {}), testing_support::IsOkAndHolds(testing::IsEmpty()));
  EXPECT_EQ(listings(), 1u);
  EXPECT_TRUE(restores().empty());
}

// --- slowing down ----------------------------------------------------------------------------

TEST_F(TrashRestoreTest, SlowDownIsWaitedOutOnceWithinThirtySecondsAndRetriedWithTheSameId) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> retry_after_s;
    std::size_t rate_limited_answers;
    std::vector<std::uint64_t> sleeps;
    bool restored;
  };
  // The limit of 30 seconds is inclusive, and 31 is not shortened to 30 but fails without any
  // wait. Two slow-downs in a row use up the single retry: one wait of 5 seconds, then failure.
  // Sleeps are in milliseconds.
  const Case cases[] = {
      {"30 s is waited", 30, 1, {30'000}, true},
      {"31 s fails the batch at once", 31, 1, {}, false},
      {"none waits 5 s", std::nullopt, 1, {5'000}, true},
      {"a second slow-down fails the batch", std::nullopt, 2, {5'000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clock for each case, since `sleeps` is compared as a whole and must hold this case's waits
    // alone. The shared model stays on the fixture's clock.
    test_support::ManualClock clock(0, kT0);
    clock.set_auto_advance(true);
    auto fake = test_support::FakeSyncApi::create(model_, clock);
    // The case's name makes the file's name, so each case has a file of its own in the shared
    // model.
    const std::string path = std::string("/") + c.name + ".txt";
    put(path);
    const std::string id = trash_at(path, 0);
    fake->hooks().add_fault({.op = ApiOp::RestoreFromTrash,
                             .error = api(ErrorCode::RateLimited, c.retry_after_s),
                             .count = c.rate_limited_answers});

    const auto results = restore(*fake, with_header(), std::vector<std::string>{id}, clock);

    EXPECT_EQ(clock.sleeps(), c.sleeps);
    const auto calls = fake->hooks().calls_of(ApiOp::RestoreFromTrash);
    // One wait means one retry and so two calls; without a wait the batch was sent once.
    ASSERT_EQ(calls.size(), c.sleeps.empty() ? 1u : 2u);
    if (calls.size() == 2) {
      // The repeat has to carry the first operation id, or the server would take it for a new
      // request.
      EXPECT_EQ(calls[0].idempotency_key, calls[1].idempotency_key);
    }
    if (c.restored) {
      ASSERT_THAT(results, IsOk());
      EXPECT_EQ(results->at(0).status, RestoreStatus::Restored);
      EXPECT_TRUE(exists(path));
    } else {
      // The failed batch was the only one, so nothing was restored and its error becomes the error
      // of the whole call.
      EXPECT_THAT(results, IsApiError(ErrorCode::RateLimited));
      EXPECT_TRUE(in_trash(path));
    }
  }
}

// --- failed batches --------------------------------------------------------------------------

TEST_F(TrashRestoreTest, AFailedMiddleBatchBecomesConflictResultsAndTheOthersStillCount) {
  const auto ids = trashed_files(5);  // batches {1,2} {3,4} {5}
  // Calls are counted from 1, so this hits the batch with files 3 and 4.
  api_->hooks().add_fault({.op = ApiOp::RestoreFromTrash,
                           .error = ClientError::network("collegamento perso"),
                           .nth = 2});

  const auto results = run(with_header(2), ids);

  ASSERT_THAT(results, IsOk());
  std::vector<std::string> order;
  for (const auto& result : *results) order.push_back(result.id);
  // The made-up results stand where the failed batch would have put its own, so the order of the
  // ids holds.
  EXPECT_EQ(order, ids);
  for (std::size_t i : {0u, 1u, 4u}) EXPECT_EQ((*results)[i].status, RestoreStatus::Restored);
  for (std::size_t i : {2u, 3u}) {
    // Compared as a whole to pin every field: the network error itself does not reach the result
    // and shows up in the log alone.
    const TrashRestoreResult synthetic{.id = ids[i],
                                       .status = RestoreStatus::Error,
                                       .error = RestoreError::Conflict,
                                       .renamed = false,
                                       .relocated = false,
                                       .restored_items = 0,
                                       .entry = std::nullopt};
    EXPECT_EQ((*results)[i], synthetic);
  }
  EXPECT_TRUE(in_trash("/f3.txt"));
  EXPECT_THAT(log(), Contains("AVVISO ripristino dal cestino non riuscito: errore di rete: "
                              "collegamento perso"));
}

// The single result error must be the first one met, and an answered batch without any restored
// item is no success.
TEST_F(TrashRestoreTest, WhenNothingIsRestoredTheFirstBatchErrorIsTheRestoresError) {
  const auto ids = trashed_files(2);
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::size_t> failing_calls;
    ClientError error;
  };
  // In the first case both calls fail and "batch 1" wins. In the second the server answers call 1
  // with "not found" for the unknown id, call 2 fails, and since nothing came back the answered
  // batch does not hide the error.
  const Case cases[] = {
      {"every batch fails", {ids[0], ids[1]}, {1, 2}, ClientError::network("batch 1")},
      // An answer that restores nothing does not save the restore from the failure beside it.
      {"the other batch restores nothing",
       {"missing", ids[0]},
       {2},
       ClientError::network("batch 2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = test_support::FakeSyncApi::create(model_, clock_);
    for (std::size_t nth : c.failing_calls) {
      // The message carries the number of the call, so the error compared below tells which batch
      // it came from.
      fake->hooks().add_fault({.op = ApiOp::RestoreFromTrash,
                               .error = ClientError::network("batch " + std::to_string(nth)),
                               .nth = nth});
    }
    EXPECT_EQ(restore(*fake, with_header(1), c.ids, clock_), std::unexpected(c.error));
  }
  EXPECT_TRUE(in_trash("/f1.txt"));
}

TEST_F(TrashRestoreTest, FeatureDisabledFailsTheWholeRestoreWhicheverBatchMeetsIt) {
  // One id per batch below: the first file is restored, then the second call meets the disabled
  // feature. The caller gets the error although "/f1.txt" is already back, so an error does not
  // mean that nothing has changed.
  const auto ids = trashed_files(2);
  api_->hooks().add_fault(
      {.op = ApiOp::RestoreFromTrash, .error = api(ErrorCode::FeatureDisabled), .nth = 2});

  EXPECT_THAT(run(with_header(1), ids), IsApiError(ErrorCode::FeatureDisabled));
  EXPECT_TRUE(exists("/f1.txt")) << "the first batch did reach the server";

  // From the first listing of a server without operation ids nothing is restored at all.
  api_->hooks().clear_faults();
  api_->hooks().add_fault({.op = ApiOp::TrashPage, .error = api(ErrorCode::FeatureDisabled)});
  // Asks for the second file alone, as the first has left the trash.
  EXPECT_THAT(run(without_header(), {ids[1]}), IsApiError(ErrorCode::FeatureDisabled));
  // The two calls are those of the first half; the failed listing stopped the restore before it
  // sent anything.
  EXPECT_EQ(restores().size(), 2u);
  EXPECT_TRUE(in_trash("/f2.txt"));
}

// The operation id is random, so without random bytes there is no id, and the batch must fail
// before it is sent instead of going out without one.
TEST_F(TrashRestoreTest, AFailingRandomSourceFailsTheBatchAndSendsNothing) {
  const auto ids = trashed_files(1);
  // Declared outside the block so that it outlives the failing source. It starts out as a success
  // with an empty list, so the check for an error depends on what `run` returned.
  http::ApiResult<std::vector<TrashRestoreResult>> results;
  {
    platform::testing_support::FailingRandom failing;
    results = run(with_header(), ids);
  }
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().kind(), ClientError::Kind::Protocol);
  EXPECT_TRUE(restores().empty());
  EXPECT_TRUE(in_trash("/f1.txt"));
  // `back` on an empty list is undefined, hence the hard stop first.
  ASSERT_FALSE(log().empty());
  EXPECT_THAT(log().back(), testing::StartsWith("AVVISO ripristino dal cestino non riuscito: "));
}

// --- the follow-up ---------------------------------------------------------------------------

TEST_F(TrashRestoreTest, OnlyServersWithoutOperationIdsGetTheFollowUp) {
  struct Case {
    bool header;
    bool with_ids;
    std::size_t listings;
    std::size_t restores;
  };
  // Both a missing id and a header keep the follow-up from restoring anything. In the last row the
  // content is a file, so no restored folder is left to follow and no third listing is made.
  const Case cases[] = {
      {true, false, 0, 0},
      {true, true, 0, 1},
      {false, false, 1, 0},
      {false, true, 2, 2},  // before, one pass, and the content's restore
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "header " << c.header << ", ids " << c.with_ids);
    // A model of its own for each case, so `put` and `trash_at`, which work on the fixture's
    // model, cannot be used.
    test_support::ArchiveModel model(clock_);
    auto fake = test_support::FakeSyncApi::create(model, clock_);
    auto made = model.put_folder(kPersonal, NodeId("0"), "P");
    ASSERT_THAT(made, IsOk());
    ASSERT_THAT(model.put_file(kPersonal, made->id, "a.txt", Content::text("a")), IsOk());
    clock_.set_unix_secs(kT0);
    // The file goes 10 seconds before its folder, well inside the minute, and so has an entry of
    // its own.
    ASSERT_TRUE(model.trash_as_other(kPersonal, model.entry_at(kPersonal, "/P/a.txt")->id));
    clock_.set_unix_secs(kT0 + 10);
    ASSERT_TRUE(model.trash_as_other(kPersonal, made->id));
    std::vector<std::string> ids;
    // The folder was trashed last, and the model's records end with the latest one.
    if (c.with_ids) ids.push_back(model.trash(kPersonal).back().item.id);

    const auto results = restore(*fake, c.header ? with_header() : without_header(), ids, clock_);

    ASSERT_THAT(results, IsOk());
    EXPECT_EQ(fake->hooks().count_of(ApiOp::TrashPage), c.listings);
    EXPECT_EQ(fake->hooks().count_of(ApiOp::RestoreFromTrash), c.restores);
    // Two restores mean that the second was for the content, the one case in which the file may be
    // back.
    EXPECT_EQ(model.entry_at(kPersonal, "/P/a.txt").has_value(), c.restores == 2);
  }
}

// Deletions relative to the folder: b.txt at -61 is just too early, a.txt at -60 is just in time,
// and "/Progetti2" merely begins with the same letters. d.txt is never trashed itself and travels
// inside the folder.
TEST_F(TrashRestoreTest, WhatWasDeletedWithAFolderComesBackAndCountsIntoItsResult) {
  put("/Progetti/a.txt");
  put("/Progetti/b.txt");
  put("/Progetti/d.txt");
  put("/Progetti2/c.txt");
  trash_at("/Progetti/b.txt", -61);
  trash_at("/Progetti/a.txt", -60);
  trash_at("/Progetti2/c.txt", -10);
  const std::string folder = trash_at("/Progetti", 0);

  const auto results = run(without_header(), {folder});

  ASSERT_THAT(results, IsOk());
  ASSERT_EQ(results->size(), 1u) << "the content's results are not listed";
  // The server reports 2 for the folder and 1 for a.txt, 2 + 1 = 3. The log below counts the
  // follow-up's share alone, which is 1.
  EXPECT_EQ(results->at(0).restored_items, 3u) << "the folder with d.txt inside, then a.txt";
  EXPECT_TRUE(exists("/Progetti/a.txt"));
  EXPECT_TRUE(exists("/Progetti/d.txt"));
  EXPECT_TRUE(in_trash("/Progetti/b.txt"));
  EXPECT_TRUE(in_trash("/Progetti2/c.txt"));
  EXPECT_THAT(log(),
              Contains("INFO ripristino dal cestino: 1 elementi cancellati con la cartella"));
}

// a.txt would pass every rule for the folder's content, but its id was in the request, so its
// failure has to stand and must not be undone behind the caller's back.
TEST_F(TrashRestoreTest, TheFollowUpNeverSendsAnIdAlreadyAskedFor) {
  put("/P/a.txt");
  const std::string file = trash_at("/P/a.txt", -1);
  const std::string folder = trash_at("/P", 0);
  // The file's own batch fails, so it is still in the trash when the follow-up lists it.
  api_->hooks().add_fault(
      {.op = ApiOp::RestoreFromTrash, .error = ClientError::network("giù"), .nth = 2});
  TrashLimits limits = without_header();
  // One id per batch puts the folder into call 1 and the file into call 2, the one that fails.
  limits.restore_max_items = 1;

  const auto results = run(limits, {folder, file});

  ASSERT_THAT(results, IsOk());
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ(results->at(1).error, RestoreError::Conflict);
  // The second listing shows that the follow-up did look, and the unchanged two restores that it
  // sent nothing.
  EXPECT_EQ(restores().size(), 2u);
  EXPECT_EQ(listings(), 2u);
  EXPECT_TRUE(in_trash("/P/a.txt"));
}

TEST_F(TrashRestoreTest, AFolderDeletedFromTheWebIsRestoredAlone) {
  put("/W/a.txt");
  trash_at("/W/a.txt", -5);
  const std::string folder = trash_at("/W", 0);
  // Changes the origin of the folder's entry alone. Such a folder has no content to look for, so
  // the passes end before a listing is spent on them.
  model_.set_trash_deleted_from(kPersonal, folder, DeletedFrom::Web);

  const auto results = run(without_header(), {folder});

  ASSERT_THAT(results, IsOk());
  EXPECT_TRUE(exists("/W"));
  EXPECT_TRUE(in_trash("/W/a.txt"));
  EXPECT_EQ(listings(), 1u) << "no follow-up listing";
}

TEST_F(TrashRestoreTest, EachRestoredItemCountsWhatTheServerSaysOrOneWhenItSaysNothing) {
  put("/P/zero.txt");
  put("/P/seven.txt");
  trash_at("/P/zero.txt", -2);
  const std::string seven = trash_at("/P/seven.txt", -1);
  const std::string folder = trash_at("/P", 0);
  // Runs on the results of both restore calls: the folder reports 1, seven.txt 7 and zero.txt 0.
  api_->hooks().set_restore_edit([&](std::vector<TrashRestoreResult>& results) {
    for (auto& result : results) {
      result.restored_items = result.id == seven ? 7 : result.id == folder ? 1 : 0;
    }
  });

  const auto results = run(without_header(), {folder});

  ASSERT_THAT(results, IsOk());
  // The folder's own 1, then 1 for zero.txt, whose 0 is raised to one, then 7: 9 in all.
  EXPECT_EQ(results->at(0).restored_items, 1u + 1u + 7u);
}

// Pass 1 works with P at 0, a window from -60 to 0, and finds Q at -50 and late.txt at -49. Pass 2
// works with Q, a window from -110 to -50, and finds x.txt at -100. With the listing before the
// restore that makes three.
TEST_F(TrashRestoreTest, ANestedFolderIsFollowedInTheNextPassAgainstItsOwnTimeAndPath) {
  put("/P/Q/x.txt");
  put("/P/Q/late.txt");
  trash_at("/P/Q/x.txt", -100);    // outside P's minute, inside Q's
  // Trashed before Q although its time is later, because its path can be looked up only while Q is
  // still live.
  trash_at("/P/Q/late.txt", -49);  // after Q: outside its window, inside P's
  trash_at("/P/Q", -50);
  const std::string folder = trash_at("/P", 0);

  const auto results = run(without_header(), {folder});

  ASSERT_THAT(results, IsOk());
  EXPECT_TRUE(exists("/P/Q/x.txt"));
  EXPECT_TRUE(exists("/P/Q/late.txt"));
  // P, Q, late.txt and x.txt with one each: what a nested folder brings back counts into the
  // folder that was asked for.
  EXPECT_EQ(results->at(0).restored_items, 1u + 1u + 1u + 1u);
  EXPECT_EQ(listings(), 3u);
}

TEST_F(TrashRestoreTest, TheTenthPassIsTheLast) {
  // Twelve nested folders, each deleted 50 s after the one inside it: one level per pass.
  std::string path;
  std::vector<std::string> paths;
  for (int level = 1; level <= 12; ++level) {
    path += "/F" + std::to_string(level);
    paths.push_back(path);
  }
  put(path, true);
  // From the inside out, so that each folder gets its own entry: F12 at -600 up to F1 at -50. The
  // next level is 50 seconds earlier and inside the window, the one after it 100 and outside, so
  // no pass can take two levels.
  for (int level = 12; level >= 1; --level) trash_at(paths[level - 1], -50 * level);
  const std::string top = trash_id_of("/F1");

  const auto results = run(without_header(), {top});

  ASSERT_THAT(results, IsOk());
  // One listing before the restore and one for each of the ten passes.
  EXPECT_EQ(listings(), 11u);
  // Pass 1 restores F2, so pass n restores F(n+1) and pass 10 ends at F11, leaving F12 in the
  // trash.
  EXPECT_TRUE(exists(paths[10])) << "F11, restored by the tenth pass";
  EXPECT_TRUE(in_trash(paths[11]));
  EXPECT_EQ(results->at(0).restored_items, 1u + 10u);
}

TEST_F(TrashRestoreTest, AFailingListingEndsTheFollowUpQuietly) {
  struct Case {
    const char* name;
    std::size_t failing_listing;
    std::size_t restores;
  };
  // The first listing's failure leaves nothing to follow; a later one ends the passes.
  const Case cases[] = {{"first listing", 1, 1}, {"follow-up listing", 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ManualClock clock(0, kT0);
    test_support::ArchiveModel model(clock);
    auto fake = test_support::FakeSyncApi::create(model, clock);
    auto made = model.put_folder(kPersonal, NodeId("0"), "P");
    ASSERT_THAT(made, IsOk());
    ASSERT_THAT(model.put_file(kPersonal, made->id, "a.txt", Content::text("a")), IsOk());
    // Both deletions happen at the same second, a distance of 0, so without the fault the file
    // would be brought back too.
    ASSERT_TRUE(model.trash_as_other(kPersonal, model.entry_at(kPersonal, "/P/a.txt")->id));
    ASSERT_TRUE(model.trash_as_other(kPersonal, made->id));
    const std::string folder = model.trash(kPersonal).back().item.id;
    fake->hooks().add_fault(
        {.op = ApiOp::TrashPage, .error = ClientError::network("giù"), .nth = c.failing_listing});

    const auto results = restore(*fake, without_header(), std::vector<std::string>{folder}, clock);

    ASSERT_THAT(results, IsOk());
    EXPECT_EQ(results->at(0).status, RestoreStatus::Restored);
    EXPECT_EQ(fake->hooks().count_of(ApiOp::RestoreFromTrash), c.restores);
    EXPECT_FALSE(model.entry_at(kPersonal, "/P/a.txt").has_value());
  }
}

// The same error that fails the whole call when a requested batch meets it is merely logged when
// it hits the content, because the folder itself is already back.
TEST_F(TrashRestoreTest, AFailedContentRestoreIsLoggedAndTheFolderStillCounts) {
  put("/P/a.txt");
  trash_at("/P/a.txt", -1);
  const std::string folder = trash_at("/P", 0);
  api_->hooks().add_fault(
      {.op = ApiOp::RestoreFromTrash, .error = api(ErrorCode::FeatureDisabled), .nth = 2});

  const auto results = run(without_header(), {folder});

  ASSERT_THAT(results, IsOk());
  EXPECT_EQ(results->at(0).restored_items, 1u);
  EXPECT_TRUE(in_trash("/P/a.txt"));
  ASSERT_FALSE(log().empty());
  // The wording differs from that of a failed requested batch, so the log tells the two apart.
  EXPECT_THAT(log().back(), testing::StartsWith("AVVISO ripristino del contenuto di una cartella "
                                                "non riuscito: errore del server: "));
}

// --- through the real client -----------------------------------------------------------------

TEST(TrashThroughTheClient, APageIsListedAndAFolderComesBackWithWhatWasDeletedWithIt) {
  test_support::ScratchDir logs;
  ASSERT_THAT(service::logfile::init(logs.path().string()), IsOk());
  // Here the requests pass through the real client to the test server, so the body and the headers
  // can be checked as well.
  test_support::SignedInAccount account;
  test_support::ArchiveModel& model = account.model;
  auto folder = model.put_folder(kPersonal, NodeId("0"), "Progetti");
  ASSERT_THAT(folder, IsOk());
  auto file = model.put_file(kPersonal, folder->id, "a.txt", Content::text("a"));
  ASSERT_THAT(file, IsOk());
  // The file first, then the folder, which gives two entries in the trash.
  ASSERT_TRUE(model.trash_as_other(kPersonal, file->id));
  ASSERT_TRUE(model.trash_as_other(kPersonal, folder->id));

  auto [sender, receiver] = service::make_fleet_channel();
  // The limits name no operation id header, so the restore has to do the follow-up itself. The
  // sender is where the restore announces that a sync is due.
  const service::TrashContext context{
      .commands = sender,
      .workspace_id = std::nullopt,
      .client = account.personal_client(),
      .limits = std::make_shared<const TrashLimits>(without_header())};

  const auto page = service::trash_list(context, std::nullopt);
  ASSERT_THAT(page, IsOk());
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_FALSE(page->next_cursor.has_value());
  const auto listed_folder =
      std::find_if(page->items.begin(), page->items.end(),
                   [](const auto& item) { return item.kind == protocol::NodeKind::Folder; });
  // A hard stop, since the iterator is dereferenced right after.
  ASSERT_NE(listed_folder, page->items.end());
  EXPECT_EQ(listed_folder->original_path, "/Progetti");

  const std::vector<std::string> ids = {listed_folder->id};
  const auto results = service::trash_restore(context, ids, *account.test.clock);

  ASSERT_THAT(results, IsOk());
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ(results->at(0).status, RestoreStatus::Restored);
  // The folder and its file, although the list has one result for the one id asked for.
  EXPECT_EQ(results->at(0).restored_items, 2u);
  EXPECT_TRUE(model.entry_at(kPersonal, "/Progetti/a.txt").has_value());
  EXPECT_TRUE(model.trash(kPersonal).empty());
  // The folder, then its content: each under an operation id of its own.
  const auto restore_request = account.last_request("POST trash/restore");
  EXPECT_EQ(account.server->count("POST trash/restore"), 2u);
  // The other one of the two listed items, whichever order the page had.
  const std::string file_id = page->items[0].id == ids[0] ? page->items[1].id : page->items[0].id;
  EXPECT_EQ(restore_request.body, "{\"ids\":[\"" + file_id + "\"]}");
  const auto key = restore_request.header("Idempotency-Key");
  // The key is sent even though the limits name no header: they decide on the follow-up, not on
  // whether an operation id goes out.
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(std::regex_match(*key, std::regex("restore-[0-9a-f]{32}"))) << *key;
  // `std::get` throws when something other than a message was received, so a missing sync command
  // fails the test here.
  EXPECT_EQ(std::get<service::FleetMessage>(receiver.try_receive()),
            service::FleetMessage(service::Command(service::Command::SyncNow{})));
  // The summary counts the ids asked for, one of one, and not the two items that came back.
  EXPECT_THAT(test_support::log_lines_in(logs.path()),
              Contains("INFO ripristino dal cestino: 1 su 1 elementi"));
}

}  // namespace trash_restore_test
}  // namespace
