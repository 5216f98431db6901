// Authorised requests from many threads at once against one account.
#include <latch>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/space_client.h"
#include "testing/expected_matchers.h"
#include "testing/harness/signed_in_account.h"

namespace http {
namespace {
namespace client_space_client_tsan_test {

using test_support::SignedInAccount;
using testing_support::IsOk;

constexpr int kThreads = 16;

TEST(SpaceClientThreads, ManyRequestsWithAnExpiredTokenCauseOneRefreshAndAllSucceed) {
  SignedInAccount account;
  account.model.add_workspace({.id = "w1", .name = "Progetti", .root_id = "w1-root"});
  const auto client = account.personal_client();
  ASSERT_THAT(client->account(), IsOk());
  account.expire_access_token();

  std::vector<ApiResult<std::string>> cursors(
      kThreads, ApiResult<std::string>(std::unexpect, protocol::ClientError::network("")));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Half through the personal client, half through a workspace client of the same account.
      const SyncApiHandle handle = i % 2 == 0 ? SyncApiHandle(client) : client->for_workspace("w1");
      start.arrive_and_wait();
      cursors[i] = handle->latest_cursor();
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_THAT(cursors, testing::Each(IsOk()));
  EXPECT_EQ(account.server->count("POST auth/refresh"), 1u);
  EXPECT_EQ(client->api().refresh_epoch(), 1u);
  // Every request was sent once, and once more only if the server refused its token.
  const std::size_t sent = account.server->count("GET changes/latest");
  EXPECT_GE(sent, static_cast<std::size_t>(kThreads));
  EXPECT_LE(sent, static_cast<std::size_t>(2 * kThreads));
}

}  // namespace client_space_client_tsan_test
}  // namespace
}  // namespace http
