/*
 * Pins the exact lists both helpers produce, including for a zero count and an empty map, where
 * nothing may be added.
 */
#include "engine/plan/collect.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine::plan {
namespace {
namespace plan_collect_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CollectChildren, RepeatsTheValueCountTimes) {
  EXPECT_THAT(collect_children(0, "x"), IsEmpty());
  EXPECT_THAT(collect_children(0, std::nullopt), IsEmpty());
  // A count of 1 skips the copying loop and only moves the value in; 3 makes two copies, then the
  // move.
  EXPECT_THAT(collect_children(1, "x"), ElementsAre("x"));
  EXPECT_THAT(collect_children(3, "cartella"), ElementsAre("cartella", "cartella", "cartella"));
  EXPECT_THAT(collect_children(2, std::nullopt), ElementsAre(std::nullopt, std::nullopt));
  // An empty text is a value, not an absent one.
  EXPECT_THAT(collect_children(2, ""), ElementsAre("", ""));
}

TEST(CollectMapValues, AppendsTheKeysInAscendingOrderAfterWhatIsThere) {
  struct Record {
    int weight = 0;
  };
  // Inserted out of order, so the sequence must come from the map. std::string compares chars as
  // unsigned, which puts 0xC3 after 'b' (0x62) even where char is signed.
  const std::map<std::string, Record> map{{"b", {2}}, {"B", {1}}, {"a", {3}}, {"\xc3\xa9", {4}}};
  std::vector<std::string> out{"kept"};
  collect_map_values(map, out);
  // Byte order: upper case before lower case, multi-byte characters last.
  EXPECT_THAT(out, ElementsAre("kept", "B", "a", "b", "\xc3\xa9"));

  std::vector<std::string> untouched{"only"};
  collect_map_values(std::map<std::string, Record>{}, untouched);
  EXPECT_THAT(untouched, ElementsAre("only"));
}

}  // namespace plan_collect_test
}  // namespace
}  // namespace engine::plan
