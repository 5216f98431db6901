#include "platform/fs/rel_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/fs_error.h"
#include "platform/text/render.h"

namespace platform {
namespace {
namespace fs_rel_path_test {

TEST(RelPath, TextJoinsTheComponents) {
  EXPECT_EQ(RelPath{}.text(), "");
  EXPECT_TRUE(RelPath{}.is_root());
  EXPECT_EQ(RelPath({"a"}).text(), "a");
  EXPECT_EQ(RelPath({"docs", "2024", "a.txt"}).text(), "docs/2024/a.txt");
  EXPECT_EQ(RelPath(std::vector<std::string>{"x", "y"}).size(), 2u);
  RelPath built;
  built.push_back("a");
  built.push_back("b c");
  EXPECT_EQ(built, RelPath({"a", "b c"}));
  EXPECT_FALSE(built.is_root());
}

TEST(RelPath, ComponentsAreViewsOfTheJoinedText) {
  RelPath path({"docs", "a/b", "c.txt"});
  // A name holding "/" stays one name: the check refuses it, it never becomes two.
  EXPECT_EQ(path.size(), 3u);
  EXPECT_EQ(path.components(), (std::vector<std::string>{"docs", "a/b", "c.txt"}));
  EXPECT_EQ(path.text(), "docs/a/b/c.txt");
  EXPECT_EQ(path.components().first(2).text(), "docs/a/b");
  EXPECT_EQ(path.components().first(0).text(), "");
  EXPECT_EQ(RelPath(path.components().first(2)), RelPath({"docs", "a/b"}));
  EXPECT_NE(RelPath({"docs", "a", "b"}), RelPath({"docs", "a/b"}));
  path.pop_back();
  EXPECT_EQ(path, RelPath({"docs", "a/b"}));
  EXPECT_EQ(path.text(), "docs/a/b");
  EXPECT_EQ(RelPath(path, "d"), RelPath({"docs", "a/b", "d"}));
  path.pop_back();
  path.pop_back();
  EXPECT_TRUE(path.is_root());
  EXPECT_EQ(path, RelPath{});
  path.pop_back();  // the root stays the root
  EXPECT_TRUE(path.is_root());
  // Empty names keep their place, as a path built from outside input may hold them.
  const RelPath empties({"", "x", ""});
  EXPECT_EQ(empties.components(), (std::vector<std::string>{"", "x", ""}));
  EXPECT_EQ(RelPath(RelPath{}, ""), RelPath({""}));
  EXPECT_NE(RelPath({""}), RelPath{});
}

TEST(RelPath, OrdersComponentByComponent) {
  EXPECT_LT(RelPath{}, RelPath({"a"}));
  EXPECT_LT(RelPath({"a"}), RelPath({"a", "b"}));
  EXPECT_LT(RelPath({"a", "b"}), RelPath({"a-b"}));  // unlike the joined texts
  EXPECT_GT(RelPath({"a", "b"}).text(), RelPath({"a-b"}).text());
  EXPECT_NE(RelPath({"a/b"}), RelPath({"a", "b"}));
}

TEST(RelPath, HashesByItsComponents) {
  const ComponentsHash hash;
  EXPECT_EQ(hash(RelPath({"docs", "a.txt"})), hash(std::vector<std::string>{"docs", "a.txt"}));
  // Paths that join or concatenate to one text, or hold the same names in another order: the
  // near misses a weak mix (a plain xor of the names' hashes, say) puts in one bucket, where a
  // folder of such names would make every look-up a scan.
  const std::vector<RelPath> apart{
      RelPath{},           RelPath({""}),    RelPath({"ab"}),        RelPath({"a", "b"}),
      RelPath({"b", "a"}), RelPath({"a/b"}), RelPath({"a", "", "b"})};
  for (std::size_t i = 0; i < apart.size(); ++i) {
    for (std::size_t j = i + 1; j < apart.size(); ++j) {
      EXPECT_NE(hash(apart[i]), hash(apart[j])) << apart[i].text() << " | " << apart[j].text();
    }
  }
}

TEST(RelPath, RendersAsItsQuotedText) {
  EXPECT_EQ(render::to_text(RelPath({"docs", "a \"b\".txt"})), "\"docs/a \\\"b\\\".txt\"");
  EXPECT_EQ(render::to_text(RelPath{}), "\"\"");
  EXPECT_EQ(render::to_text(RelPath({"tab\there"})), "\"tab\\there\"");
}

TEST(RelPath, TheComponentCheckRefusesWhatLinuxCannotHold) {
  const struct {
    RelPath path;
    std::optional<std::string> bad;
  } cases[] = {
      {RelPath{}, std::nullopt},
      {RelPath({"a", "b"}), std::nullopt},
      {RelPath({"back\\slash", "co:lon", "...", " ", ".a", "..b", "è"}), std::nullopt},
      {RelPath({""}), ""},
      {RelPath({"."}), "."},
      {RelPath({"a", ".."}), ".."},
      {RelPath({"a/b"}), "a/b"},
      {RelPath({"ok", std::string("nul\0", 4)}), std::string("nul\0", 4)},
      {RelPath({"x", "", ".."}), ""},  // the first bad one
  };
  for (const auto& c : cases) {
    const auto checked = check_components(c.path);
    if (!c.bad) {
      EXPECT_TRUE(checked.has_value()) << c.path.text();
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.path.text();
    EXPECT_EQ(checked.error().kind, FsErrorKind::InvalidName);
    EXPECT_EQ(checked.error().message,
              "componente non valido " + render::quoted(*c.bad) + " in " + c.path.text());
  }
}

TEST(RelPath, JoinUnderARoot) {
  EXPECT_EQ(join_under("/mem", RelPath{}), "/mem");
  EXPECT_EQ(join_under("/mem", RelPath({"a", "b"})), "/mem/a/b");
  EXPECT_EQ(join_under("/mem/", RelPath({"a"})), "/mem/a");
  EXPECT_EQ(join_under("/", RelPath({"a"})), "/a");
}

TEST(RelPath, DisplayTextReplacesEveryBrokenByte) {
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"plain", "plain"},
      {"caffè ☕ \U0001F600", "caffè ☕ \U0001F600"},
      {"bad\xff", "bad\uFFFD"},
      {"\xc3(", "\uFFFD("},                    // a cut two-byte sequence
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // an overlong "/"
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.raw), c.shown) << render::quoted(c.raw);
}

}  // namespace fs_rel_path_test
}  // namespace
}  // namespace platform
