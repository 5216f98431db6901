/*
 * Holds the wrapped texts to their promises: distinct types with no implicit conversion, checked
 * while compiling, and order, equality and hashing taken from the text alone, checked at run time.
 */
#include "protocol/ids.h"

#include <string>
#include <type_traits>
#include <unordered_set>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace ids_test {

// The wrappers cannot stand in for one another or be made implicitly from a text.
static_assert(!std::is_convertible_v<NodeId, Revision>);
static_assert(!std::is_convertible_v<Revision, NodeId>);
static_assert(!std::is_convertible_v<UploadId, NodeId>);
static_assert(!std::is_convertible_v<Timestamp, Revision>);
static_assert(!std::is_convertible_v<std::string, NodeId>);

TEST(WrappedText, ComparesTextsByteForByteAsUnsignedBytes) {
  EXPECT_EQ(NodeId("a"), NodeId("a"));
  EXPECT_NE(NodeId("a"), NodeId("A"));
  EXPECT_LT(NodeId("10"), NodeId("9")) << "texts, not numbers";
  EXPECT_LT(NodeId("ab"), NodeId("abc")) << "the shorter text first on a common prefix";
  // 0xc3 is 195 unsigned, above 'z' at 122; as a signed char it would be -61 and sort first.
  EXPECT_LT(NodeId("z"), NodeId("\xc3\xa8")) << "bytes above 0x7f sort after ASCII";
  // The count constructor keeps the zero byte; a plain "\0" literal would give an empty text.
  EXPECT_LT(NodeId(""), NodeId(std::string(1, '\0')));
}

TEST(WrappedText, HashesAsItsText) {
  const std::unordered_set<NodeId> ids = {NodeId("1"), NodeId("2"), NodeId("1")};
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids.contains(NodeId("2")));
  NodeId moved("xyz");
  EXPECT_EQ(std::move(moved).text(), "xyz");
}

}  // namespace ids_test
}  // namespace
}  // namespace protocol
