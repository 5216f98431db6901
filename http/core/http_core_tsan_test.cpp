/*
 * Checks request pacing and URL building on an HttpCore made from a test environment. The pacing
 * tests read a clock that the test advances by hand, so start times are compared as exact
 * milliseconds. The identifier test sends a real request to a loopback server and reads back the
 * bytes that arrived.
 */
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/core/http_core.h"
#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/servers/raw_server.h"

namespace http {
namespace {
namespace core_http_core_tsan_test {

using namespace std::chrono_literals;
using testing_support::IsOk;

TEST(Pacing, ThreeThreadsStartOneIntervalApart) {
  core_test::TestEnvironment test;
  HttpClientConfig config = core_test::test_config();
  config.min_request_interval = 1s;
  auto core = HttpCore::new_("https://archive.test", config, test.environment);
  ASSERT_THAT(core, IsOk());
  std::mutex starts_mutex;  // guards starts
  std::vector<std::uint64_t> starts;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      (*core)->pace_request();
      const std::uint64_t now = test.clock->now_ms();
      const std::lock_guard lock(starts_mutex);
      starts.push_back(now);
    });
  }
  const auto started = [&] {
    const std::lock_guard lock(starts_mutex);
    return starts.size();
  };
  // Step 1 sees the start at 1'000'000 and moves the clock to 1'001'000. Step 2 sees the second
  // start and moves it to 1'002'000, which frees the third thread for the join.
  for (std::size_t step = 1; step <= 2; ++step) {
    // One request has started and the next sleeps: only then may time move on.
    for (int i = 0; i < 500 && started() < step; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(started(), step);
    // If the clock moved before the next thread was asleep, the start times would depend on
    // scheduling.
    ASSERT_TRUE(test.clock->wait_for_sleepers(1, 5s));
    test.clock->advance(1'000);
  }
  for (std::thread& thread : threads) thread.join();
  // The threads append in whatever order they win the lock, so only the sorted times can be
  // compared.
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{1'000'000, 1'001'000, 1'002'000}));
}

TEST(HttpCore, AnIdentifierStaysInsideItsSegmentOnTheWire) {
  test_support::RawServer server([](test_support::RawConnection& c) {
    c.read_request();
    c.send("HTTP/1.1 204 No Content\r\n\r\n");
  });
  core_test::TestEnvironment test;
  HttpClientConfig config = core_test::test_config();
  config.allow_plain_http = true;
  auto core = HttpCore::new_(server.url("localhost"), config, test.environment);
  ASSERT_THAT(core, IsOk());
  // The middle segment holds a slash, a question mark, a hash, a percent sign and a space.
  // Unescaped, they would split the path, start a query or cut off a fragment.
  const auto url = (*core)->endpoint_url({"nodes", "a/b?c#d%e f", "x"});
  ASSERT_THAT(url, IsOk());
  transport::Request request;
  request.url = *url;
  const RoutedAgent routed = (*core)->router().current_agent();
  auto answer = routed.agent->send(request);
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(answer->status(), 204);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with(
      "GET /api/sync/v1/nodes/a%2Fb%3Fc%23d%25e%20f/x HTTP/1.1\r\nHost: localhost:"))
      << server.requests()[0];
  EXPECT_NE(server.requests()[0].find("\r\nUser-Agent: Velucarta/1.2.3 (Linux 6.1)\r\n"),
            std::string::npos);
}

TEST(Pacing, NoIntervalNeverWaits) {
  core_test::TestEnvironment test;
  auto core = HttpCore::new_("https://archive.test", core_test::test_config(), test.environment);
  ASSERT_THAT(core, IsOk());
  for (int i = 0; i < 5; ++i) (*core)->pace_request();
  EXPECT_TRUE(test.clock->sleeps().empty());
}

}  // namespace core_http_core_tsan_test
}  // namespace
}  // namespace http
