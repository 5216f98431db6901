/*
 * Checks how absent values, enumerations, integers and lists of texts come out as JSON.
 */
#include "app/core/encodings.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/wire_enums.h"

namespace app::view {
namespace {
namespace core_encodings_test {

TEST(PageEncodings, AbsentValuesAndLists) {
  EXPECT_EQ(or_null(std::optional<std::string>{}), Json(nullptr));
  // NodeKind has a wire_name(), so or_null writes that name; the integer below has none and is
  // written as itself.
  EXPECT_EQ(or_null(std::optional<protocol::NodeKind>(protocol::NodeKind::Folder)), Json("folder"));
  EXPECT_EQ(or_null(std::optional<std::int64_t>(-3)).dump(), "-3");
  EXPECT_EQ(text_array({}).dump(), "[]");
  // Given out of alphabetical order, to show that the list is not sorted.
  EXPECT_EQ(text_array({"b", "a"}).dump(), R"(["b","a"])");
}

}  // namespace core_encodings_test
}  // namespace
}  // namespace app::view
