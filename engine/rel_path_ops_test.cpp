/*
 * Checks the path operations mostly with tables of cases that pair the input components with the
 * expected result. Paths are built from component lists through path_of where possible, so that a
 * fault in split_path does not spread to the other tests; results are compared as component lists
 * or joined text.
 */
#include "engine/rel_path_ops.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace rel_path_ops_test {

using Parts = std::vector<std::string>;

// Takes the components as they are, so unlike split_path it can build a path with an empty
// component, which one ordering case needs.
RelPath path_of(Parts parts) { return RelPath(std::move(parts)); }

TEST(SplitPath, DropsEmptyPartsAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    Parts parts;
  };
  const Case cases[] = {
      {"", {}},
      {"/", {}},
      {"///", {}},
      {"a", {"a"}},
      {"a/b", {"a", "b"}},
      {"/a/b/", {"a", "b"}},
      {"a//b/", {"a", "b"}},
      // Only "/" separates: dots, blanks and backslashes are ordinary name bytes here.
      {" a /./..\\b", {" a ", ".", "..\\b"}},
      {"Progetti/città/😀.txt", {"Progetti", "città", "😀.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_path(c.text).components(), c.parts) << "text: " << c.text;
  }
}

TEST(JoinPath, JoinsWithSlashAndRoundTripsWithSplit) {
  EXPECT_EQ(join_path(path_of({})), "");
  EXPECT_EQ(join_path(path_of({"a"})), "a");
  EXPECT_EQ(join_path(split_path("/a/b/")), "a/b");
  EXPECT_EQ(join_path(path_of({"x y", "città", "f.txt"})), "x y/città/f.txt");
  // Only texts without leading, trailing or doubled slashes come back unchanged; "/a/b/" above
  // returns as "a/b".
  for (const char* text : {"a", "a/b/c", "uno/due tre/quattro.txt"}) {
    EXPECT_EQ(join_path(split_path(text)), text);
  }
}

TEST(CompareJoined, OrdersAsTheJoinedTextsDo) {
  struct Case {
    Parts a;
    Parts b;
    std::strong_ordering expected;
  };
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  // The bytes decide: "-" is 0x2d, "/" is 0x2f and "0" is 0x30, so "a-b" comes before "a/b", which
  // comes before "a0". Comparing component by component would put {"a", "b"} before {"a-b"} and
  // fail. The empty component joins to "a//b", less than "a/b" because "/" sorts before "b".
  const Case cases[] = {
      {{}, {}, equal},
      {{}, {"a"}, less},
      {{"a", "b"}, {"a", "b"}, equal},
      {{"a"}, {"a", "b"}, less},
      // "a/b" against "a-b" and "a0": the separator sorts between the two.
      {{"a", "b"}, {"a-b"}, std::strong_ordering::greater},
      {{"a", "b"}, {"a0"}, less},
      {{"ab"}, {"a", "c"}, std::strong_ordering::greater},
      {{"a", "", "b"}, {"a", "b"}, less},
      {{"clash", "both 1234.txt"}, {"clash", "both 124.txt"}, less},
      // Bytes beyond ASCII compare as unsigned values, after every ASCII byte.
      {{"caf\xc3\xa9"}, {"cafz"}, std::strong_ordering::greater},
      {{"x", "\x7f"}, {"x", "\xc3\xa9"}, less},
  };
  for (const auto& c : cases) {
    const RelPath a = path_of(c.a);
    const RelPath b = path_of(c.b);
    EXPECT_EQ(compare_joined(a, b), c.expected) << join_path(a) << " against " << join_path(b);
    // Holds the result against the order of the real joined texts, so a wrong expectation in the
    // table shows up as well.
    EXPECT_EQ(compare_joined(a, b), join_path(a) <=> join_path(b)) << join_path(a);
    // The swapped call must give the mirrored order, without which sorting by this comparison
    // would not be reliable.
    EXPECT_EQ(compare_joined(b, a), join_path(b) <=> join_path(a)) << join_path(b);
  }
}

TEST(ParentPath, DropsTheLastComponentAndHasNoneForTheRoot) {
  EXPECT_EQ(parent_path(path_of({})), std::nullopt);
  // Stops the test if there is no value, since the next line dereferences the result.
  ASSERT_TRUE(parent_path(path_of({"a"})).has_value());
  EXPECT_EQ(parent_path(path_of({"a"}))->components(), Parts{});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(parent_path(path_of({"a", "b", "c"}))->components(), (Parts{"a", "b"}));
}

TEST(ChildPath, AppendsOneComponentAndLeavesTheOriginal) {
  const RelPath base = path_of({"a"});
  EXPECT_EQ(child_path(base, "b").components(), (Parts{"a", "b"}));
  EXPECT_EQ(child_path(path_of({}), "top").components(), Parts{"top"});
  // The child is a new path; the base used two lines above still has its single component.
  EXPECT_EQ(base.components(), Parts{"a"});
}

TEST(SiblingPath, ReplacesTheLastComponentAndKeepsTheRoot) {
  const RelPath file = path_of({"a", "b.txt"});
  EXPECT_EQ(sibling_path(file, ".~sync-mv-6162").components(), (Parts{"a", ".~sync-mv-6162"}));
  EXPECT_EQ(sibling_path(path_of({"top"}), "other").components(), Parts{"other"});
  // With no last component to replace, the name "x" is ignored and the root does not turn into a
  // path "x".
  EXPECT_EQ(sibling_path(path_of({}), "x").components(), Parts{});
  EXPECT_EQ(file.components(), (Parts{"a", "b.txt"}));
}

TEST(IsAncestor, IsAProperPrefixByWholeComponents) {
  struct Case {
    Parts a;
    Parts b;
    bool expected;
  };
  // {"a"} against {"ab", "c"} is the case a plain text prefix test would get wrong. The two
  // spellings of "café" look alike but differ in bytes, one with a single code point and one with
  // a combining accent.
  const Case cases[] = {
      {{"a"}, {"a", "b"}, true},
      {{"a"}, {"a", "b", "c"}, true},
      {{"a", "b"}, {"a", "b", "c"}, true},
      {{}, {"x"}, true},
      {{"a"}, {"a"}, false},
      {{}, {}, false},
      {{"a", "b"}, {"a"}, false},
      {{"a"}, {"ab", "c"}, false},
      {{"a", "b"}, {"a", "c", "d"}, false},
      // Byte for byte: case and Unicode form both count.
      {{"A"}, {"a", "b"}, false},
      {{"caf\xc3\xa9"}, {"cafe\xcc\x81", "x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ancestor(path_of(c.a), path_of(c.b)), c.expected)
        << join_path(path_of(c.a)) << " of " << join_path(path_of(c.b));
  }
}

}  // namespace rel_path_ops_test
}  // namespace
}  // namespace engine
