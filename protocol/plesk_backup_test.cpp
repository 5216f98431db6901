// Decoding of the Plesk backup answer from JSON text, in memory and streaming alike.
#include "protocol/plesk_backup.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/decode_test_support.h"
#include "protocol/json_text/test_sources.h"

namespace protocol {
namespace {
namespace plesk_backup_test {

// The vocabulary of the decoding tables.
using namespace test_support;  // NOLINT(google-build-using-namespace)
using Kind = DecodeErrorKind;
using Result = test_support::Expected<PleskBackupInfo>;

// The two required members and nothing else, as JSON texts: the quotes belong to the values. The
// tables below add, replace or drop members from here.
Members minimal_members() { return {{{"id", R"("p-1")"}, {"cursor", R"("c-1")"}}}; }

// What minimal_members has to decode to: apart from id and cursor, everything stays at the
// struct's own initialisers.
PleskBackupFolder minimal_folder() {
  PleskBackupFolder folder;
  folder.id = "p-1";
  folder.cursor = "c-1";
  return folder;
}

// The folder text is pasted in as it is, neither quoted nor checked, so a row can pass an object,
// an array, a bare 5 or a quoted text.
std::string answer(const std::string& folder) { return R"({"plesk_backup": )" + folder + "}"; }

PleskBackupInfo with(PleskBackupFolder folder) { return PleskBackupInfo{std::move(folder)}; }

// Most defaults are stated twice, in the member initialisers and in the declaration's default
// functions. The literal checks pin the initialisers, and decoding a folder without those members
// then holds the declaration to the same values.
TEST(PleskBackupDecode, AFolderOfOnlyIdAndCursorTakesEveryDefault) {
  const PleskBackupFolder folder = minimal_folder();
  EXPECT_EQ(folder.name, "Backup Plesk");
  EXPECT_TRUE(folder.read_only);
  EXPECT_EQ(folder.size, 0u);
  EXPECT_EQ(folder.files, 0u);
  EXPECT_EQ(folder.root_id, "0");
  expect_body<PleskBackupInfo>(answer(minimal_members().json()), with(folder));
  // The form is chosen level by level: an answer in array form may hold a folder in object form.
  expect_body<PleskBackupInfo>(R"([{"id": "p-1", "cursor": "c-1"}])", with(folder));
}

// An absent member, a null and an empty array all give the same empty optional, so the record
// can't tell them apart. An unknown member is skipped even when its value looks like a folder.
TEST(PleskBackupDecode, NoFolder) {
  for (const std::string body :
       {"{}", R"({"plesk_backup": null})", "[]", "[null]", R"({"other": {"id": "x"}})"}) {
    SCOPED_TRACE(body);
    expect_body<PleskBackupInfo>(body, PleskBackupInfo{});
  }
}

TEST(PleskBackupDecode, MembersOfTheFolder) {
  struct Case {
    std::string_view name;
    std::string key;
    std::string value;
    // Turns the minimal folder into the expected one. An empty function means that the member sent
    // must leave the folder at its defaults.
    std::function<void(PleskBackupFolder&)> expect;
  };
  const std::vector<Case> cases = {
      {"named", "name", R"(" Backup sito ")", [](auto& f) { f.name = " Backup sito "; }},
      {"empty name", "name", R"("")", [](auto& f) { f.name = ""; }},
      {"writable", "read_only", "false", [](auto& f) { f.read_only = false; }},
      {"size zero", "size", "0", [](auto&) {}},
      {"largest size", "size", "18446744073709551615",
       [](auto& f) { f.size = std::numeric_limits<std::uint64_t>::max(); }},
      {"files", "files", "12", [](auto& f) { f.files = 12; }},
      {"root id", "root_id", R"("r-1")", [](auto& f) { f.root_id = "r-1"; }},
      {"unknown member", "extra", "[null]", [](auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PleskBackupFolder expected = minimal_folder();
    c.expect(expected);
    expect_body<PleskBackupInfo>(answer(minimal_members().with(c.key, c.value).json()),
                                 with(expected));
  }
  // Filled by position, like the array in the next line: id, name, read_only, size, files,
  // root_id, cursor. The struct and its declaration must keep the same member order for the two to
  // agree.
  PleskBackupFolder full{"p", "B", false, 5, 2, "r", "c"};
  expect_body<PleskBackupInfo>(answer(R"(["p", "B", false, 5, 2, "r", "c"])"), with(full));
}

TEST(PleskBackupDecode, EveryMemberIsStrict) {
  const Members base = minimal_members();
  const std::string kLength = "struct PleskBackupFolder with 7 elements";
  // The number in wrong_length is not the count of elements sent. Two elements and six both give
  // 6, the index of cursor, the required member left without a value; the empty array gives 0, the
  // index of id. Too many elements are a syntax failure instead, at either level. A number of the
  // wrong sort differs too: -1 is an invalid value, 2.5 a wrong type.
  expect_bodies<PleskBackupInfo>({
      {"no id and no cursor", answer("{}"), missing("id")},
      {"no cursor", answer(base.without("cursor").json()), missing("cursor")},
      {"name null", answer(base.with("name", "null").json()),
       wrong_type(FoundValue::null(), "a string")},
      {"read only null", answer(base.with("read_only", "null").json()),
       wrong_type(FoundValue::null(), "a boolean")},
      {"size null", answer(base.with("size", "null").json()),
       wrong_type(FoundValue::null(), "u64")},
      {"size a text", answer(base.with("size", R"("1")").json()),
       wrong_type(FoundValue::string("1"), "u64")},
      {"size negative", answer(base.with("size", "-1").json()),
       fails(DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64"))},
      {"files a fraction", answer(base.with("files", "2.5").json()),
       wrong_type(FoundValue::floating(2.5), "u64")},
      {"root id null", answer(base.with("root_id", "null").json()),
       wrong_type(FoundValue::null(), "a string")},
      {"id a number", answer(base.with("id", "1").json()),
       wrong_type(FoundValue::integer(1), "a string")},
      {"cursor twice", answer(base.repeated("cursor", R"("c")").json()), duplicate("cursor")},
      {"folder a text", answer(R"("x")"),
       wrong_type(FoundValue::string("x"), "struct PleskBackupFolder")},
      {"folder a number", answer("5"),
       wrong_type(FoundValue::integer(5), "struct PleskBackupFolder")},
      {"plesk_backup twice, both null", R"({"plesk_backup": null, "plesk_backup": null})",
       duplicate("plesk_backup")},
      {"the answer a text", R"("x")",
       wrong_type(FoundValue::string("x"), "struct PleskBackupInfo")},
      {"folder by position, two elements", answer(R"(["p", "B"])"), wrong_length(6, kLength)},
      {"folder by position, six elements", answer(R"(["p", "B", true, 0, 0, "r"])"),
       wrong_length(6, kLength)},
      {"folder by position, empty", answer("[]"), wrong_length(0, kLength)},
      {"folder by position, a null inside", answer(R"(["p", null, true, 0, 0, "r", "c"])"),
       wrong_type(FoundValue::null(), "a string")},
      {"folder by position, eight elements", answer(R"(["p", "B", true, 0, 0, "r", "c", 1])"),
       syntax_failure(Kind::TrailingCharacters)},
      {"answer by position, two elements", "[null, null]",
       syntax_failure(Kind::TrailingCharacters)},
  });
}

// The streamed result is compared with the in-memory one as a whole, for a good body and for a
// failing one, so the errors have to be equal as well as the records.
TEST(PleskBackupDecode, TheSameAnswerFromMemoryAndFromAStream) {
  const std::string body = answer(minimal_members().with("size", "99").json());
  const Result in_memory = PleskBackupInfo::body_from_text(body);
  // Without this check, two decodings that fail alike would pass the comparison below.
  ASSERT_TRUE(in_memory.has_value());
  json_text::test_support::ScriptedStream stream(body, {{1}, true, std::nullopt});
  EXPECT_EQ(PleskBackupInfo::body_from_reader(stream), in_memory);

  const std::string bad = answer(minimal_members().with("files", "-3").json());
  const Result failed = PleskBackupInfo::body_from_text(bad);
  // The counterpart for the failing body: files is unsigned, so -3 must be refused before the two
  // errors are worth comparing.
  ASSERT_FALSE(failed.has_value());
  json_text::test_support::ScriptedStream bad_stream(bad, {{3}, false, std::nullopt});
  EXPECT_EQ(PleskBackupInfo::body_from_reader(bad_stream), failed);
}

}  // namespace plesk_backup_test
}  // namespace
}  // namespace protocol
