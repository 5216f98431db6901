/*
 * Covers the name matching of RansomwareList, its written form, and the decoding of both the list
 * and SecurityPauseResult. The decoding tables pass through expect_decodes, which runs a body
 * through the in-memory entry and then through the sources that for_each_source supplies. Expected
 * failures are built with the fails helpers, which attach a line and column, and describe turns
 * records and errors into text for comparison and for failure messages. Expected records come from
 * ransomware and pause_result, which fill the structs by position.
 */
#include "protocol/ransomware.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/compact_json.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_text/record.h"
#include "protocol/json_text/test_sources.h"

namespace protocol {
namespace {
namespace ransomware_test {

// Leaves version, updated_at and families absent; the matching does not look at them.
RansomwareList list_of(std::vector<std::string> extensions, std::vector<std::string> notes) {
  RansomwareList list;
  list.extensions = std::move(extensions);
  list.ransom_notes = std::move(notes);
  return list;
}

// Extensions match at the end of a name, notes match the whole name. With ".LOCKY" both sides
// become lower case, so "X.LoCkY" ends with ".locky" and matches, while "report.lockyx" does not.
// A name that consists of the extension alone, ".locky", matches too.
TEST(RansomwareListMatchesName, ExtensionsAndNotesCaseInsensitively) {
  struct Case {
    RansomwareList list;
    std::string name;
    bool expected;
  };
  const RansomwareList locky = list_of({".LOCKY"}, {});
  const RansomwareList note = list_of({}, {"README_DECRYPT.txt"});
  const std::vector<Case> cases = {
      {locky, "Report.docx.locky", true},
      {locky, "X.LoCkY", true},
      {locky, "report.lockyx", false},
      {locky, ".locky", true},
      {locky, "locky", false},
      {list_of({"locky"}, {}), "file.locky", false},  // no leading dot: never used
      {list_of({"locky"}, {}), "locky", false},
      {list_of({"."}, {}), "file.", false},
      {list_of({"."}, {}), ".", false},
      {list_of({""}, {}), "anything", false},
      {list_of({".enc"}, {}), ".enc", true},
      {list_of({".enc"}, {}), "a.ENC", true},
      {list_of({".enc"}, {}), "a.enc ", false},   // no trimming
      {list_of({" .enc"}, {}), "a .enc", false},  // an entry with a blank first is no extension
      {list_of({"x", ".", ".crypt"}, {}), "foto.jpg.CRYPT", true},  // later entries still tried
      {note, "readme_decrypt.TXT", true},
      {note, "README_DECRYPT.txt", true},
      {note, "my README_DECRYPT.txt", false},
      {note, "readme_decrypt.txt.bak", false},
      {note, "", false},
      {list_of({}, {""}), "", true},             // an empty note matches only the empty name
      {list_of({}, {"*.txt"}), "a.txt", false},  // no wildcards
      // Full Unicode lower-casing, not only ASCII.
      {list_of({".ÉCRIT"}, {}), "lettre.écrit", true},
      {list_of({}, {"ÀLÉRT.TXT"}), "àlért.txt", true},
      {list_of({".ǅ"}, {}), "x.ǆ", true},           // title-case digraph lower-cases too
      {list_of({}, {"STRASSE"}), "straße", false},  // lower-casing, not case folding
      {RansomwareList{}, "a.locky", false},
      {RansomwareList{}, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.list.matches_name(c.name), c.expected) << c.name;
  }
}

// The comparison is on the JSON text, so it also fixes the order of the members and the absence of
// blanks, which a comparison of parsed values could miss.
TEST(RansomwareListWrittenForm, NullVersionAndLeftOutOptionals) {
  struct Case {
    RansomwareList list;
    std::string expected;
  };
  RansomwareList full;
  full.version = "2025.03";
  full.updated_at = "2025-03-07T09:05:00Z";
  full.families = 812;
  // Repeated entries, entries that differ only in case and the leading blank of the note must all
  // survive: writing neither merges nor tidies the lists.
  full.extensions = {".locky", ".LOCKY", ".locky"};
  full.ransom_notes = {" README.txt"};
  RansomwareList zero_families;
  // Zero is a known count and is written as "families":0, unlike an absent count, which is left
  // out.
  zero_families.families = 0;
  const std::vector<Case> cases = {
      {RansomwareList{}, R"({"version":null,"extensions":[],"ransom_notes":[]})"},
      {full, R"({"version":"2025.03","updated_at":"2025-03-07T09:05:00Z","families":812,)"
             R"("extensions":[".locky",".LOCKY",".locky"],"ransom_notes":[" README.txt"]})"},
      {zero_families, R"({"version":null,"families":0,"extensions":[],"ransom_notes":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_json(c.list.to_json()), c.expected);
}

using json_text::test_support::for_each_source;
using Kind = DecodeErrorKind;

// The bodies in the tables are single lines, so the line is 1 and a row gives just the column,
// counted from 1. In "{} {}" the second "{" is the fourth character, hence column 4 there.
std::unexpected<DecodeError> fails(DecodeError error, std::size_t column) {
  error.set_position(1, column);
  return std::unexpected(std::move(error));
}

// The overload for syntax errors, which take their position when they are made instead of
// afterwards.
std::unexpected<DecodeError> fails(Kind kind, std::size_t column) {
  return std::unexpected(DecodeError::syntax(kind, 1, column));
}

std::string describe(const RansomwareList& list) { return compact_json(list.to_json()); }
std::string describe(const SecurityPauseResult& result) {
  // The outer optional is tested before the inner one is looked at, which keeps the three states
  // apart. The body {"restore_point_url":5} comes out as "|-|-|no link", and {} as "|-|-|not
  // sent".
  std::string link = !result.restore_point_url   ? "not sent"
                     : *result.restore_point_url ? **result.restore_point_url
                                                 : "no link";
  return result.result + "|" + (result.notified ? "notified" : "-") + "|" +
         result.restore_at.value_or("-") + "|" + link;
}
// The two overloads above have to be declared before this template: they live in a nested
// namespace that is not searched for the sake of the record types, so the call inside finds them
// only by their earlier declaration.
template <typename R>
std::string describe(const std::expected<R, DecodeError>& decoded) {
  return decoded ? describe(*decoded) : decoded.error().message();
}

// Every body decodes the same from memory, through the body entries and from every stream.
template <typename R>
void expect_decodes(std::string_view name, const std::string& body,
                    const std::expected<R, DecodeError>& expected) {
  SCOPED_TRACE(name);
  // Chooses the in-memory body entry by record type; the other branch takes SecurityPauseResult
  // for granted, so a third record type would need a branch of its own. This check compares
  // descriptions, which for an error means its message().
  if constexpr (std::is_same_v<R, RansomwareList>) {
    EXPECT_EQ(describe(RansomwareList::body_from_text(body)), describe(expected));
  } else {
    EXPECT_EQ(describe(SecurityPauseResult::body_from_text(body)), describe(expected));
  }
  // Here the results themselves are compared, records or errors, and the descriptions only make a
  // failure readable. The traces name the row and the source.
  for_each_source(body, [&](std::string_view source, json_text::Reader& reader) {
    SCOPED_TRACE(source);
    const auto decoded = json_text::read_body<R>(reader);
    EXPECT_EQ(decoded, expected) << describe(decoded) << " / " << describe(expected);
  });
}

// Filled by position, so the arguments must follow the declaration order of the struct. version
// and updated share a type, as do extensions and notes, and swapping either pair would still
// compile.
RansomwareList ransomware(std::optional<std::string> version, std::optional<std::string> updated,
                          std::optional<std::uint64_t> families,
                          std::vector<std::string> extensions, std::vector<std::string> notes) {
  return RansomwareList{std::move(version), std::move(updated), families, std::move(extensions),
                        std::move(notes)};
}

TEST(RansomwareListDecoding, ByItsMemberTable) {
  struct Case {
    std::string_view name;
    std::string body;
    std::expected<RansomwareList, DecodeError> expected;
  };
  const RansomwareList empty;
  // The columns follow a pattern. A scalar of the wrong type is reported one past its end: in
  // {"version":3} the 3 is character 12 and the error is at 13. A wrong array is reported at its
  // "[", also 13 in {"families":[12]}. A repeated key is reported just after the second key,
  // before its value is read: 30 for extensions. A surplus element is reported at its first
  // character, 19 in the array of six.
  const std::vector<Case> cases = {
      {"empty object", "{}", empty},
      {"empty array", "[]", empty},
      {"every member",
       R"({"version":"3","updated_at":"ieri","families":12,"extensions":[".A"," .b",".a",""],)"
       R"("ransom_notes":["README.txt"]})",
       ransomware("3", "ieri", 12, {".A", " .b", ".a", ""}, {"README.txt"})},
      {"members in another order, unknown ones skipped",
       R"({"ransom_notes":[],"x":[{"y":null}],"families":0,"version":"v"})",
       ransomware("v", {}, 0, {}, {})},
      {"nulls for the optionals", R"({"version":null,"updated_at":null,"families":null})", empty},
      {"largest family count", R"({"families":18446744073709551615})",
       ransomware({}, {}, 18446744073709551615u, {}, {})},
      {"array of three", R"(["v1",null,7])", ransomware("v1", {}, 7, {}, {})},
      {"array of five", R"(["v1","d",1,[".x"],["n"]])", ransomware("v1", "d", 1, {".x"}, {"n"})},
      {"array of six", R"(["v1","d",1,[],[],null])", fails(Kind::TrailingCharacters, 19)},
      {"version as a number", R"({"version":3})",
       fails(DecodeError::invalid_type(FoundValue::integer(3), "a string"), 13)},
      {"families as a text", R"({"families":"12"})",
       fails(DecodeError::invalid_type(FoundValue::string("12"), "u64"), 17)},
      {"families negative", R"({"families":-1})",
       fails(DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64"), 15)},
      {"families as an array", R"({"families":[12]})",
       fails(DecodeError::invalid_type(FoundValue::array(), "u64"), 13)},
      {"families with a fraction", R"({"families":1.5})",
       fails(DecodeError::invalid_type(FoundValue::floating(1.5), "u64"), 16)},
      {"extensions null", R"({"extensions":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a sequence"), 19)},
      {"a number among the extensions", R"({"extensions":[".a",5]})",
       fails(DecodeError::invalid_type(FoundValue::integer(5), "a string"), 22)},
      {"ransom notes as a text", R"({"ransom_notes":"x"})",
       fails(DecodeError::invalid_type(FoundValue::string("x"), "a sequence"), 20)},
      {"null element in the array form", R"([null,null,null,null])",
       fails(DecodeError::invalid_type(FoundValue::null(), "a sequence"), 21)},
      {"extensions given twice", R"({"extensions":[],"extensions":[]})",
       fails(DecodeError::duplicate_field("extensions"), 30)},
      {"a number in place of the record", "5",
       fails(DecodeError::invalid_type(FoundValue::integer(5), "struct RansomwareList"), 2)},
      {"text after the record", "{} {}", fails(Kind::TrailingCharacters, 4)},
  };
  for (const Case& c : cases) expect_decodes(c.name, c.body, c.expected);
}

// The cache file holds the written form; reading it back gives the same list.
TEST(RansomwareListDecoding, WrittenFormReadsBack) {
  // Chosen for what could get lost on the way: absent optionals against a count of 0, quotes that
  // need escaping in JSON, a character outside ASCII given as UTF-8 bytes, and an empty extension,
  // which is kept although it never matches a name.
  const std::vector<RansomwareList> lists = {
      RansomwareList{},
      ransomware("2025.03", "2025-03-07T09:05:00Z", 812, {".locky", ".LOCKY"}, {"\"x\".txt"}),
      ransomware({}, "d", {}, {}, {"perch\xC3\xA9.txt"}),
      ransomware("v", {}, 0, {""}, {}),
  };
  for (const RansomwareList& list : lists) {
    // Comparing an expected with a plain list is true only if it holds a value, so a decoding
    // error fails here as well.
    EXPECT_EQ(RansomwareList::body_from_text(compact_json(list.to_json())), list);
  }
}

// The type of link decides the state: std::nullopt leaves the outer optional empty (not sent), an
// empty std::optional<std::string> becomes a present outer value with nothing inside, and a text
// fills both levels.
SecurityPauseResult pause_result(std::string result, bool notified,
                                 std::optional<std::string> restore_at,
                                 std::optional<std::optional<std::string>> link) {
  return SecurityPauseResult{std::move(result), notified, std::move(restore_at), std::move(link)};
}

TEST(SecurityPauseResultDecoding, ByItsMemberTableWithThreeLinkStates) {
  struct Case {
    std::string_view name;
    std::string body;
    std::expected<SecurityPauseResult, DecodeError> expected;
  };
  // It has to be this type and not std::nullopt, which would stand for a link that was not sent.
  const std::optional<std::string> no_link;  // present without a usable link
  // Leniency covers the value of the link and nothing else: a number, an object or an http address
  // gives no_link, but sending the member twice still fails, and so does a value that is not JSON.
  // In the array form a link left off counts as not sent, while 7 in the fourth place counts as
  // present without a link. result and notified may be absent but not null, even by position.
  const std::vector<Case> cases = {
      {"empty object: link not sent", "{}", pause_result("", false, {}, std::nullopt)},
      {"empty array", "[]", pause_result("", false, {}, std::nullopt)},
      {"link null", R"({"restore_point_url":null})", pause_result("", false, {}, no_link)},
      {"link a number", R"({"restore_point_url":5})", pause_result("", false, {}, no_link)},
      {"link an object", R"({"restore_point_url":{"a":[1,{"b":2}]}})",
       pause_result("", false, {}, no_link)},
      {"link over http", R"({"restore_point_url":"http://x.example/r"})",
       pause_result("", false, {}, no_link)},
      {"link with a user name", R"({"restore_point_url":"https://u@x.example/r"})",
       pause_result("", false, {}, no_link)},
      {"valid link, trimmed", R"({"restore_point_url":"  https://app.example.it/ripristino/7 "})",
       pause_result("", false, {}, "https://app.example.it/ripristino/7")},
      {"every member",
       R"({"result":"paused","notified":true,"restore_at":"2025-03-07T10:00:00Z",)"
       R"("restore_point_url":"https://x.example/r"})",
       pause_result("paused", true, "2025-03-07T10:00:00Z", "https://x.example/r")},
      {"restore_at null", R"({"restore_at":null})", pause_result("", false, {}, std::nullopt)},
      {"array of two", R"(["ok",true])", pause_result("ok", true, {}, std::nullopt)},
      {"array of four", R"(["ok",false,null,"https://x.example"])",
       pause_result("ok", false, {}, "https://x.example")},
      {"array of four, link unusable", R"(["ok",false,null,7])",
       pause_result("ok", false, {}, no_link)},
      {"array of five", R"(["ok",false,null,null,null])", fails(Kind::TrailingCharacters, 23)},
      {"result null", R"({"result":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a string"), 15)},
      {"notified null", R"({"notified":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a boolean"), 17)},
      {"notified as a text", R"({"notified":"yes"})",
       fails(DecodeError::invalid_type(FoundValue::string("yes"), "a boolean"), 18)},
      {"restore_at as a number", R"({"restore_at":1})",
       fails(DecodeError::invalid_type(FoundValue::integer(1), "a string"), 16)},
      {"null result in the array form", R"([null])",
       fails(DecodeError::invalid_type(FoundValue::null(), "a string"), 6)},
      {"notified twice", R"({"notified":true,"notified":true})",
       fails(DecodeError::duplicate_field("notified"), 28)},
      {"unusable link twice", R"({"restore_point_url":1,"restore_point_url":2})",
       fails(DecodeError::duplicate_field("restore_point_url"), 43)},
      {"malformed link value", R"({"restore_point_url":[1,}})", fails(Kind::ExpectedValue, 25)},
      {"a text in place of the record", R"("x")",
       fails(DecodeError::invalid_type(FoundValue::string("x"), "struct SecurityPauseResult"), 4)},
  };
  for (const Case& c : cases) expect_decodes(c.name, c.body, c.expected);
}

}  // namespace ransomware_test
}  // namespace
}  // namespace protocol
