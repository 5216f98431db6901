/*
 * Checks buffered copies against trees written out by hand, then the walks that feed them. Bodies
 * go through parse_body first, so the expected trees depend on how the parser classifies numbers
 * and orders keys. The walk tests take one item by hand before buffering the rest, which shows
 * that a buffer starts where the walk stands.
 */
#include "protocol/json_value/buffered_content.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_value/parse.h"

namespace protocol::json_value {
namespace {
namespace json_value_buffered_content_test {

using BC = BufferedContent;

// The "-0" case rests on the variant's alternative: -0.0 equals 0.0 as a double, but a double
// never equals an integer alternative, so reading "-0" as integer 0 would fail here.
TEST(BufferedContent, CopiesEveryKindOfValue) {
  struct Case {
    std::string body;
    BC expected;
  };
  const std::vector<Case> cases = {
      {"null", {BC::Unit{}}},
      {"true", {true}},
      {"7", {std::uint64_t{7}}},
      {"-7", {std::int64_t{-7}}},
      {"-0", {-0.0}},
      {"2.5", {2.5}},
      {R"("t")", {std::string("t")}},
      {R"([1,null,"x"])", {BC::Sequence{{std::uint64_t{1}}, {BC::Unit{}}, {std::string("x")}}}},
      // Members in key order, as the parsed object yields them.
      {R"({"b":[],"a":{}})",
       {BC::Map{{{std::string("a")}, {BC::Map{}}}, {{std::string("b")}, {BC::Sequence{}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto value = parse_body(c.body);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(content_of(std::move(*value)), c.expected);
  }
}

TEST(BufferedContent, SaysWhatItIsInFailures) {
  EXPECT_EQ(BC{BC::Unit{}}.found(), FoundValue::null());
  EXPECT_EQ(BC{std::int64_t{-3}}.found(), FoundValue::negative_integer(-3));
  EXPECT_EQ(BC{std::string("x")}.found(), FoundValue::string("x"));
  EXPECT_EQ(BC{BC::Map{}}.found(), FoundValue::object());
}

// The keys come out as a, b, result, whatever their order in the text, so the first key is "a".
TEST(BufferedContent, WalksBufferWhatIsLeft) {
  auto object = parse_body(R"({"result":"tokens","b":1,"a":[true]})");
  ASSERT_TRUE(object.has_value());
  MemberWalk members(std::move(object->get_ref<nlohmann::json::object_t&>()));
  ASSERT_EQ(members.next_key(), "a");
  EXPECT_EQ(next_map_value_content(members), (BC{BC::Sequence{{true}}}));
  // The walk stepped past "a" when it gave the key, so two of the three members are left.
  EXPECT_EQ(members.remaining(), 2u);
  EXPECT_EQ(object_members_to_content(members),
            (BC{BC::Map{{{std::string("b")}, {std::uint64_t{1}}},
                        {{std::string("result")}, {std::string("tokens")}}}}));

  auto array = parse_body(R"(["two_factor_required","id",[]])");
  ASSERT_TRUE(array.has_value());
  ElementWalk elements(std::move(array->get_ref<nlohmann::json::array_t&>()));
  EXPECT_EQ(elements.next_element(), "two_factor_required");
  EXPECT_EQ(array_items_to_content(elements),
            (BC{BC::Sequence{{std::string("id")}, {BC::Sequence{}}}}));
  EXPECT_EQ(elements.remaining(), 0u);
}

// Taking fails both before the first next_key and after the value has been taken once. The second
// failure shows that a moved-from value is not handed out again.
TEST(MemberWalk, GivesAParkedValueOnceAndGuardsAnEmptySlot) {
  MemberWalk walk(nlohmann::json::object_t{{"k", 1}});
  EXPECT_EQ(walk.take_value().error(), DecodeError::custom("value is missing"));
  ASSERT_EQ(walk.next_key(), "k");
  EXPECT_EQ(walk.take_value(), nlohmann::json(1));
  EXPECT_EQ(walk.take_value().error(), DecodeError::custom("value is missing"));
  EXPECT_EQ(walk.next_key(), std::nullopt);
}

}  // namespace json_value_buffered_content_test
}  // namespace
}  // namespace protocol::json_value
