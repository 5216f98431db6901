#include "protocol/credentials.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {

StoredCredentials session(std::string tag) {
  return StoredCredentials{
      .server_url = "https://archivio.example/" + tag,
      .account_email = tag + "@example.it",
      .device_id = "device-" + tag,
      .refresh_token = "refresh-" + tag,
      .access_token = "access-" + tag,
  };
}

TEST(StoredCredentials, IsBuiltFromATokenPairWithoutTheLifetimes) {
  const TokenPair tokens{.access_token = "at",
                         .access_expires_in_s = 3600,
                         .refresh_token = "rt",
                         .device_id = "dev",
                         .refresh_expires_in_s = 86400};
  EXPECT_EQ(StoredCredentials::from_token_pair("https://a.example", "", tokens),
            (StoredCredentials{.server_url = "https://a.example",
                               .account_email = "",
                               .device_id = "dev",
                               .refresh_token = "rt",
                               .access_token = "at"}));
  const TokenPair empty_access{.access_token = "", .refresh_token = "rt", .device_id = "dev"};
  EXPECT_EQ(StoredCredentials::from_token_pair("s", "e", empty_access).access_token, "")
      << "an empty access token is still present";
}

TEST(StoredCredentials, IsWrittenAsCompactJsonInDeclarationOrder) {
  struct Case {
    std::string label;
    StoredCredentials session;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"with access token", session("a"),
       R"({"server_url":"https://archivio.example/a","account_email":"a@example.it",)"
       R"("device_id":"device-a","refresh_token":"refresh-a","access_token":"access-a"})"},
      {"without access token",
       StoredCredentials{
           .server_url = "s", .account_email = "", .device_id = "d", .refresh_token = "r"},
       R"({"server_url":"s","account_email":"","device_id":"d","refresh_token":"r",)"
       R"("access_token":null})"},
      {"escapes", StoredCredentials{.server_url = "a\"\\\n\u00e8", .access_token = "\x01"},
       R"({"server_url":"a\"\\\n)"
       "\u00e8"
       R"(","account_email":"","device_id":"","refresh_token":"","access_token":"\u0001"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.session.to_json(), c.expected) << c.label;
}

TEST(MemoryCredentialStore, HoldsOneSessionAndHandsOutCopies) {
  auto store = std::make_shared<MemoryCredentialStore>();
  EXPECT_EQ(store->load(), std::nullopt) << "a new store is empty";
  EXPECT_EQ(store->load_cached().value(), std::nullopt);
  EXPECT_EQ(store->read_keychain().value(), std::nullopt);

  StoredCredentials first = session("1");
  store->save(first);
  first.refresh_token = "changed after saving";
  EXPECT_EQ(store->load(), session("1")) << "the store took a copy";

  std::optional<StoredCredentials> loaded = store->load();
  loaded->access_token.reset();
  EXPECT_EQ(store->load(), session("1")) << "changing a loaded copy leaves the store alone";
  EXPECT_EQ(store->load_cached().value(), session("1"));
  EXPECT_EQ(store->read_keychain().value(), session("1"));
  EXPECT_FALSE(store->memory_only()) << "even right after a save";

  store->save(session("2"));
  EXPECT_EQ(store->load(), session("2")) << "a second save replaces the first";

  store->delete_();
  EXPECT_EQ(store->load(), std::nullopt);
  EXPECT_EQ(store->load_cached().value(), std::nullopt);
  store->delete_();
  EXPECT_EQ(store->load(), std::nullopt) << "deleting an empty store is harmless";
  EXPECT_FALSE(store->memory_only());
}

TEST(MemoryCredentialStore, IsUsedThroughTheInterface) {
  std::shared_ptr<CredentialStore> store = std::make_shared<MemoryCredentialStore>();
  store->save(session("x"));
  EXPECT_EQ(store->load_cached().value(), session("x"));
}

TEST(MemoryCredentialStore, ReadersNeverSeeAHalfReplacedSession) {
  auto store = std::make_shared<MemoryCredentialStore>();
  store->save(session("0"));
  std::atomic<bool> torn = false;
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        const std::string tag = std::to_string(w) + "-" + std::to_string(i) +
                                std::string(static_cast<std::size_t>(i % 40), 'p');
        if (i % 97 == 0) {
          store->delete_();
        } else {
          store->save(session(tag));
        }
        const std::optional<StoredCredentials> seen = store->load();
        if (seen) {
          const std::string seen_tag = seen->device_id.substr(std::string("device-").size());
          if (*seen != session(seen_tag)) torn = true;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace protocol
