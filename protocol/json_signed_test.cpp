/*
 * Checks the signed integer and double readers through small records, so each number passes
 * through a declared member as it would in use. Every table row holds a body and the value it must
 * give, or none where the read must fail. The rows sit on the ends of each range and just beyond
 * them.
 */
#include "protocol/json_signed.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "protocol/json_text/record.h"

namespace protocol::json_text {
namespace {
namespace json_signed_test {

struct Stamped {
  std::int64_t at = 0;
  static constexpr auto json_declaration() {
    return json_record::declare<Stamped>(
        "Stamped", json_record::required<json_record::I64>("at", &Stamped::at));
  }
};

TEST(I64FromText, TheWholeSignedRangeAndNothingElse) {
  struct Case {
    std::string body;
    std::optional<std::int64_t> read;  // none: refused
  };
  // Both ends of the 64-bit range must read; 9223372036854775808, one past the upper end, must
  // not.
  const Case cases[] = {
      {R"({"at":0})", 0},
      {R"({"at":-5})", -5},
      {R"({"at":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"at":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {R"({"at":9223372036854775808})", std::nullopt},
      {R"({"at":1.5})", std::nullopt},
      {R"({"at":"7"})", std::nullopt},
      {R"({"at":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_body<Stamped>(c.body);
    if (c.read) {
      // The message is streamed only when the assertion fails, so error() is not called on a good
      // read.
      ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().message();
      EXPECT_EQ(read->at, *c.read) << c.body;
    } else {
      EXPECT_FALSE(read.has_value()) << c.body;
    }
  }
  // The table only shows that this body is refused. Here the kind is pinned too: an integer out of
  // range is an invalid value, not a wrong type.
  auto too_large = read_body<Stamped>(R"({"at":9223372036854775808})");
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind(), DecodeErrorKind::InvalidValue);
}

struct Placed {
  std::int32_t x = 0;
  double width = 0;
  static constexpr auto json_declaration() {
    return json_record::declare<Placed>(
        "Placed", json_record::required<json_record::I32>("x", &Placed::x),
        json_record::required<json_record::F64>("w", &Placed::width));
  }
};

TEST(I32AndF64FromText, IntegersInTheirRangeAndAnyNumber) {
  struct Case {
    std::string body;
    std::optional<Placed> read;  // none: refused
  };
  // Each refused row has one bad member beside a good one, so the failure can come from that
  // member alone: 1e1 is refused for x, while 1e3 is fine for w.
  const Case cases[] = {
      {R"({"x":-2147483648,"w":940})", Placed{std::numeric_limits<std::int32_t>::min(), 940}},
      {R"({"x":2147483647,"w":-0.5})", Placed{std::numeric_limits<std::int32_t>::max(), -0.5}},
      {R"({"x":0,"w":1e3})", Placed{0, 1000}},
      {R"({"x":0,"w":-7})", Placed{0, -7}},
      {R"({"x":2147483648,"w":1})", std::nullopt},
      {R"({"x":-2147483649,"w":1})", std::nullopt},
      {R"({"x":10.5,"w":1})", std::nullopt},
      {R"({"x":1e1,"w":1})", std::nullopt},
      {R"({"x":0,"w":null})", std::nullopt},
      {R"({"x":0,"w":"1"})", std::nullopt},
      {R"({"x":0,"w":1e400})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_body<Placed>(c.body);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().message();
      EXPECT_EQ(read->x, c.read->x) << c.body;
      // Exact comparison works because 940, -0.5, 1000 and -7 all have exact doubles.
      EXPECT_EQ(read->width, c.read->width) << c.body;
    } else {
      EXPECT_FALSE(read.has_value()) << c.body;
    }
  }
}

}  // namespace json_signed_test
}  // namespace
}  // namespace protocol::json_text
