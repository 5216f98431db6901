/*
 * Hands the cache record's parser and serializer to the shared state-file fuzzer, with a few valid
 * texts to start from.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/text/unicode.h"
#include "service/state/ransomware_cache.h"
#include "testing/state_file_fuzz.h"

namespace service::state {
namespace {
namespace state_ransomware_cache_fuzz_test {

// Text that is not valid UTF-8 is turned away before the parser sees it, and both kinds of
// rejection look the same to the caller.
std::optional<RansomwareCache> read_text(std::string_view text) {
  if (!platform::unicode::is_valid_utf8(text)) return std::nullopt;
  auto record = RansomwareCache::parse(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

TEST(StateFileFuzz, RansomwareCache) {
  // The seeds are a full record, one with nulls and a negative time, and an empty object that
  // relies on every default.
  testing_support::fuzz_state_reader<RansomwareCache>(
      {R"({"etag":"\"rl-3\"","list":{"version":"3","updated_at":"2026-01-01T00:00:00Z",)"
       R"("families":12,"extensions":[".locky",".wncry"],"ransom_notes":["README.txt"]},)"
       R"("checked_at":1700000000})",
       R"({"etag":null,"list":{"version":null,"extensions":[],"ransom_notes":[]},"checked_at":-1})",
       "{}"},
      &read_text, [](const RansomwareCache& cache) { return cache.serialize(); });
}

}  // namespace state_ransomware_cache_fuzz_test
}  // namespace
}  // namespace service::state
