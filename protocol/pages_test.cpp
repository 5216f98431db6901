/*
 * Checks how a TreePage, a Change and a ChangesPage are read from a parsed JSON value, for good
 * and bad bodies alike. The tests share one pattern: a table of bodies goes through parsed() and
 * from_value, outcome() turns the result into "ok" or the error text, and a decoded record is then
 * compared with the expected one. Entries are written into the bodies by with_entry and expected
 * as entry_n1, so kEntry and entry_n1 must keep describing the same entry.
 */
#include "protocol/pages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/record_test_support.h"

namespace protocol {
namespace {
namespace pages_test {

using test_support::outcome;
using test_support::parsed;

// One entry in its object form, and the record it reads as.
constexpr std::string_view kEntry =
    R"({"id":"n1","name":"a","path":"/a","kind":"file","size":1,"revision":"r",)"
    R"("status":"available","downloadable":true,"modified_at":"t","future":{"x":[]}})";

// kind and status are not set here although kEntry sends them: the defaults of Entry have to equal
// "file" and "available", or the comparisons below fail. The unknown "future" member leaves no
// trace in the record.
Entry entry_n1() {
  return Entry{.id = NodeId("n1"),
               .name = std::string("a"),
               .path = std::string("/a"),
               .size = 1,
               .revision = Revision("r"),
               .downloadable = true,
               .modified_at = Timestamp("t")};
}

// `pattern` with every "ENTRY" written as kEntry.
std::string with_entry(std::string_view pattern) {
  // The search is case-sensitive, so keys such as "entry" and "entries" stay as they are.
  constexpr std::string_view kMark = "ENTRY";
  std::string out;
  std::size_t from = 0;
  // The search runs over the pattern, not the output, so inserted text is not expanded again. For
  // "[ENTRY,ENTRY]": at is 1, "[" and the entry are appended, from becomes 6; at is 7, "," and the
  // entry are appended, from becomes 12; the next find gives npos.
  for (std::size_t at = pattern.find(kMark); at != std::string_view::npos;
       at = pattern.find(kMark, from)) {
    out.append(pattern.substr(from, at - from));
    out.append(kEntry);
    from = at + kMark.size();
  }
  // Appends what follows the last mark, or the whole pattern if it has none. If the pattern ends
  // with a mark, from equals its size, which substr accepts and answers with an empty view.
  out.append(pattern.substr(from));
  return out;
}

// A fault in one entry, even the second, is the result of the whole page; no shortened list comes
// back. With two faults the member whose key sorts first is reported, not the one written first: a
// bad cursor written before null entries still gives the error for entries.
TEST(TreePageFromValue, ReadsAPageOrFailsItWhole) {
  struct Case {
    std::string label;
    std::string body;
    std::string outcome;
    TreePage expected;
  };
  // The array form takes exactly three elements: entries, token, cursor. Two elements are told
  // that 3 are needed, four that there are too many. The token may be absent or null, while
  // entries and cursor refuse both. The failing rows leave the expected page empty, since it
  // matters only when a body decodes.
  const std::vector<Case> cases = {
      {"empty list, null token", R"({"entries":[],"next_page_token":null,"snapshot_cursor":"c"})",
       "ok", TreePage{.snapshot_cursor = "c"}},
      {"no token: the last page", R"({"entries":[],"snapshot_cursor":"c"})", "ok",
       TreePage{.snapshot_cursor = "c"}},
      {"entries in order, token, unknown members",
       with_entry(
           R"({"x":1,"entries":[ENTRY,ENTRY],"next_page_token":"p2","snapshot_cursor":"c"})"),
       "ok",
       TreePage{
           .entries = {entry_n1(), entry_n1()}, .next_page_token = "p2", .snapshot_cursor = "c"}},
      {"an entry in its array form",
       R"({"entries":[["n1",null,"a","/a","file",1,null,"r","available",null,true,"t"]],)"
       R"("snapshot_cursor":"c"})",
       "ok", TreePage{.entries = {entry_n1()}, .snapshot_cursor = "c"}},
      {"array form", R"([[],null,"c"])", "ok", TreePage{.snapshot_cursor = "c"}},
      {"no entries", R"({"snapshot_cursor":"c"})", "missing field `entries`", {}},
      {"entries null",
       R"({"entries":null,"snapshot_cursor":"c"})",
       "invalid type: null, expected a sequence",
       {}},
      {"entries an object",
       R"({"entries":{},"snapshot_cursor":"c"})",
       "invalid type: map, expected a sequence",
       {}},
      {"second entry lacks size",
       with_entry(R"({"entries":[ENTRY,{"id":"n2","name":"b","path":"/b","kind":"file",)"
                  R"("revision":"r","status":"available","downloadable":true,"modified_at":"t"}],)"
                  R"("snapshot_cursor":"c"})"),
       "missing field `size`",
       {}},
      {"an element that is not an entry",
       R"({"entries":[1],"snapshot_cursor":"c"})",
       "invalid type: integer `1`, expected struct Entry",
       {}},
      {"no cursor", R"({"entries":[]})", "missing field `snapshot_cursor`", {}},
      {"cursor null",
       R"({"entries":[],"snapshot_cursor":null})",
       "invalid type: null, expected a string",
       {}},
      {"token a number",
       R"({"entries":[],"next_page_token":2,"snapshot_cursor":"c"})",
       "invalid type: integer `2`, expected a string",
       {}},
      {"entries sorts first among two faults",
       R"({"snapshot_cursor":1,"entries":null})",
       "invalid type: null, expected a sequence",
       {}},
      {"array of two",
       R"([[],null])",
       "invalid length 2, expected struct TreePage with 3 elements",
       {}},
      {"array of four",
       R"([[],null,"c",1])",
       "invalid length 4, expected fewer elements in array",
       {}},
      {"a text", R"("page")", "invalid type: string \"page\", expected struct TreePage", {}},
  };
  for (const Case& c : cases) {
    const auto page = TreePage::from_value(parsed(c.body));
    EXPECT_EQ(outcome(page), c.outcome) << c.label;
    // Reading the value of a failed expected is undefined behaviour, hence the guard. A body that
    // fails or decodes against expectation has already been reported by the outcome check.
    if (page) {
      EXPECT_EQ(*page, c.expected) << c.label;
    }
  }
}

// Kind and entry are not checked against each other: a delete may carry an entry, even one whose
// id n1 differs from the node_id "other", and an upsert may lack one. Code that uses a Change
// can't infer from its kind that an entry is there.
TEST(ChangeFromValue, ReadsAChangeWhateverItsKindCarries) {
  struct Case {
    std::string label;
    std::string body;
    std::string outcome;
    Change expected;
  };
  // The object form may leave entry out, but the array form may not: ["delete","n1"] fails, and
  // the third element has to be written as null. Kind names must match in case, so "Upsert" is an
  // unknown variant.
  const std::vector<Case> cases = {
      {"delete without entry", R"({"kind":"delete","node_id":"n1"})", "ok",
       Change{.kind = ChangeKind::Delete, .node_id = NodeId("n1")}},
      {"delete with entry null", R"({"kind":"delete","node_id":"n1","entry":null})", "ok",
       Change{.kind = ChangeKind::Delete, .node_id = NodeId("n1")}},
      {"upsert with entry", with_entry(R"({"entry":ENTRY,"node_id":"n1","kind":"upsert"})"), "ok",
       Change{.kind = ChangeKind::Upsert, .node_id = NodeId("n1"), .entry = entry_n1()}},
      {"delete with entry: kept, not judged",
       with_entry(R"({"kind":"delete","node_id":"other","entry":ENTRY})"), "ok",
       Change{.kind = ChangeKind::Delete, .node_id = NodeId("other"), .entry = entry_n1()}},
      {"upsert without entry", R"({"kind":"upsert","node_id":"n1"})", "ok",
       Change{.kind = ChangeKind::Upsert, .node_id = NodeId("n1")}},
      {"array of three", R"(["delete","n1",null])", "ok",
       Change{.kind = ChangeKind::Delete, .node_id = NodeId("n1")}},
      {"entry lacking id",
       R"({"kind":"upsert","node_id":"n1","entry":{"name":"a"}})",
       "missing field `id`",
       {}},
      {"kind unknown",
       R"({"kind":"move","node_id":"n1"})",
       "unknown variant `move`, expected `upsert` or `delete`",
       {}},
      {"kind in capitals",
       R"({"kind":"Upsert","node_id":"n1"})",
       "unknown variant `Upsert`, expected `upsert` or `delete`",
       {}},
      {"node id a number",
       R"({"kind":"delete","node_id":7})",
       "invalid type: integer `7`, expected a string",
       {}},
      {"no kind and no node id", R"({"entry":null})", "missing field `kind`", {}},
      {"entry sorts before kind",
       R"({"kind":1,"node_id":"n","entry":2})",
       "invalid type: integer `2`, expected struct Entry",
       {}},
      {"array of two",
       R"(["delete","n1"])",
       "invalid length 2, expected struct Change with 3 elements",
       {}},
      {"array of four",
       R"(["delete","n1",null,null])",
       "invalid length 4, expected fewer elements in array",
       {}},
  };
  for (const Case& c : cases) {
    const auto change = Change::from_value(parsed(c.body));
    EXPECT_EQ(outcome(change), c.outcome) << c.label;
    if (change) {
      EXPECT_EQ(*change, c.expected) << c.label;
    }
  }
}

// has_more has no default and must be a JSON boolean; the text "true" and null are both refused.
// One change without node_id fails the page although the change before it is good.
TEST(ChangesPageFromValue, ReadsAPageOrFailsItWhole) {
  struct Case {
    std::string label;
    std::string body;
    std::string outcome;
    ChangesPage expected;
  };
  // The forms can be mixed within one list: the second row holds a delete as an object and an
  // upsert as an array.
  const std::vector<Case> cases = {
      {"no changes", R"({"changes":[],"cursor":"c2","has_more":false})", "ok",
       ChangesPage{.cursor = "c2"}},
      {"changes in order",
       with_entry(R"({"changes":[{"kind":"delete","node_id":"a"},)"
                  R"(["upsert","n1",ENTRY]],"cursor":"c2","has_more":true,"extra":[[]]})"),
       "ok",
       ChangesPage{.changes = {Change{.kind = ChangeKind::Delete, .node_id = NodeId("a")},
                               Change{.kind = ChangeKind::Upsert,
                                      .node_id = NodeId("n1"),
                                      .entry = entry_n1()}},
                   .cursor = "c2",
                   .has_more = true}},
      {"array form", R"([[],"c2",true])", "ok", ChangesPage{.cursor = "c2", .has_more = true}},
      {"no has_more", R"({"changes":[],"cursor":"c2"})", "missing field `has_more`", {}},
      {"has_more the text true",
       R"({"changes":[],"cursor":"c2","has_more":"true"})",
       "invalid type: string \"true\", expected a boolean",
       {}},
      {"cursor null",
       R"({"changes":[],"cursor":null,"has_more":false})",
       "invalid type: null, expected a string",
       {}},
      {"nothing: changes first", "{}", "missing field `changes`", {}},
      {"one bad change fails the page",
       R"({"changes":[{"kind":"delete","node_id":"a"},{"kind":"delete"}],"cursor":"c",)"
       R"("has_more":false})",
       "missing field `node_id`",
       {}},
      {"array has_more null", R"([[],"c2",null])", "invalid type: null, expected a boolean", {}},
  };
  for (const Case& c : cases) {
    const auto page = ChangesPage::from_value(parsed(c.body));
    EXPECT_EQ(outcome(page), c.outcome) << c.label;
    if (page) {
      EXPECT_EQ(*page, c.expected) << c.label;
    }
  }
}

}  // namespace pages_test
}  // namespace
}  // namespace protocol
