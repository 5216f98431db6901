// Decoding of the shared-folder list answer from JSON text, in memory and streaming alike.
#include "protocol/shared_folder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/decode_test_support.h"
#include "protocol/json_text/test_sources.h"

namespace protocol {
namespace {
namespace shared_folder_test {

// The vocabulary of the decoding tables.
using namespace test_support;  // NOLINT(google-build-using-namespace)
using Kind = DecodeErrorKind;
using Result = test_support::Expected<SharedList>;

// The four required members of a share, nothing else.
Members minimal_members() {
  // Each value is raw JSON text, so a string carries its own quotes inside the raw literal. That
  // lets a case put in any shape, even broken JSON such as "[1, 2".
  return {{
      {"id", R"("s-1")"},
      {"name", R"("Contratti")"},
      {"owner", R"({"id": "o-1", "display_name": "Bea"})"},
      {"cursor", R"("c-1")"},
  }};
}

// The record that minimal_members must decode to. The members not set here keep the struct's own
// defaults, so a change to a value in one helper has to be made in the other too, or nearly every
// comparison below fails.
SharedFolder minimal_share() {
  SharedFolder share;
  share.id = "s-1";
  share.name = "Contratti";
  share.owner = SharedOwner{"o-1", "Bea"};
  share.cursor = "c-1";
  return share;
}

// Takes shares as finished JSON texts, so one list can mix good and broken shares.
std::string list_of(const std::vector<std::string>& shares) {
  return test_support::list_answer("shared", shares);
}

// The expected answer for a list holding a single share. It takes the share by value, so callers
// can go on using theirs.
SharedList one(SharedFolder share) { return SharedList{{std::move(share)}}; }

// The defaults are checked on the plain struct first. Comparing the decoded share with
// minimal_share alone would still pass if a default changed, because both sides would change with
// it.
TEST(SharedFolderDecode, AShareWithOnlyItsRequiredMembersIsReadOnlyWithoutRights) {
  const SharedFolder share = minimal_share();
  EXPECT_EQ(share.permissions, (SharedPermissions{false, false, false}));
  EXPECT_TRUE(share.read_only);
  EXPECT_EQ(share.root_id, "0");
  expect_body<SharedList>(list_of({minimal_members().json()}), one(share));
}

// Each case sets one member on top of the required four and states its effect as an edit of the
// minimal share. An edit that does nothing means the member is accepted and leaves the share as it
// was.
TEST(SharedFolderDecode, MembersOfOneShare) {
  struct Case {
    std::string_view name;
    std::string key;
    std::string value;
    std::function<void(SharedFolder&)> expect;
  };
  // The inner lambda must capture by copy: it is stored in the table and runs long after this call
  // has returned, when references to view, edit and download would dangle. The same holds for size
  // and link below.
  const auto rights = [](bool view, bool edit, bool download) {
    return [=](SharedFolder& s) { s.permissions = SharedPermissions{view, edit, download}; };
  };
  // With nullopt the case expects the share to decode without a size, which is different from a
  // failure.
  const auto size = [](std::optional<std::uint64_t> n) {
    return [=](SharedFolder& s) { s.size_bytes = n; };
  };
  const auto link = [](std::optional<std::string> url) {
    return [=](SharedFolder& s) { s.web_url = url; };
  };
  const std::string long_link = "https://web/" + std::string(1013, 'a');  // 1025 bytes
  // Size and link are lenient: a value of the wrong type or form, such as -5, 1.5, "12" or an
  // object, gives no value and the share survives. Permissions by position may stop early, and the
  // rights not given stay false, so [false, true] sets edit alone.
  const std::vector<Case> cases = {
      {"no rights in an empty object", "permissions", "{}", rights(false, false, false)},
      {"edit alone", "permissions", R"({"edit": true})", rights(false, true, false)},
      {"one right by position is view", "permissions", "[true]", rights(true, false, false)},
      // The array form lists view, edit, download: the second element is edit.
      {"three rights by position", "permissions", "[true, false, true]", rights(true, false, true)},
      {"edit by position", "permissions", "[false, true]", rights(false, true, false)},
      {"writable", "read_only", "false", [](SharedFolder& s) { s.read_only = false; }},
      {"shared at, as sent", "shared_at", R"(" 2026-01-02T03:04:05Z ")",
       [](SharedFolder& s) { s.shared_at = " 2026-01-02T03:04:05Z "; }},
      {"shared at null", "shared_at", "null", [](SharedFolder&) {}},
      {"root id given", "root_id", R"("r-5")", [](SharedFolder& s) { s.root_id = "r-5"; }},
      {"id of digits as a text", "id", R"("42")", [](SharedFolder& s) { s.id = "42"; }},
      {"owner by position", "owner", R"(["o-2", "Carla"])",
       [](SharedFolder& s) {
         // The array form gives the id first and the display name second.
         s.owner = SharedOwner{"o-2", "Carla"};
       }},
      {"size", "size_bytes", "123", size(123)},
      {"size negative", "size_bytes", "-5", size(std::nullopt)},
      {"size a fraction", "size_bytes", "1.5", size(std::nullopt)},
      {"size minus zero", "size_bytes", "-0", size(std::nullopt)},
      {"size a text of digits", "size_bytes", R"("12")", size(std::nullopt)},
      {"size null", "size_bytes", "null", size(std::nullopt)},
      {"size a flag", "size_bytes", "true", size(std::nullopt)},
      {"size an array", "size_bytes", "[1, [2]]", size(std::nullopt)},
      {"size an object", "size_bytes", R"({"n": 1})", size(std::nullopt)},
      {"file count", "file_count", "7", [](SharedFolder& s) { s.file_count = 7; }},
      {"link with blanks around", "web_url", R"("  https://web/s/1  ")", link("https://web/s/1")},
      {"link over http", "web_url", R"("http://web/s/1")", link(std::nullopt)},
      {"link with an at sign in the host", "web_url", R"("https://a@web/s")", link(std::nullopt)},
      {"link with a blank inside", "web_url", R"("https://web/s 1")", link(std::nullopt)},
      {"link longer than 1024 bytes", "web_url", '"' + long_link + '"', link(std::nullopt)},
      {"link a number", "web_url", "1", link(std::nullopt)},
      {"link an object", "web_url", "{}", link(std::nullopt)},
      {"unknown member of any shape", "extra", R"({"a": [null, {"b": []}]})", [](SharedFolder&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh minimal share for each case, so that no edit carries over into the next one.
    SharedFolder expected = minimal_share();
    c.expect(expected);
    // For a member the minimal share already has, such as id or owner, the case relies on its
    // value being replaced. A second copy of a key would be a duplicate, which fails the list.
    expect_body<SharedList>(list_of({minimal_members().with(c.key, c.value).json()}),
                            one(expected));
  }
}

// One bad share yields an error and no partial list, even when a good share stands before it. When
// two required members are absent, the one declared first is reported: owner or name, not cursor.
TEST(SharedFolderDecode, FailuresFailTheWholeList) {
  const Members base = minimal_members();
  // The expected length is the full eleven, although eight elements are enough to reach the last
  // required one. The number reported with it is the index of the missing cursor, not the count of
  // elements. With five elements, the two after read_only fall back to their defaults and reading
  // fails at index 7, just as it does with seven.
  const std::string kLength = "struct SharedFolder with 11 elements";
  // The leniency for links covers well-formed values only, so an array left open still breaks the
  // body. A twelfth element is reported as trailing characters and not as a wrong length, since
  // the record is already complete after eleven.
  expect_bodies<SharedList>({
      {"no owner and no cursor", list_of({base.without("owner").without("cursor").json()}),
       missing("owner")},
      {"no name and no cursor", list_of({base.without("name").without("cursor").json()}),
       missing("name")},
      {"no cursor", list_of({base.without("cursor").json()}), missing("cursor")},
      {"second share lacks its cursor", list_of({base.json(), base.without("cursor").json()}),
       missing("cursor")},
      {"id a number", list_of({base.with("id", "42").json()}),
       wrong_type(FoundValue::integer(42), "a string")},
      {"cursor a number", list_of({base.with("cursor", "7").json()}),
       wrong_type(FoundValue::integer(7), "a string")},
      {"root id null", list_of({base.with("root_id", "null").json()}),
       wrong_type(FoundValue::null(), "a string")},
      {"read only null", list_of({base.with("read_only", "null").json()}),
       wrong_type(FoundValue::null(), "a boolean")},
      {"shared at a number", list_of({base.with("shared_at", "5").json()}),
       wrong_type(FoundValue::integer(5), "a string")},
      {"owner null", list_of({base.with("owner", "null").json()}),
       wrong_type(FoundValue::null(), "struct SharedOwner")},
      {"owner without its name", list_of({base.with("owner", R"({"id": "o"})").json()}),
       missing("display_name")},
      {"owner by position, one text", list_of({base.with("owner", R"(["o"])").json()}),
       wrong_length(1, "struct SharedOwner with 2 elements")},
      {"permissions null", list_of({base.with("permissions", "null").json()}),
       wrong_type(FoundValue::null(), "struct SharedPermissions")},
      {"a right null", list_of({base.with("permissions", R"({"view": null})").json()}),
       wrong_type(FoundValue::null(), "a boolean")},
      {"cursor twice", list_of({base.repeated("cursor", R"("c-1")").json()}), duplicate("cursor")},
      {"a link left open", list_of({base.with("web_url", "[1, 2").json()}),
       syntax_failure(Kind::ExpectedListCommaOrEnd)},
      {"a share that is null", R"({"shared": [null]})",
       wrong_type(FoundValue::null(), "struct SharedFolder")},
      {"shared null", R"({"shared": null})", wrong_type(FoundValue::null(), "a sequence")},
      {"shared an object", R"({"shared": {}})", wrong_type(FoundValue::object(), "a sequence")},
      {"shared twice", R"({"shared": [], "shared": []})", duplicate("shared")},
      {"the answer a text", R"("shared")",
       wrong_type(FoundValue::string("shared"), "struct SharedList")},
      {"seven elements by position", R"({"shared": [["s", "n", ["o", "B"], {}, true, null, "0"]]})",
       wrong_length(7, kLength)},
      {"five elements by position", R"({"shared": [["s", "n", ["o", "B"], {}, true]]})",
       wrong_length(7, kLength)},
      {"twelve elements by position",
       R"({"shared": [["s", "n", ["o", "B"], {}, true, null, "0", "c", null, 1, 2, 3]]})",
       syntax_failure(Kind::TrailingCharacters)},
      {"permissions by position null",
       R"({"shared": [["s", "n", ["o", "B"], null, true, null, "0", "c"]]})",
       wrong_type(FoundValue::null(), "struct SharedPermissions")},
  });
}

TEST(SharedFolderDecode, ListsAndArrayForms) {
  // An absent list counts as an empty one, in both the object and the array form of the answer. A
  // list that is null is a failure instead, as the table above shows.
  expect_body<SharedList>("{}", SharedList{});
  expect_body<SharedList>("[]", SharedList{});
  expect_body<SharedList>(R"({"shared": []})", SharedList{});
  expect_body<SharedList>(R"({"other": [1], "shared": []})", SharedList{});

  SharedFolder eight = minimal_share();
  eight.owner = SharedOwner{"o-1", "Bea"};
  eight.permissions.view = true;
  eight.read_only = false;
  eight.root_id = "r";
  // Copied only after the edits to eight, so that both shares agree on the first eight members.
  SharedFolder eleven = eight;
  eleven.web_url = "https://web/s";
  eleven.size_bytes = 10;
  // Positions run id, name, owner, permissions, read_only, shared_at, root_id, cursor. The bracket
  // of the share is left open on purpose, so that the text can be closed at once or continued with
  // the trailing members.
  const std::string first_eight =
      R"(["s-1", "Contratti", ["o-1", "Bea"], [true], false, null, "r", "c-1")";
  expect_body<SharedList>(R"({"shared": [)" + first_eight + "]]}", one(eight));
  // The eleventh element, the text "x", is read without failing and leaves nothing in the expected
  // share.
  expect_body<SharedList>(R"({"shared": [)" + first_eight + R"(, "https://web/s", 10, "x"]]})",
                          one(eleven));
  // The same share as an object and by position.
  expect_body<SharedList>(list_of({minimal_members()
                                       .with("permissions", R"({"view": true})")
                                       .with("read_only", "false")
                                       .with("root_id", R"("r")")
                                       .with("web_url", R"("https://web/s")")
                                       .with("size_bytes", "10")
                                       .json()}),
                          one(eleven));
  // The server's order is kept.
  SharedFolder second = minimal_share();
  // Only the id differs, which is enough for a swapped order to show in the comparison.
  second.id = "s-2";
  expect_body<SharedList>(
      list_of({minimal_members().json(), minimal_members().with("id", R"("s-2")").json()}),
      SharedList{{minimal_share(), second}});
}

TEST(SharedFolderDecode, TheSameAnswerFromMemoryAndFromAStream) {
  const std::string body = list_of({minimal_members().with("size_bytes", "3").json(),
                                    minimal_members().with("id", R"("s-2")").json()});
  const Result in_memory = SharedList::body_from_text(body);
  // Without this check, two equal failures would pass the comparison below.
  ASSERT_TRUE(in_memory.has_value());
  json_text::test_support::ScriptedStream stream(body, {{1}, true, std::nullopt});
  EXPECT_EQ(SharedList::body_from_reader(stream), in_memory);

  // The broken share comes second, so both readers must get through a good one before they fail.
  const std::string bad =
      list_of({minimal_members().json(), minimal_members().without("id").json()});
  const Result failed = SharedList::body_from_text(bad);
  ASSERT_FALSE(failed.has_value());
  json_text::test_support::ScriptedStream bad_stream(bad, {{2, 5}, false, std::nullopt});
  // Compares the whole result, so the stream must end in the same error as the text in memory, not
  // merely in some failure.
  EXPECT_EQ(SharedList::body_from_reader(bad_stream), failed);
}

}  // namespace shared_folder_test
}  // namespace
}  // namespace protocol
