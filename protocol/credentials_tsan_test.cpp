// The in-memory credential store shared by threads.
#include "protocol/credentials.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/credentials_test_support.h"

namespace protocol {
namespace {
namespace credentials_tsan_test {

StoredCredentials session(const std::string& tag) { return test_support::tagged_session(tag); }

// Four threads replace, delete and load the same session at once; a loaded session must be whole,
// whichever thread saved it.
TEST(MemoryCredentialStore, ReadersNeverSeeAHalfReplacedSession) {
  auto store = std::make_shared<MemoryCredentialStore>();
  store->save(session("0"));
  std::atomic<bool> torn = false;
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        // The padding runs from 0 to 39 characters, so string lengths keep changing between saves:
        // writer 2 at step 41 uses "2-41p".
        const std::string tag = std::to_string(w) + "-" + std::to_string(i) +
                                std::string(static_cast<std::size_t>(i % 40), 'p');
        if (i % 97 == 0) {
          store->delete_();
        } else {
          store->save(session(tag));
        }
        const std::optional<StoredCredentials> seen = store->load();
        if (seen) {
          // Rebuilds the full session from the tag in one member, so a mix of two saves differs
          // somewhere.
          const std::string seen_tag = seen->device_id.substr(std::string("device-").size());
          if (*seen != session(seen_tag)) torn = true;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
}

}  // namespace credentials_tsan_test
}  // namespace
}  // namespace protocol
