// The member readers and frame options that a file of our own reads with: a 16-bit port, a map
// of texts by name, a record that is an object or nothing, and unknown members inside the
// nesting budget.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/json_record.h"
#include "protocol/json_text/record.h"

namespace protocol::json_text {
namespace {
namespace json_text_frame_options_test {

using Kind = DecodeErrorKind;
using Names = std::map<std::string, std::string>;

struct Port {
  std::optional<std::uint16_t> port;
  static constexpr auto json_declaration() {
    return json_record::declare<Port>("Port", json_record::optional("port", &Port::port));
  }
};

struct Links {
  std::optional<Names> links;
  static constexpr auto json_declaration() {
    return json_record::declare<Links>("Links", json_record::optional("links", &Links::links));
  }
};

// Read as a settings-like file: object form only, the whole depth counted.
struct Strict {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> list;
  static constexpr auto json_declaration() {
    return json_record::declare_with<Strict>(
        json_record::FrameOptions{.object_only = true, .unknown_in_budget = true}, "Strict",
        json_record::optional("name", &Strict::name), json_record::optional("list", &Strict::list));
  }
};

TEST(U16FromText, TheWholePortRangeAndNothingElse) {
  struct Case {
    std::string body;
    std::optional<std::uint16_t> read;  // none: refused
    Kind kind = Kind::InvalidType;
  };
  const Case cases[] = {
      {R"({"port":0})", 0},
      {R"({"port":65535})", 65535},
      {R"({"port":65536})", std::nullopt, Kind::InvalidValue},
      {R"({"port":70000})", std::nullopt, Kind::InvalidValue},
      {R"({"port":-1})", std::nullopt, Kind::InvalidValue},
      {R"({"port":80.0})", std::nullopt, Kind::InvalidType},
      {R"({"port":8e1})", std::nullopt, Kind::InvalidType},
      {R"({"port":"80"})", std::nullopt, Kind::InvalidType},
  };
  for (const Case& c : cases) {
    auto read = read_body<Port>(c.body);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().message();
      EXPECT_EQ(read->port, c.read) << c.body;
    } else {
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(read.error().kind(), c.kind) << c.body << ": " << read.error().message();
    }
  }
}

TEST(MapFromText, TextsByNameInByteOrderWithoutRepeats) {
  struct Case {
    std::string body;
    std::optional<Names> read;  // none: refused
    Kind kind = Kind::InvalidType;
  };
  const Case cases[] = {
      {R"({"links":{}})", Names{}},
      {R"({"links":{"website":"w","guide":"g"}})", Names{{"guide", "g"}, {"website", "w"}}},
      {R"({"links":{"a\u0062":"x"}})", Names{{"ab", "x"}}},
      {R"({"links":{"a":"1","a":"2"}})", std::nullopt, Kind::DuplicateField},
      // Equal once the escape is decoded.
      {R"({"links":{"ab":"1","a\u0062":"1"}})", std::nullopt, Kind::DuplicateField},
      {R"({"links":{"a":1}})", std::nullopt, Kind::InvalidType},
      {R"({"links":{"a":null}})", std::nullopt, Kind::InvalidType},
      {R"({"links":["a"]})", std::nullopt, Kind::InvalidType},
      {R"({"links":"a"})", std::nullopt, Kind::InvalidType},
  };
  for (const Case& c : cases) {
    auto read = read_body<Links>(c.body);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().message();
      EXPECT_EQ(read->links, c.read) << c.body;
    } else {
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(read.error().kind(), c.kind) << c.body << ": " << read.error().message();
    }
  }
  // Byte order: an accented key sorts after every ASCII one.
  auto read = read_body<Links>("{\"links\":{\"\xc3\xa0\":\"1\",\"z\":\"2\"}}");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->links->begin()->first, "z");
}

TEST(FrameOptions, ObjectOnlyRefusesTheArrayForm) {
  auto strict = read_body<Strict>(R"(["n",["a"]])");
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().kind(), Kind::InvalidType);
  auto object = read_body<Strict>(R"({"name":"n","list":["a"]})");
  ASSERT_TRUE(object.has_value()) << object.error().message();
  EXPECT_EQ(object->name, "n");
  // The default frame still takes both forms.
  EXPECT_TRUE(read_body<Port>("[8080]").has_value());
}

// With a budget of B levels at most B-1 may be open; an unknown member's value counts too.
TEST(FrameOptions, UnknownMembersTakeTheBudgetOfWhatTheyHold) {
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  struct Case {
    std::string body;
    std::uint8_t budget;
    bool reads;
  };
  const Case cases[] = {
      // The record takes one level, the unknown value the rest.
      {R"({"x":)" + nested(8) + "}", 10, true},
      {R"({"x":)" + nested(9) + "}", 10, false},
      {R"({"list":)" + nested(1) + R"(,"x":)" + nested(8) + "}", 10, true},
      {R"({"x":{"y":)" + nested(7) + "}}", 10, true},
      {R"({"x":{"y":)" + nested(8) + "}}", 10, false},
  };
  for (const Case& c : cases) {
    TextReader reader(c.body, c.budget);
    auto read = read_body<Strict>(reader);
    EXPECT_EQ(read.has_value(), c.reads) << c.body;
    if (!c.reads && !read) {
      EXPECT_EQ(read.error().kind(), Kind::RecursionLimitExceeded) << read.error().message();
    }
  }
  // The default frame skips unknown values outside the budget.
  const std::string deep = R"({"x":)" + nested(50) + "}";
  TextReader reader(deep, 10);
  EXPECT_TRUE(read_body<Port>(reader).has_value());
}

}  // namespace json_text_frame_options_test
}  // namespace
}  // namespace protocol::json_text
