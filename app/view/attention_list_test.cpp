#include "app/view/attention_list.h"

#include <gtest/gtest.h>

#include "app/view/status_reply_json.h"

namespace app::view {
namespace {
namespace view_attention_list_test {

ActivityEntry error_at(std::string path, std::int64_t at) {
  return ActivityEntry{
      service::ServiceEvent{"personal", std::nullopt,
                            engine::EngineEvent(engine::EngineEventCases::Locked{std::move(path)})},
      at, 1};
}

// Byte order of the paths: upper case before lower case, a blank before a slash, multi-byte
// letters last; and what the list held before stays in front.
TEST(CollectAttention, AppendsCopiesInTheByteOrderOfThePaths) {
  std::map<std::string, ActivityEntry> attention;
  for (const char* path : {"b.txt", "a/b", "a b", "B.txt", "\xc3\xa8.txt"}) {
    attention[path] = error_at(path, 10);
  }
  const ActivityEntry earlier = error_at("z", 1);
  std::vector<ActivityEntry> out{earlier};
  collect_attention(attention, out);
  std::vector<std::string> keys;
  for (const ActivityEntry& entry : out) {
    keys.push_back(std::get<engine::EngineEvent>(entry.event.payload)
                       .get_if<engine::EngineEventCases::Locked>()
                       ->path);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "B.txt", "a b", "a/b", "b.txt", "\xc3\xa8.txt"}));
  EXPECT_EQ(out[1], attention.at("B.txt"));
  EXPECT_EQ(attention.size(), 5u) << "the map keeps its entries";
}

TEST(CollectAttention, AnEmptyMapAddsNothing) {
  std::vector<ActivityEntry> out;
  collect_attention({}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(write_activity_entries(out), "[]");
}

}  // namespace view_attention_list_test
}  // namespace
}  // namespace app::view
