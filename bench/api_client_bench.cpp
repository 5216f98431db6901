// What handing out the cached access token costs every request: `ensure_fresh_token` on its
// common path, from 1 and from 32 threads at once, against the same threads copying a string
// under a bare mutex, compared through the shared ratio helper. The common path is one lock and
// one copy, so the ratio should stay near 1 at both thread counts.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "bench/run_size.h"
#include "http/client/api_client.h"
#include "testing/fake_credential_store.h"
#include "testing/http_client_env.h"

namespace {

constexpr int kCallsPerThread = 20'000;

void on_threads(int count, const std::function<void()>& body) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads.emplace_back(body);
  for (std::thread& thread : threads) thread.join();
}

void BM_EnsureFreshTokenAgainstBareCopy(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  protocol::StoredCredentials session;
  session.server_url = "https://archive.test";
  session.account_email = "anna@example.test";
  session.device_id = "dev-anna";
  session.refresh_token = "rt-" + std::string(40, 'r');
  session.access_token = "at-" + std::string(40, 'a');
  http::core_test::TestEnvironment test;
  auto api = http::ApiClient::create(session.server_url, http::core_test::test_config(),
                                     std::make_shared<test_support::FakeCredentialStore>(session),
                                     test.environment);
  if (!api || !(*api)->ensure_fresh_token(0)) {
    state.SkipWithError("no client with a cached token");
    return;
  }
  std::mutex bare_mutex;
  const std::string bare_token = *session.access_token;

  bench::ratio(
      state,
      [&] {
        on_threads(threads, [&] {
          for (int i = 0; i < kCallsPerThread; ++i) {
            auto token = (*api)->ensure_fresh_token((*api)->refresh_epoch());
            benchmark::DoNotOptimize(token);
          }
        });
      },
      [&] {
        on_threads(threads, [&] {
          for (int i = 0; i < kCallsPerThread; ++i) {
            std::string token;
            {
              const std::lock_guard lock(bare_mutex);
              token = bare_token;
            }
            benchmark::DoNotOptimize(token);
          }
        });
      });
}
BENCHMARK(BM_EnsureFreshTokenAgainstBareCopy)
    ->Arg(1)
    ->Arg(32)
    ->UseRealTime()
    ->MinTime(bench::min_seconds(5));

}  // namespace

BENCHMARK_MAIN();
