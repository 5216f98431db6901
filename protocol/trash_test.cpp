/*
 * Pins down how JSON from the server becomes trash items, trash pages and restore results, and how
 * the ids to restore are written back out. The larger decoding tests are tables: each case body is
 * parsed into a JSON value, handed to the type's from_value, and the outcome is compared with an
 * expected value or an expected error. Expected values come from small helpers that mirror the
 * shared JSON fragments, so a fragment and its helper have to change together. Since errors are
 * compared as well as values, a change in the order of a decoder's checks can show up here.
 */
#include "protocol/trash.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/compact_json.h"
#include "protocol/json_value/parse.h"

namespace protocol {
namespace {
namespace trash_test {

// A body that does not parse marks the test failed, shows the body and yields JSON null, so the
// caller carries on and its decoder sees null. EXPECT_TRUE is used because GoogleTest's fatal
// ASSERT macros need a function that returns void.
nlohmann::json parsed(std::string_view body) {
  auto value = json_value::parse_body(body);
  EXPECT_TRUE(value.has_value()) << body;
  return value ? std::move(*value) : nlohmann::json();
}

// Serves failure messages only: a decoded value is shown merely as "decoded", while an error gives
// its text.
template <typename T>
std::string describe(const std::expected<T, DecodeError>& decoded) {
  return decoded ? "decoded" : decoded.error().message();
}

// Lets a case table name an error where a value could stand: std::unexpected converts to
// std::expected<T, DecodeError> whatever T is, so items, pages and restore results share this one
// helper.
std::unexpected<DecodeError> fails(DecodeError error) { return std::unexpected(std::move(error)); }

// The members come without braces, so a case can close the object at once or append more first, as
// in "{" + kRequired + R"(,"size":null})". The deleted_at text is no date and still decodes, which
// shows that the decoder keeps it as plain text.
const std::string kRequired =
    R"("id":"t1","kind":"file","name":"a.txt","original_path":"Docs/a.txt","deleted_at":"ieri")";

// The value kRequired decodes to. Members not set here stay at their defaults, so comparing
// against it also checks that absent members were left alone.
TrashItem minimal_item() {
  TrashItem item;
  item.id = "t1";
  item.kind = NodeKind::File;
  item.name = "a.txt";
  item.original_path = "Docs/a.txt";
  item.deleted_at = "ieri";
  return item;
}

// The item comes in by value, so change edits a private copy and a case states only what differs
// from its base.
TrashItem with(TrashItem item, auto change) {
  change(item);
  return item;
}

// In object form a member of the wrong type is reported even when id is missing too; among missing
// members the first in member order is named. Keys are matched with their case, so "ID" and "Size"
// count as unknown and are skipped. The largest size, 18446744073709551615, is 2^64 - 1, the most
// a std::uint64_t can hold.
TEST(TrashItem, DecodesByItsMemberTable) {
  // The expectation text in the error for an array that is too short; one that is too long carries
  // "fewer elements in array" instead.
  const std::string kTen = "struct TrashItem with 10 elements";
  struct Case {
    std::string_view name;
    // Owned text, because many bodies are joined from kRequired at run time and a view would be
    // left pointing at a dead temporary. The names are literals, so a view is enough for them.
    std::string body;
    std::expected<TrashItem, DecodeError> expected;
  };
  // original_parent_id, item_count, deleted_from and sha256 accept null, but size refuses it. An
  // unknown deleted_from turns into Unknown, whereas an unknown kind is an error. In array form
  // members go by position from 0, and a short array fails at the first missing position that has
  // no default. With 5 elements, size (5) and item_count (6) can be defaulted, so the error names
  // 7, deleted_at; with 3 it names 3, original_path; with 8 just deleted_from and sha256 are
  // missing and the item decodes.
  const std::vector<Case> cases = {
      {"required members only", "{" + kRequired + "}", minimal_item()},
      {"every member",
       R"({"id":"t2","kind":"folder","name":"F","original_path":"F","original_parent_id":"812",)"
       R"("size":4096,"item_count":12,"deleted_at":"2025-03-07","deleted_from":"web",)"
       R"("sha256":"ab","extra":[{"x":1}]})",
       TrashItem{"t2", NodeKind::Folder, "F", "F", "812", 4096, 12, "2025-03-07", DeletedFrom::Web,
                 "ab"}},
      {"nulls for the optionals",
       "{" + kRequired +
           R"(,"original_parent_id":null,"item_count":null,"deleted_from":null,"sha256":null})",
       minimal_item()},
      {"deleted_from the client does not know", "{" + kRequired + R"(,"deleted_from":"mobile"})",
       with(minimal_item(), [](TrashItem& i) { i.deleted_from = DeletedFrom::Unknown; })},
      {"deleted_from \"unknown\" is the catch-all too",
       "{" + kRequired + R"(,"deleted_from":"unknown"})",
       with(minimal_item(), [](TrashItem& i) { i.deleted_from = DeletedFrom::Unknown; })},
      {"deleted_from in its one-member object form",
       "{" + kRequired + R"(,"deleted_from":{"this_device":null}})",
       with(minimal_item(), [](TrashItem& i) { i.deleted_from = DeletedFrom::ThisDevice; })},
      {"largest size", "{" + kRequired + R"(,"size":18446744073709551615})",
       with(minimal_item(), [](TrashItem& i) { i.size = 18446744073709551615u; })},
      {"size null", "{" + kRequired + R"(,"size":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "u64"))},
      {"size negative", "{" + kRequired + R"(,"size":-1})",
       fails(DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64"))},
      {"size with a fraction", "{" + kRequired + R"(,"size":2.5})",
       fails(DecodeError::invalid_type(FoundValue::floating(2.5), "u64"))},
      {"kind symlink",
       R"({"id":"t","kind":"symlink","name":"n","original_path":"p","deleted_at":"d"})",
       fails(DecodeError::unknown_variant("symlink", NodeKind::wire_names()))},
      {"kind null", R"({"id":"t","kind":null,"name":"n","original_path":"p","deleted_at":"d"})",
       fails(DecodeError::invalid_type(FoundValue::null(), "string or map"))},
      {"id as a number",
       R"({"id":17,"kind":"file","name":"n","original_path":"p","deleted_at":"d"})",
       fails(DecodeError::invalid_type(FoundValue::integer(17), "a string"))},
      {"name and deleted_at missing: the first in order",
       R"({"id":"t","kind":"file","original_path":"p"})",
       fails(DecodeError::missing_field("name"))},
      {"a bad member is reported before a missing one", R"({"kind":"file","size":"1"})",
       fails(DecodeError::invalid_type(FoundValue::string("1"), "u64"))},
      {"keys differ in case from known ones",
       R"({"ID":"t","id":"t1","kind":"file","name":"a.txt","original_path":"Docs/a.txt",)"
       R"("deleted_at":"ieri","Size":5})",
       minimal_item()},
      {"array of 10", R"(["t","file","n","p",null,3,null,"d",null,null])",
       TrashItem{"t", NodeKind::File, "n", "p", std::nullopt, 3, std::nullopt, "d", std::nullopt,
                 std::nullopt}},
      {"array of 8", R"(["t","file","n","p","812",3,2,"d"])",
       TrashItem{"t", NodeKind::File, "n", "p", "812", 3, 2, "d", std::nullopt, std::nullopt}},
      {"array of 7", R"(["t","file","n","p",null,3,null])",
       fails(DecodeError::invalid_length(7, kTen))},
      {"array of 5 also names position 7", R"(["t","file","n","p",null])",
       fails(DecodeError::invalid_length(7, kTen))},
      {"array of 3", R"(["t","file","n"])", fails(DecodeError::invalid_length(3, kTen))},
      {"array of 11", R"(["t","file","n","p",null,3,null,"d",null,null,1])",
       fails(DecodeError::invalid_length(11, "fewer elements in array"))},
      {"a text in place of the item", R"("t1")",
       fails(DecodeError::invalid_type(FoundValue::string("t1"), "struct TrashItem"))},
  };
  for (const Case& c : cases) {
    const auto decoded = TrashItem::from_value(parsed(c.body));
    // Comparing the whole std::expected checks both sides at once: a body that should fail but
    // decodes is a mismatch, and so is a failure with the wrong error. EXPECT_EQ lets the
    // remaining cases run, and the name tells them apart.
    EXPECT_EQ(decoded, c.expected) << c.name << ": " << describe(decoded);
  }
}

// A page has no partial result: one item that cannot be decoded fails the whole page with that
// item's own error. A symlink in second place gives the same unknown_variant error as it does for
// a single item, with nothing about its position.
TEST(TrashPage, DecodesWholeOrNotAtAll) {
  const std::string kThree = "struct TrashPage with 3 elements";
  const std::string item = "{" + kRequired + "}";
  struct Case {
    std::string_view name;
    std::string body;
    std::expected<TrashPage, DecodeError> expected;
  };
  // TrashPage{} stands for no items, no cursor and has_more false, so the cases expecting it also
  // show that an absent has_more reads as false and that a null cursor equals an absent one.
  // has_more itself refuses null. The array form is stricter about the cursor than the object
  // form: {"items":[]} decodes, but [[]] fails at position 1, while [[],null] decodes because just
  // has_more is left to its default.
  const std::vector<Case> cases = {
      {"empty page", R"({"items":[]})", TrashPage{}},
      {"two items with a cursor",
       R"({"items":[)" + item + "," + item + R"(],"next_cursor":"c2","has_more":true})",
       TrashPage{{minimal_item(), minimal_item()}, "c2", true}},
      {"cursor null", R"({"items":[],"next_cursor":null,"has_more":false})", TrashPage{}},
      {"has_more null", R"({"items":[],"has_more":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a boolean"))},
      {"items missing", R"({"has_more":true})", fails(DecodeError::missing_field("items"))},
      {"items null", R"({"items":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a sequence"))},
      {"one symlink fails the page",
       R"({"items":[)" + item +
           R"(,{"id":"t","kind":"symlink","name":"n","original_path":"p","deleted_at":"d"}]})",
       fails(DecodeError::unknown_variant("symlink", NodeKind::wire_names()))},
      {"the third item lacks deleted_at",
       R"({"items":[)" + item + "," + item +
           R"(,{"id":"t","kind":"file","name":"n","original_path":"p"}]})",
       fails(DecodeError::missing_field("deleted_at"))},
      {"a null among the items", R"({"items":[null]})",
       fails(DecodeError::invalid_type(FoundValue::null(), "struct TrashItem"))},
      {"a text among the items", R"({"items":["t1"]})",
       fails(DecodeError::invalid_type(FoundValue::string("t1"), "struct TrashItem"))},
      {"array form without the cursor", "[[]]", fails(DecodeError::invalid_length(1, kThree))},
      {"array form with a null cursor", "[[],null]", TrashPage{}},
      {"array form complete", R"([[],"c",true])", TrashPage{{}, "c", true}},
      {"empty array", "[]", fails(DecodeError::invalid_length(0, kThree))},
      {"array of four", R"([[],"c",true,1])",
       fails(DecodeError::invalid_length(4, "fewer elements in array"))},
      {"a number in place of the page", "5",
       fails(DecodeError::invalid_type(FoundValue::integer(5), "struct TrashPage"))},
  };
  for (const Case& c : cases) {
    const auto decoded = TrashPage::from_value(parsed(c.body));
    EXPECT_EQ(decoded, c.expected) << c.name << ": " << describe(decoded);
  }
}

TEST(TrashItem, ListFromValue) {
  const std::string item = "{" + kRequired + "}";
  EXPECT_EQ(TrashItem::list_from_value(parsed("[" + item + "," + item + "]")),
            (std::vector<TrashItem>{minimal_item(), minimal_item()}));
  // No elements is an ordinary result, an empty vector, and not an error.
  EXPECT_EQ(TrashItem::list_from_value(parsed("[]")), std::vector<TrashItem>{});
  // This is a complete, valid item without brackets around it: it is refused as an object, not
  // taken as a list of one.
  EXPECT_EQ(TrashItem::list_from_value(parsed("{" + kRequired + "}")),
            fails(DecodeError::invalid_type(FoundValue::object(), "a sequence")));
}

// A complete entry used in two ways: decoded alone to get the expected value, and spliced into a
// restore result as its "entry" member. One text for both keeps the two in step.
const std::string kEntry =
    R"({"id":"9","parent_id":"0","name":"a.txt","path":"a.txt","kind":"file","size":1,)"
    R"("sha256":null,"revision":"3","status":"available","read_only":null,"downloadable":true,)"
    R"("modified_at":"1970-01-01T00:00:00Z"})";

// Sets the two members a restore result cannot do without; the rest keep their defaults, which the
// cases with only id and status rely on.
TrashRestoreResult result(std::string id, RestoreStatus status) {
  TrashRestoreResult r;
  r.id = std::move(id);
  r.status = status;
  return r;
}

TEST(TrashRestoreResult, DecodesByItsMemberTable) {
  const std::string kSeven = "struct TrashRestoreResult with 7 elements";
  const auto restored = result("t1", RestoreStatus::Restored);
  // Despite its name this is a value that decodes, with the status Error; decoding failures are
  // written with fails.
  const auto failed = result("t1", RestoreStatus::Error);
  // Starts from a fresh copy of failed on each call, so one case's error does not carry over into
  // the next.
  auto with_error = [&](RestoreError error) {
    auto r = failed;
    r.error = error;
    return r;
  };
  auto entry = Entry::from_value(parsed(kEntry));
  // This has to be an ASSERT, since *entry is read below and dereferencing a std::expected that
  // holds an error is undefined behaviour.
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  auto with_entry = restored;
  // The nested entry must equal what Entry::from_value gives for the same text, so the entry's own
  // member rules need not be spelled out again here.
  with_entry.entry = *entry;
  with_entry.renamed = true;
  with_entry.restored_items = 4;
  struct Case {
    std::string_view name;
    std::string body;
    std::expected<TrashRestoreResult, DecodeError> expected;
  };
  // The two enums follow different rules: an error text the client does not know becomes
  // RestoreError::Unknown, but an unknown status fails the result. The decoder does not tie the
  // two together, so status "error" without an error decodes. error and entry accept null, while
  // renamed and restored_items may be left out but not null. In array form id and status are
  // enough: ["t1"] fails at position 1, ["t1","restored"] decodes, and an eighth element is
  // refused.
  const std::vector<Case> cases = {
      {"id and status only", R"({"id":"t1","status":"restored"})", restored},
      {"error status without an error", R"({"id":"t1","status":"error"})", failed},
      {"a known error", R"({"id":"t1","status":"error","error":"folder_too_deep"})",
       with_error(RestoreError::FolderTooDeep)},
      {"an error the client does not know", R"({"id":"t1","status":"error","error":"quota"})",
       with_error(RestoreError::Unknown)},
      {"the text unknown", R"({"id":"t1","status":"error","error":"unknown"})",
       with_error(RestoreError::Unknown)},
      {"error null", R"({"id":"t1","status":"error","error":null})", failed},
      {"error as a number", R"({"id":"t1","status":"error","error":3})",
       fails(DecodeError::invalid_type(FoundValue::integer(3), "string or map"))},
      {"with its entry",
       R"({"id":"t1","status":"restored","renamed":true,"restored_items":4,)"
       R"("entry":)" +
           kEntry + "}",
       with_entry},
      {"entry null", R"({"id":"t1","status":"restored","entry":null})", restored},
      {"entry as a text", R"({"id":"t1","status":"restored","entry":"9"})",
       fails(DecodeError::invalid_type(FoundValue::string("9"), "struct Entry"))},
      {"entry lacking a member", R"({"id":"t1","status":"restored","entry":{"id":"9"}})",
       fails(DecodeError::missing_field("name"))},
      {"status partial", R"({"id":"t1","status":"partial"})",
       fails(DecodeError::unknown_variant("partial", RestoreStatus::wire_names()))},
      {"status null", R"({"id":"t1","status":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "string or map"))},
      {"renamed null", R"({"id":"t1","status":"restored","renamed":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a boolean"))},
      {"restored_items null", R"({"id":"t1","status":"restored","restored_items":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "u64"))},
      {"restored_items negative", R"({"id":"t1","status":"restored","restored_items":-2})",
       fails(DecodeError::invalid_value(FoundValue::negative_integer(-2), "u64"))},
      {"id and status missing", R"({"renamed":true})", fails(DecodeError::missing_field("id"))},
      {"unknown members skipped", R"({"x":null,"id":"t1","Status":"?","status":"restored"})",
       restored},
      {"array of one", R"(["t1"])", fails(DecodeError::invalid_length(1, kSeven))},
      {"array of two", R"(["t1","restored"])", restored},
      {"array of seven", R"(["t1","error","conflict",false,true,2,null])",
       TrashRestoreResult{"t1", RestoreStatus::Error, RestoreError::Conflict, false, true, 2,
                          std::nullopt}},
      {"array of eight", R"(["t1","error",null,false,true,2,null,1])",
       fails(DecodeError::invalid_length(8, "fewer elements in array"))},
      {"a boolean in place of the result", "true",
       fails(DecodeError::invalid_type(FoundValue::boolean(true), "struct TrashRestoreResult"))},
  };
  for (const Case& c : cases) {
    const auto decoded = TrashRestoreResult::from_value(parsed(c.body));
    EXPECT_EQ(decoded, c.expected) << c.name << ": " << describe(decoded);
  }
}

// In the first list the status "error" of "b" is ordinary data, so both results come back in
// order. In the second, "partial" is no known status, so "a" is lost as well, although it would
// decode by itself.
TEST(TrashRestoreResult, OneFailingResultFailsTheList) {
  EXPECT_EQ(TrashRestoreResult::list_from_value(
                parsed(R"([{"id":"a","status":"restored"},{"id":"b","status":"error"}])")),
            (std::vector<TrashRestoreResult>{result("a", RestoreStatus::Restored),
                                             result("b", RestoreStatus::Error)}));
  EXPECT_EQ(TrashRestoreResult::list_from_value(
                parsed(R"([{"id":"a","status":"restored"},{"id":"b","status":"partial"}])")),
            fails(DecodeError::unknown_variant("partial", RestoreStatus::wire_names())));
  // A wrapping object is not opened up: the array must be the value itself.
  EXPECT_EQ(TrashRestoreResult::list_from_value(parsed(R"({"results":[]})")),
            fails(DecodeError::invalid_type(FoundValue::object(), "a sequence")));
}

TEST(TrashRestoreBody, IdsInTheCallersOrder) {
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  };
  // Ids go out as given: the repeated "t1" is not merged, nothing is sorted, and an empty list
  // still writes an "ids" array. The last id holds a double quote, which the expected text shows
  // escaped with a backslash.
  const std::vector<Case> cases = {
      {{}, R"({"ids":[]})"},
      {{"t9", "t1", "t1"}, R"({"ids":["t9","t1","t1"]})"},
      {{"a\"b"}, R"({"ids":["a\"b"]})"},
  };
  // Comparing the compact text instead of the JSON value also pins down spacing and escaping.
  for (const Case& c : cases) EXPECT_EQ(compact_json(trash_restore_body(c.ids)), c.expected);
}

}  // namespace trash_test
}  // namespace
}  // namespace protocol
