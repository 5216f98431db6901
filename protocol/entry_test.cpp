/*
 * Checks that an entry is read from JSON in its object and array forms, fails with the exact
 * expected message, and survives being written and read again. The object-form tests are tables: a
 * row alters the minimal body kRequired through with_member, and the result is compared with
 * required_entry(), the same entry built by hand, or with an error text. The body and the
 * hand-built entry are written out separately, so a change to one needs the same change in the
 * other. Entries are compared whole, so a row also notices members it did not mean to touch.
 */
#include "protocol/entry.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/record_test_support.h"

namespace protocol {
namespace {
namespace entry_test {

using test_support::object_text;
using test_support::outcome;
using test_support::parsed;
using test_support::with_member;
using Members = std::vector<std::pair<std::string, std::string>>;

// The nine required members.
const Members kRequired = {
    {"id", R"("n1")"},
    {"name", R"("a.txt")"},
    {"path", R"("/a.txt")"},
    {"kind", R"("file")"},
    {"size", "5"},
    {"revision", R"("r1")"},
    {"status", R"("available")"},
    {"downloadable", "true"},
    {"modified_at", R"("2026-01-02T03:04:05Z")"},
};

// Mirrors kRequired value by value. The members left unset keep the defaults of Entry, which is
// how the tests state what an absent optional or lenient member must read as: no parent, no hash,
// not shared, no link.
Entry required_entry() {
  Entry entry;
  entry.id = NodeId("n1");
  entry.name = "a.txt";
  entry.path = "/a.txt";
  entry.kind = NodeKind::File;
  entry.size = 5;
  entry.revision = Revision("r1");
  entry.status = AvailabilityStatus::Available;
  entry.downloadable = true;
  entry.modified_at = Timestamp("2026-01-02T03:04:05Z");
  return entry;
}

std::expected<Entry, DecodeError> read(const std::string& body) {
  return Entry::from_value(parsed(body));
}

std::string link_of_bytes(std::size_t bytes) {
  // The prefix is 25 bytes long, so a request for 1024 appends 999 letters. A request below 25
  // would wrap the unsigned subtraction to a huge count, so callers must ask for at least the
  // prefix.
  std::string link = "https://archivio.example/";
  link.append(bytes - link.size(), 'p');
  return link;
}

TEST(EntryFromValue, ReadsMembersWithTheirRules) {
  struct Case {
    std::string label;
    std::string key;
    std::string value;  // raw JSON; empty leaves the member out
    std::function<void(Entry&)> expect;
  };
  // For rows whose member must read the same as if it were absent, or be ignored as unknown.
  const auto none = [](Entry&) {};
  // A row's value replaces the member of the same key or adds a new one. The "Name" row shows that
  // keys match by case: had it been taken for "name", its array would have failed the read. The
  // 1024 and 1025 byte links sit on either side of the length limit, and a link past it is dropped
  // while the entry still reads. The number, text and empty containers given for
  // "shared_with_others" rule out any truthiness conversion.
  const std::vector<Case> cases = {
      {"only the required members", "", "", none},
      {"parent null", "parent_id", "null", none},
      {"parent the root's id is kept", "parent_id", R"("0")",
       [](Entry& e) { e.parent_id = NodeId("0"); }},
      {"sha256 null", "sha256", "null", none},
      {"sha256", "sha256", '"' + std::string(64, 'f') + '"',
       [](Entry& e) { e.sha256 = std::string(64, 'f'); }},
      {"read_only null", "read_only", "null", none},
      {"read_only retention", "read_only", R"("retention")",
       [](Entry& e) { e.read_only = ReadOnlyReason::Retention; }},
      {"read_only as a one-member object", "read_only", R"({"legal_hold":null})",
       [](Entry& e) { e.read_only = ReadOnlyReason::LegalHold; }},
      {"folder", "kind", R"("folder")", [](Entry& e) { e.kind = NodeKind::Folder; }},
      {"status scanning", "status", R"("scanning")",
       [](Entry& e) { e.status = AvailabilityStatus::Scanning; }},
      {"size 0", "size", "0", [](Entry& e) { e.size = 0; }},
      {"size at the top of u64", "size", "18446744073709551615",
       [](Entry& e) { e.size = 18446744073709551615u; }},
      {"texts kept exactly", "name", R"("  spazi \u00e8 ")",
       [](Entry& e) { e.name = "  spazi è "; }},
      {"unknown member holding an object", "extra", R"({"a":[1,{"b":null}]})", none},
      {"unknown member holding an array", "Name", R"([1,2,3])", none},
      {"shared true", "shared_with_others", "true", [](Entry& e) { e.shared_with_others = true; }},
      {"shared false", "shared_with_others", "false", none},
      {"shared null", "shared_with_others", "null", none},
      {"shared a number", "shared_with_others", "1", none},
      {"shared the text true", "shared_with_others", R"("true")", none},
      {"shared an empty array", "shared_with_others", "[]", none},
      {"shared an empty object", "shared_with_others", "{}", none},
      {"link", "web_url", R"("https://archivio.example/f/1")",
       [](Entry& e) { e.web_url = "https://archivio.example/f/1"; }},
      {"link with blanks around", "web_url", R"("  https://archivio.example/f/1 ")",
       [](Entry& e) { e.web_url = "https://archivio.example/f/1"; }},
      {"link of 1024 bytes", "web_url", '"' + link_of_bytes(1024) + '"',
       [](Entry& e) { e.web_url = link_of_bytes(1024); }},
      {"link of 1025 bytes", "web_url", '"' + link_of_bytes(1025) + '"', none},
      {"plain http link", "web_url", R"("http://archivio.example/f/1")", none},
      {"bare scheme", "web_url", R"("https://")", none},
      {"empty host", "web_url", R"("https:///f/1")", none},
      {"user information", "web_url", R"("https://me@archivio.example/")", none},
      {"blank inside", "web_url", R"("https://archivio.example/a b")", none},
      {"line break inside", "web_url", R"("https://archivio.example/a\nb")", none},
      {"link a number", "web_url", "42", none},
      {"link null", "web_url", "null", none},
      {"link an object", "web_url", R"({"url":"https://archivio.example/"})", none},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that one row's change cannot leak into the next.
    Entry expected = required_entry();
    c.expect(expected);
    const auto entry = read(object_text(with_member(kRequired, c.key, c.value)));
    // An ASSERT leaves the test function at the first row that fails to read, which keeps the
    // dereference below from touching an empty result; the rows after it are then not run.
    ASSERT_TRUE(entry.has_value()) << c.label << ": " << outcome(entry);
    EXPECT_EQ(*entry, expected) << c.label;
  }
}

TEST(EntryFromValue, FailsWholeWithTheFirstFaultInKeyOrder) {
  struct Case {
    std::string label;
    Members members;
    std::string message;
  };
  // Two orders meet in these rows. Members that are present are read in sorted key order, because
  // nlohmann::json keeps its objects sorted, so a bad "id" is reported before a bad "size". Absent
  // members are noticed only after that, in declaration order: with "kind" missing and "size" a
  // text, the size is reported although "kind" is declared first. Note also that -1 is an invalid
  // value, an integer out of range, while 1.5 is an invalid type.
  const std::vector<Case> cases = {
      {"id a number", with_member(kRequired, "id", "7"),
       "invalid type: integer `7`, expected a string"},
      {"id null", with_member(kRequired, "id", "null"), "invalid type: null, expected a string"},
      {"parent a number", with_member(kRequired, "parent_id", "0"),
       "invalid type: integer `0`, expected a string"},
      {"size minus one", with_member(kRequired, "size", "-1"),
       "invalid value: integer `-1`, expected u64"},
      {"size with a fraction", with_member(kRequired, "size", "1.5"),
       "invalid type: floating point `1.5`, expected u64"},
      {"size a text of digits", with_member(kRequired, "size", R"("5")"),
       "invalid type: string \"5\", expected u64"},
      {"size null", with_member(kRequired, "size", "null"), "invalid type: null, expected u64"},
      {"sha256 a number", with_member(kRequired, "sha256", "5"),
       "invalid type: integer `5`, expected a string"},
      {"downloadable the text true", with_member(kRequired, "downloadable", R"("true")"),
       "invalid type: string \"true\", expected a boolean"},
      {"downloadable absent", with_member(kRequired, "downloadable", ""),
       "missing field `downloadable`"},
      {"kind in capitals", with_member(kRequired, "kind", R"("File")"),
       "unknown variant `File`, expected `file` or `folder`"},
      {"kind null", with_member(kRequired, "kind", "null"),
       "invalid type: null, expected string or map"},
      {"status unknown", with_member(kRequired, "status", R"("deleted")"),
       "unknown variant `deleted`, expected one of `scanning`, `available`, `rejected`"},
      {"read_only empty text", with_member(kRequired, "read_only", R"("")"),
       "unknown variant ``, expected one of `legal_hold`, `retention`, `permission`, "
       "`plesk_backup`"},
      {"id and modified_at absent: the first in declaration order",
       with_member(with_member(kRequired, "id", ""), "modified_at", ""), "missing field `id`"},
      {"kind absent, size a text: the bad value first",
       with_member(with_member(kRequired, "kind", ""), "size", R"("x")"),
       "invalid type: string \"x\", expected u64"},
      {"two bad members: id sorts before size",
       with_member(with_member(kRequired, "size", R"("x")"), "id", "7"),
       "invalid type: integer `7`, expected a string"},
      {"a bad lenient member hides nothing",
       with_member(with_member(kRequired, "web_url", "[]"), "status", "1"),
       "invalid type: integer `1`, expected string or map"},
  };
  for (const Case& c : cases) {
    const auto entry = read(object_text(c.members));
    ASSERT_FALSE(entry.has_value()) << c.label;
    EXPECT_EQ(entry.error().message(), c.message) << c.label;
    // The reader is given a parsed value rather than text, so its errors have no place in a text
    // to point to.
    EXPECT_FALSE(entry.error().has_position()) << c.label;
  }
}

TEST(EntryFromValue, ReadsTheArrayFormBetweenTwelveAndFourteenElements) {
  // Left without brackets so that each row can append further elements before closing the array.
  // It ends with modified_at, the last member that an array must reach; the nulls stand for
  // parent_id, sha256 and read_only, which may be empty but still take up their positions.
  const std::string twelve =
      R"("n1",null,"a.txt","/a.txt","file",5,null,"r1","available",null,true,)"
      R"("2026-01-02T03:04:05Z")";
  Entry linked = required_entry();
  linked.shared_with_others = true;
  linked.web_url = "https://archivio.example/f/1";
  struct Case {
    std::string label;
    std::string body;
    std::string outcome;
    Entry expected;
  };
  // Only the two lenient members at the end may be cut off, so 12 and 13 elements succeed and 11
  // fails for want of modified_at. Too many elements give a different message from too few. In the
  // last row three things are wrong, the number 7, the variant "File" and a length of 5, and the 7
  // wins because elements are read from the front and reading stops at the first fault.
  const std::vector<Case> cases = {
      {"12 elements", "[" + twelve + "]", "ok", required_entry()},
      {"13 elements", "[" + twelve + ",true]", "ok",
       [] {
         Entry e = required_entry();
         e.shared_with_others = true;
         return e;
       }()},
      {"14 elements", "[" + twelve + R"(,true,"https://archivio.example/f/1"])", "ok", linked},
      {"element 12 a text gives false", "[" + twelve + R"(,"yes",null])", "ok", required_entry()},
      {"11 elements",
       R"(["n1",null,"a.txt","/a.txt","file",5,null,"r1","available",null,true])",
       "invalid length 11, expected struct Entry with 14 elements",
       {}},
      {"15 elements",
       "[" + twelve + R"(,true,null,1])",
       "invalid length 15, expected fewer elements in array",
       {}},
      {"the first failing element is reported",
       R"([7,null,"a.txt","/a.txt","File"])",
       "invalid type: integer `7`, expected a string",
       {}},
  };
  for (const Case& c : cases) {
    const auto entry = read(c.body);
    EXPECT_EQ(outcome(entry), c.outcome) << c.label;
    // Failing rows carry an empty Entry that is only a filler, so the comparison is limited to
    // rows that read.
    if (entry) {
      EXPECT_EQ(*entry, c.expected) << c.label;
    }
  }
  // An optional member without a default still needs its position: in a two-element array the
  // name stands where the parent belongs, and the array ends before the name.
  EXPECT_EQ(outcome(read(R"(["n1","a.txt"])")),
            "invalid length 2, expected struct Entry with 14 elements");
}

TEST(EntryFromValue, AnythingButAnObjectOrArrayFailsAsTheWrongType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("n1")", "invalid type: string \"n1\", expected struct Entry"},
      {"3", "invalid type: integer `3`, expected struct Entry"},
      {"true", "invalid type: boolean `true`, expected struct Entry"},
      {"null", "invalid type: null, expected struct Entry"},
  };
  for (const auto& [body, message] : cases) EXPECT_EQ(outcome(read(body)), message) << body;
  // Null is the one input on which the two readers differ: from_value rejects it above, while here
  // it succeeds with no entry. A number still fails in both, with the same message.
  EXPECT_EQ(Entry::optional_from_value(parsed("null")).value(), std::nullopt);
  EXPECT_EQ(outcome(Entry::optional_from_value(parsed("3"))),
            "invalid type: integer `3`, expected struct Entry");
  EXPECT_EQ(Entry::optional_from_value(parsed(object_text(kRequired))).value(), required_entry());
}

TEST(EntryWrittenForm, HasAllFourteenMembersInOrderWithNullsForAbsentOnes) {
  // Size, downloadable, sharing and the optional members are left at their defaults, so the text
  // below also pins how those defaults are written.
  Entry folder;
  folder.id = NodeId("n-7");
  folder.name = "Documenti";
  folder.path = "/Documenti";
  folder.kind = NodeKind::Folder;
  folder.revision = Revision("r1");
  folder.status = AvailabilityStatus::Scanning;
  folder.modified_at = Timestamp("2026-01-02T03:04:05Z");
  // Comparing the dumped text, not a parsed value, is what checks the member order; parsing it
  // into nlohmann::json would sort the keys and hide a change.
  EXPECT_EQ(folder.to_json().dump(),
            R"({"id":"n-7","parent_id":null,"name":"Documenti","path":"/Documenti",)"
            R"("kind":"folder","size":0,"sha256":null,"revision":"r1","status":"scanning",)"
            R"("read_only":null,"downloadable":false,"modified_at":"2026-01-02T03:04:05Z",)"
            R"("shared_with_others":false,"web_url":null})");

  // Starts from the folder, so the name, path, id, revision and time stay the same, and fills in
  // what the folder left empty.
  Entry file = folder;
  file.parent_id = NodeId("0");
  file.kind = NodeKind::File;
  // The largest 64-bit unsigned value, 2^64 - 1, must come out with every digit; passing through a
  // double would round it.
  file.size = 18446744073709551615u;
  file.sha256 = std::string(64, 'a');
  file.status = AvailabilityStatus::Rejected;
  file.read_only = ReadOnlyReason::PleskBackup;
  file.downloadable = true;
  file.shared_with_others = true;
  file.web_url = "https://archivio.example/f/7";
  EXPECT_EQ(file.to_json().dump(),
            R"({"id":"n-7","parent_id":"0","name":"Documenti","path":"/Documenti",)"
            R"("kind":"file","size":18446744073709551615,"sha256":")" +
                std::string(64, 'a') +
                R"(","revision":"r1","status":"rejected","read_only":"plesk_backup",)"
                R"("downloadable":true,"modified_at":"2026-01-02T03:04:05Z",)"
                R"("shared_with_others":true,"web_url":"https://archivio.example/f/7"})");

  // What is written reads back as the same entry.
  for (const Entry& entry : {folder, file}) {
    // Goes through text and back, so the keys arrive sorted instead of in written order; reading
    // by name makes that harmless. It also shows that the nulls written for absent members read
    // back as absent.
    EXPECT_EQ(Entry::from_value(parsed(entry.to_json().dump())).value(), entry);
  }
}

}  // namespace entry_test
}  // namespace
}  // namespace protocol
