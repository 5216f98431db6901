// Checks of one row of a golden table of JSON documents: the writer's text is the literal written
// by hand, byte for byte (member order, escaping, null against a member left out), and the
// literal is a document the project's own reader accepts, whose content is the value the writer
// built.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/compact_json.h"
#include "protocol/json_value/parse.h"
#include "testing/expected_matchers.h"

namespace test_support {

// For the writers that give a text.
inline void expect_golden_text(const std::string& text, std::string_view golden,
                               std::string_view label) {
  EXPECT_EQ(text, golden) << label;
  const auto parsed = protocol::json_value::parse_body(golden);
  ASSERT_THAT(parsed, testing_support::IsOk()) << label;
}

// For the writers that give a value: its text is the golden one, and the golden text reads back
// as that value.
inline void expect_golden(const nlohmann::ordered_json& value, std::string_view golden,
                          std::string_view label) {
  EXPECT_EQ(protocol::compact_json(value), golden) << label;
  const auto parsed = protocol::json_value::parse_body(golden);
  ASSERT_THAT(parsed, testing_support::IsOk()) << label;
  EXPECT_EQ(*parsed, nlohmann::json(value)) << label;
}

}  // namespace test_support
