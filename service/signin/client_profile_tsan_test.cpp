// The settings slots written while other threads build profiles: every profile must hold one of
// the values written, whole.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/signin/client_profile.h"
#include "testing/run_counts.h"

namespace service {
namespace {
namespace signin_client_profile_tsan_test {

using http::proxy::ProxySetting;
using testing::AnyOfArray;

TEST(ClientProfileRace, EveryProfileHoldsAWrittenValueWhole) {
  const std::size_t rounds = testing_support::runs_from_env("VELUCARTA_RACE_ROUNDS", 300);
  // Longer than any short-string buffer, so a torn copy could not pass for a written value.
  const std::vector<std::string> languages = {"it", "en", std::string(200, 'a') + "-lingua",
                                              std::string(300, 'b') + "-language"};
  const std::vector<ProxySetting> proxies = {
      ProxySetting::system(), ProxySetting::none(),
      ProxySetting::manual("http://" + std::string(200, 'p') + ".example.test:3128"),
      ProxySetting::manual("http://utente:" + std::string(250, 's') + "@proxy.example.test:8080")};

  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    for (std::size_t i = 0; i < rounds; ++i) set_language(languages[i % languages.size()]);
  });
  writers.emplace_back([&] {
    for (std::size_t i = 0; i < rounds; ++i) set_proxy(proxies[(i * 3) % proxies.size()]);
  });

  std::vector<std::thread> readers;
  std::atomic<std::size_t> built{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, quick = r % 2 == 1] {
      // At least a few profiles each, then as many as the writers leave time for.
      for (std::size_t n = 0; n < 8 || writing.load(); ++n) {
        const http::HttpClientConfig config =
            quick ? client_profile_quick(std::nullopt) : client_profile(std::nullopt);
        EXPECT_THAT(config.language, AnyOfArray(languages));
        EXPECT_THAT(config.proxy, AnyOfArray(proxies));
        built.fetch_add(1);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing.store(false);
  for (std::thread& reader : readers) reader.join();

  EXPECT_GE(built.load(), 24u);
  // The last writes are what later profiles carry.
  EXPECT_EQ(client_profile(std::nullopt).language, languages[(rounds - 1) % languages.size()]);
  EXPECT_EQ(client_profile(std::nullopt).proxy, proxies[((rounds - 1) * 3) % proxies.size()]);
}

}  // namespace signin_client_profile_tsan_test
}  // namespace
}  // namespace service
