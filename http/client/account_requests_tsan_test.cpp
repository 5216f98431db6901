// The web hand-off's worker, which the link opener stops waiting for after its own limit: it
// keeps the client alive on its own handle and finishes after its caller has let go.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "testing/harness/signed_in_account.h"

namespace http {
namespace {
namespace client_account_requests_tsan_test {

using namespace std::chrono_literals;
using test_support::ScriptedAnswer;
using test_support::SignedInAccount;

TEST(HandoffWorker, FinishesOnItsOwnHandleAfterItsCallerStoppedWaiting) {
  SignedInAccount account;
  std::shared_ptr<SpaceClient> client = account.personal_client();
  ScriptedAnswer slow;
  slow.delay = 400ms;
  account.server->script("POST web-handoff", 0, slow);

  std::promise<std::expected<std::string, HandoffError>> result;
  std::future<std::expected<std::string, HandoffError>> answer = result.get_future();
  std::thread worker([client, &result] {
    result.set_value(client->api().web_handoff(*client, "/docs", 5s));
  });
  // The caller gives up before the server answers and drops its handle.
  EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout);
  std::weak_ptr<SpaceClient> watch = client;
  client.reset();
  worker.join();
  EXPECT_EQ(answer.get(), account.server->typed_url() + "/docs");
  EXPECT_TRUE(watch.expired());
}

}  // namespace client_account_requests_tsan_test
}  // namespace
}  // namespace http
