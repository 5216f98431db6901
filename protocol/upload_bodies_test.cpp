/*
 * Compares the JSON texts of the upload bodies, and the results of reading stored commit targets,
 * with exact expected values, so a changed member name, member order or null rule shows as a
 * mismatch. The request and metadata tests write through compact_json, whose expected texts have
 * their members in alphabetical order. The CommitTarget tests use serialize and deserialize, whose
 * written text starts with mode instead. The two forms also treat a parent "0" differently: the
 * request form can turn it into null, depending on the root passed in, while the stored form takes
 * no root.
 */
#include "protocol/upload_bodies.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding/base64.h"
#include "protocol/compact_json.h"

namespace protocol {
namespace {
namespace upload_bodies_test {

// Copied unchanged into the bodies, and spliced into the expected texts from this same constant,
// so nothing here computes a digest.
const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Returns the variant's own struct and lets it convert to CommitTarget, so one table column can
// mix new files and overwrites.
CommitTarget new_file(std::string parent, std::string name) {
  return CommitTarget::NewFile{NodeId(std::move(parent)), std::move(name)};
}

// The node comes first and the revision second; both are plain strings, so swapped arguments would
// still compile. The revision appears as if_match in the JSON.
CommitTarget overwrite(std::string node, std::string revision) {
  return CommitTarget::Overwrite{NodeId(std::move(node)), Revision(std::move(revision))};
}

// Null needs parent and root both to be exactly "0". Being equal is not enough (4711 in 4711 stays
// text), nor is a parent "0" alone (under root 4711 it is sent quoted). Texts are compared, not
// numbers, so "00" and the empty id stay quoted too.
TEST(ParentIdJson, NullOnlyForTheRootOfASpaceRootedAtZero) {
  struct Case {
    std::string parent;
    std::string root;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"0", "0", "null"},
      {"812", "0", R"("812")"},
      {"4711", "4711", R"("4711")"},  // another root is always sent as its text
      {"0", "4711", R"("0")"},
      {"00", "0", R"("00")"},
      {"", "0", R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact_json(parent_id_json(NodeId(c.parent), c.root)), c.expected)
        << c.parent << " in " << c.root;
  }
}

TEST(CommitRequest, WireTextsByTargetAndRoot) {
  struct Case {
    CommitTarget target;
    std::string root;
    std::string expected;
  };
  // The last name holds a real quote and a real line feed, while its raw expected text holds the
  // two-character sequences \" and \n, so the case fails if the writer leaves either unescaped.
  const std::vector<Case> cases = {
      {new_file("0", "a.txt"), "0",
       R"({"target":{"mode":"new_file","name":"a.txt","parent_id":null},"upload_id":"up-1"})"},
      {new_file("812", "a.txt"), "0",
       R"({"target":{"mode":"new_file","name":"a.txt","parent_id":"812"},"upload_id":"up-1"})"},
      {new_file("4711", "a.txt"), "4711",
       R"({"target":{"mode":"new_file","name":"a.txt","parent_id":"4711"},"upload_id":"up-1"})"},
      {overwrite("9120", "7"), "0",
       R"({"target":{"if_match":"7","mode":"overwrite","node_id":"9120"},"upload_id":"up-1"})"},
      {overwrite("0", "7"), "0",  // an overwrite never names a parent, whatever the root
       R"({"target":{"if_match":"7","mode":"overwrite","node_id":"0"},"upload_id":"up-1"})"},
      {new_file("0", "say \"hi\"\n.txt"), "0",
       R"({"target":{"mode":"new_file","name":"say \"hi\"\n.txt","parent_id":null},)"
       R"("upload_id":"up-1"})"},
  };
  for (const Case& c : cases) {
    const CommitRequest request{c.target, UploadId("up-1")};
    EXPECT_EQ(compact_json(request.to_json_value(c.root)), c.expected);
  }
}

// The target is not nested here: its members sit beside sha256 and size. An absent target or
// modification time leaves its members out altogether rather than writing null. An overwrite adds
// name and node_id, but its revision "7" does not appear in the body.
TEST(UploadOpenRequest, MembersByTargetAndModificationTime) {
  struct Case {
    std::optional<CommitTarget> target;
    std::optional<std::string> modified;
    std::string root;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "0", R"({"sha256":")" + kSha + R"(","size":48213})"},
      {std::nullopt, "2025-03-07T09:05:00Z", "0",
       R"({"client_modified_at":"2025-03-07T09:05:00Z","sha256":")" + kSha + R"(","size":48213})"},
      {new_file("0", "r.docx"), std::nullopt, "0",
       R"({"name":"r.docx","parent_id":null,"sha256":")" + kSha + R"(","size":48213})"},
      {new_file("4711", "r.docx"), std::nullopt, "4711",
       R"({"name":"r.docx","parent_id":"4711","sha256":")" + kSha + R"(","size":48213})"},
      {new_file("1842", "r.docx"), "2025-03-07T09:05:00Z", "0",
       R"({"client_modified_at":"2025-03-07T09:05:00Z","name":"r.docx","parent_id":"1842",)"
       R"("sha256":")" +
           kSha + R"(","size":48213})"},
      {overwrite("9120", "7"), std::nullopt, "0",
       R"({"name":"r.docx","node_id":"9120","sha256":")" + kSha + R"(","size":48213})"},
  };
  for (const Case& c : cases) {
    // The request carries its own file name in every case, yet the cases without a target expect
    // no name member. For an overwrite this is the only source of the name, since that target
    // holds just a node and a revision.
    const UploadOpenRequest request{c.target, "r.docx", kSha, c.modified, 48213};
    EXPECT_EQ(compact_json(request.to_json_value(c.root)), c.expected);
  }
}

// Unlike the open request, the metadata nests the target, so a new file's name appears twice,
// outside and inside it. The header must encode the very bytes of the compact text, without
// padding.
TEST(DirectUploadMetadata, CompactTextAndHeader) {
  const DirectUploadMetadata metadata{new_file("0", "nota.txt"), "nota.txt", 5, kSha};
  const std::string text =
      R"({"name":"nota.txt","sha256":")" + kSha +
      R"(","size":5,"target":{"mode":"new_file","name":"nota.txt","parent_id":null}})";
  EXPECT_EQ(compact_json(metadata.to_json_value("0")), text);
  EXPECT_EQ(metadata.header_value("0"), platform::base64url_encode_unpadded(text));
  EXPECT_EQ(kUploadMetadataHeader, "X-Upload-Metadata");
}

// Names chosen so that the standard alphabet would need "+" and "/" and padding would be
// needed for every remainder of the length.
TEST(DirectUploadMetadata, HeaderNeverHoldsPlusSlashOrEquals) {
  const std::vector<std::string> names = {
      "a", "ab", "abc", "\xC3\xBF\xC3\xBF\xC3\xBF", "?\?\?>>>", "~~~", "\xEF\xBF\xBF", "x?y>z~"};
  bool standard_has_plus = false, standard_has_slash = false, standard_padded = false;
  for (const std::string& name : names) {
    // The sizes take 1, 1, 2 and 20 digits, which shifts where the text ends within Base64's
    // 3-byte groups. The last is the largest 64-bit value and must survive as an integer.
    for (const std::uint64_t size : {0ull, 1ull, 62ull, 18446744073709551615ull}) {
      const DirectUploadMetadata metadata{overwrite("9120", "7"), name, size, kSha};
      const std::string header = metadata.header_value("0");
      EXPECT_EQ(header.find_first_of("+/="), std::string::npos) << header;
      const std::string text = compact_json(metadata.to_json_value("0"));
      EXPECT_EQ(header, platform::base64url_encode_unpadded(text));
      const std::string standard = platform::base64_encode(text);
      standard_has_plus |= standard.find('+') != std::string::npos;
      standard_has_slash |= standard.find('/') != std::string::npos;
      // back() needs a non-empty string, which holds because the JSON text has at least its
      // braces.
      standard_padded |= standard.back() == '=';
    }
  }
  // The cases do reach the three characters the URL-safe form must avoid.
  EXPECT_TRUE(standard_has_plus && standard_has_slash && standard_padded);
}

TEST(CommitTarget, StoredTextsPutModeFirstAndKeepTheRootAsText) {
  struct Case {
    CommitTarget target;
    std::string expected;
  };
  // Members follow a fixed order, not the alphabet: parent_id comes before name, and node_id
  // before if_match. In the last case the quote, backslash and tab are escaped, while the two
  // bytes of the accented letter are written as they are.
  const std::vector<Case> cases = {
      {new_file("0", "a.txt"), R"({"mode":"new_file","parent_id":"0","name":"a.txt"})"},
      {new_file("1842", "2025"), R"({"mode":"new_file","parent_id":"1842","name":"2025"})"},
      {overwrite("9120", "7"), R"({"mode":"overwrite","node_id":"9120","if_match":"7"})"},
      {new_file("1", "q\"\\\t\xC3\xA8"),
       "{\"mode\":\"new_file\",\"parent_id\":\"1\",\"name\":"
       "\"q\\\"\\\\\\t\xC3\xA8\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.target.serialize(), c.expected);
}

std::unexpected<DecodeError> fails(DecodeError error, std::size_t column) {
  error.set_position(1, column);
  return std::unexpected(std::move(error));
}

std::string describe(const std::expected<CommitTarget, DecodeError>& target) {
  return target ? target->serialize() : target.error().message();
}

TEST(CommitTarget, StoredTextsReadBack) {
  // The empty name, node and revision show that reading back accepts empty strings; only a missing
  // member or a wrong type is a failure.
  const std::vector<CommitTarget> targets = {new_file("0", "a.txt"), new_file("1842", ""),
                                             overwrite("9120", "7"),
                                             new_file("1", "q\"\\\t\xC3\xA8\n"), overwrite("", "")};
  for (const CommitTarget& target : targets) {
    // An expected equals a bare target only when it holds a value, so a failed read is caught here
    // as well.
    EXPECT_EQ(CommitTarget::deserialize(target.serialize()), target) << target.serialize();
  }
}

TEST(CommitTarget, StoredReadingRules) {
  const std::array<std::string_view, 2> modes{"new_file", "overwrite"};
  struct Case {
    std::string_view name;
    std::string text;
    std::expected<CommitTarget, DecodeError> expected;
  };
  // The columns show when a fault is noticed. Missing members, unknown modes and wrongly typed
  // members are reported at the closing brace: {"mode":1} has its brace at column 10. A repeated
  // member is reported earlier, at the colon after its second name, such as column 26 for a second
  // mode. Text that ends too soon gives one past its length: 19 bytes, column 20.
  const std::vector<Case> cases = {
      {"mode last", R"({"parent_id":"3","name":"n","mode":"new_file"})", new_file("3", "n")},
      {"mode between", R"({"if_match":"2","mode":"overwrite","node_id":"9"})", overwrite("9", "2")},
      {"blanks and line breaks",
       " {\n \"mode\" : \"overwrite\" ,\"node_id\":\"9\",\"if_match\":\"2\"}\r\n",
       overwrite("9", "2")},
      {"unknown members skipped",
       R"({"x":{"y":[1,2]},"mode":"new_file","parent_id":"3","name":"n"})", new_file("3", "n")},
      {"the other variant's members are not looked at",
       R"({"mode":"new_file","parent_id":"3","name":"n","node_id":5,"if_match":[null]})",
       new_file("3", "n")},
      {"escapes decoded", R"({"mode":"new_file","parent_id":"3","name":"\u00e8\""})",
       new_file("3", "\xC3\xA8\"")},
      {"mode missing", R"({"parent_id":"3","name":"n"})",
       fails(DecodeError::missing_field("mode"), 28)},
      {"empty object", "{}", fails(DecodeError::missing_field("mode"), 2)},
      {"another mode", R"({"mode":"rename","node_id":"9"})",
       fails(DecodeError::unknown_variant("rename", modes), 31)},
      {"mode in capitals", R"({"mode":"NEW_FILE","parent_id":"3","name":"n"})",
       fails(DecodeError::unknown_variant("NEW_FILE", modes), 46)},
      {"mode as a number", R"({"mode":1})",
       fails(DecodeError::invalid_type(FoundValue::integer(1), "a string"), 10)},
      {"mode null", R"({"mode":null})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a string"), 13)},
      {"name missing", R"({"mode":"new_file","parent_id":"3"})",
       fails(DecodeError::missing_field("name"), 35)},
      {"both missing: the first in order", R"({"mode":"overwrite"})",
       fails(DecodeError::missing_field("node_id"), 20)},
      {"if_match missing", R"({"mode":"overwrite","node_id":"9"})",
       fails(DecodeError::missing_field("if_match"), 34)},
      {"parent null", R"({"mode":"new_file","parent_id":null,"name":"n"})",
       fails(DecodeError::invalid_type(FoundValue::null(), "a string"), 47)},
      {"node id as a number", R"({"mode":"overwrite","node_id":9,"if_match":"2"})",
       fails(DecodeError::invalid_type(FoundValue::integer(9), "a string"), 47)},
      {"mode repeated", R"({"mode":"new_file","mode":"new_file"})",
       fails(DecodeError::duplicate_field("mode"), 26)},
      {"member repeated", R"({"mode":"new_file","name":"a","name":"a","parent_id":"3"})",
       fails(DecodeError::duplicate_field("name"), 37)},
      {"a text in place of the object", R"("new_file")",
       fails(DecodeError::invalid_type(FoundValue::string("new_file"),
                                       "internally tagged enum CommitTarget"),
             11)},
      {"an array in place of the object", R"(["new_file","3","n"])",
       fails(DecodeError::invalid_type(FoundValue::array(), "internally tagged enum CommitTarget"),
             1)},
      {"a second object after it", R"({"mode":"overwrite","node_id":"9","if_match":"2"}{})",
       fails(DecodeError::syntax(DecodeErrorKind::TrailingCharacters, 1, 50), 50)},
      {"text ends inside", R"({"mode":"overwrite")",
       fails(DecodeError::syntax(DecodeErrorKind::EofWhileParsingObject, 1, 20), 20)},
  };
  for (const Case& c : cases) {
    // The streamed part runs only on a mismatch, so the second deserialize costs nothing when the
    // case passes.
    EXPECT_EQ(CommitTarget::deserialize(c.text), c.expected)
        << c.name << ": " << describe(CommitTarget::deserialize(c.text)) << " / "
        << describe(c.expected);
  }
}

}  // namespace upload_bodies_test
}  // namespace
}  // namespace protocol
