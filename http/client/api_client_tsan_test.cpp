// The account's client where threads meet: one refresh for many refused requests, the failure
// of a run handed to those queued behind it, one store read for concurrent first loads, and the
// keychain catch-up that never waits for a running refresh.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/api_client.h"
#include "testing/expected_matchers.h"
#include "testing/harness/signed_in_account.h"

namespace http {
namespace {
namespace client_api_client_tsan_test {

using protocol::ClientError;
using protocol::ErrorCode;
using protocol::StoredCredentials;
using test_support::ScriptedAnswer;
using test_support::SignedInAccount;
using testing::Each;
using testing_support::IsApiError;
using testing_support::IsOk;

// Counted on the scripted server, which is how the tests tell one shared run from one run for each
// thread.
constexpr const char* kRefreshRoute = "POST auth/refresh";
constexpr int kThreads = 16;

using TokenResult = std::expected<std::string, ClientError>;

// Each thread takes a token and its epoch, waits until all have, then refreshes after the
// server refused that token, as a request does after a 401.
std::vector<TokenResult> refresh_at_once(ApiClient& api, SignedInAccount& account) {
  // Every slot starts as a failure, so a thread that never wrote its result would show up in the
  // checks. The vector is not resized afterwards and each thread writes only its own index, so the
  // slots need no lock.
  std::vector<TokenResult> results(kThreads, TokenResult(std::unexpect, ClientError::network("")));
  // One more than the threads, 16 + 1 = 17, because the main thread is a party too and goes on
  // only when all sixteen have their token.
  std::latch taken(kThreads + 1);
  std::latch refused(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::uint64_t epoch = api.refresh_epoch();
      const auto token = api.ensure_fresh_token(epoch);
      // Counted down before the token is checked: a thread that returned early without it would
      // leave the main thread waiting for good.
      taken.count_down();
      refused.wait();
      if (!token) {
        results[i] = token;
        return;
      }
      RefreshRun run = api.lock_refresh();
      results[i] = api.refresh_session(run, *token, epoch);
    });
  }
  taken.arrive_and_wait();
  // Runs between the two latches, when every thread holds its old token and epoch and none has yet
  // asked for the run.
  account.expire_access_token();
  refused.count_down();
  for (std::thread& thread : threads) thread.join();
  return results;
}

TEST(ApiClientThreads, ManyRefusedRequestsAtOnceCauseOneRefreshAndAllGetTheNewToken) {
  SignedInAccount account;
  const auto api = account.client();
  const auto results = refresh_at_once(*api, account);

  ASSERT_THAT(results, Each(IsOk()));
  for (const TokenResult& result : results) EXPECT_EQ(*result, *results.front());
  EXPECT_NE(*results.front(), account.tokens.access_token);
  EXPECT_THAT(account.sign_in.authorize(*results.front()), IsOk());
  // Sixteen refused threads leave one request, one step of the epoch from 0 to 1 and one save.
  EXPECT_EQ(account.server->count(kRefreshRoute), 1u);
  EXPECT_EQ(api->refresh_epoch(), 1u);
  EXPECT_EQ(account.store->saves(), 1u);
}

TEST(ApiClientThreads, ThreadsQueuedBehindAFailedRunGetItsFailureWithoutAnotherRequest) {
  SignedInAccount account;
  ScriptedAnswer refused;
  refused.status = 400;
  refused.body = R"({"error": {"code": "invalid_request", "message": "richiesta non valida"}})";
  account.server->script(kRefreshRoute, 1, refused);
  const auto api = account.client();
  const auto results = refresh_at_once(*api, account);

  EXPECT_THAT(results, Each(IsApiError(ErrorCode::InvalidRequest)));
  EXPECT_EQ(account.server->count(kRefreshRoute), 1u);
  // A failed run moves the epoch as well, which lets the threads that came with epoch 0 see that a
  // run has ended since they took their token.
  EXPECT_EQ(api->refresh_epoch(), 1u);
  EXPECT_EQ(account.store->deletes(), 0u);

  // A request that starts after the run tries again.
  RefreshRun run = api->lock_refresh();
  // Passes the epoch as it is now, 1, not the 0 the threads held, so the earlier failure does not
  // answer this call.
  EXPECT_THAT(api->refresh_session(run, account.tokens.access_token, api->refresh_epoch()), IsOk());
  EXPECT_EQ(account.server->count(kRefreshRoute), 2u);
}

TEST(ApiClientThreads, ConcurrentFirstLoadsReadTheStoreOnce) {
  SignedInAccount account;
  const auto api = account.client();
  // No extra count here: the main thread takes no part, and the last thread to arrive releases all
  // of them.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<std::expected<StoredCredentials, ClientError>> loaded(
      kThreads,
      std::expected<StoredCredentials, ClientError>(std::unexpect, ClientError::network("")));
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      loaded[i] = api->load_credentials();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& each : loaded) EXPECT_THAT(each, testing_support::IsOkAndHolds(account.session));
  EXPECT_EQ(account.store->keychain_reads(), 1u);
}

TEST(ApiClientThreads, TheKeychainCatchUpGoesOnWhileARefreshRuns) {
  SignedInAccount account;
  const auto api = account.client();
  account.store->set_saves_stay_in_memory(true);
  ASSERT_THAT(api->load_credentials(), IsOk());
  api->store_credentials(account.session);
  // Makes the retry due, so that in the block below only the held run can keep it back.
  account.test.clock->advance(ApiClient::kKeychainRetryIntervalMs);

  {
    const RefreshRun held = api->lock_refresh();
    // Joined while this thread still holds the run: a catch-up that waited for the run would hang
    // the test here.
    std::thread([&] { api->retry_keychain_save(); }).join();
    EXPECT_EQ(account.store->saves(), 1u);
  }
  std::thread([&] { api->retry_keychain_save(); }).join();
  // The clock has not moved since the skipped attempt, so skipping did not use up the retry that
  // was due.
  EXPECT_EQ(account.store->saves(), 2u);
}

}  // namespace client_api_client_tsan_test
}  // namespace
}  // namespace http
