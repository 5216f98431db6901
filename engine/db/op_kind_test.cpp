/*
 * Pins down the stored text of queued operations from both sides: the exact bytes written, the
 * other forms that are still read, and the failures reported for the rest. The cases sit in tables
 * whose rows carry a label, and one loop per table runs them through OpKind::serialize,
 * db::parse_op_payload or both. Most upload cases start from sample_upload and change a few
 * members, so its values reappear inside the expected texts and must be changed together with
 * them.
 */
#include "engine/db/op_kind.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace engine {
namespace {
namespace db_op_kind_test {

using ::testing_support::IsOk;

using protocol::DecodeErrorKind;
using protocol::NodeId;
using protocol::Revision;

// Parentheses matter here: with braces the two values would be taken as a list of characters,
// giving a text of length 2 and not 64.
const std::string kDigest(64, 'a');

// An upload that has no session yet. The modification time is far above 2^53 and odd, so it would
// come back altered if the number ever passed through a double.
OpKind::Upload sample_upload() {
  return OpKind::Upload{.local_path = "Progetti/2025/relazione.docx",
                        .target = protocol::CommitTarget::Overwrite{NodeId("9120"), Revision("7")},
                        .size = 48213,
                        .sha256 = kDigest,
                        .stat = {.file_id = 977, .size = 48213, .mtime_ns = 1741338300123456789},
                        .upload_id = std::nullopt,
                        .committing = false,
                        .direct = true};
}

// One operation and the single text it must be written as; the same pair is used in both
// directions.
struct WriteCase {
  const char* label;
  OpKind op;
  std::string text;
};

// Guards the stored format itself: a renamed, reordered or differently spaced member fails here
// even if writing and reading still agree with each other.
TEST(OpKindPayload, WritesTheExactCompactTextAndReadsItBack) {
  OpKind::Upload opened = sample_upload();
  // A session id, a begun commit and direct switched off give the opposite form of the three
  // trailing members: a text for null, true for false and false for true.
  opened.upload_id = "up-77";
  opened.committing = true;
  opened.direct = false;
  OpKind::Upload before_1970 = sample_upload();
  // One second before the start of 1970, in nanoseconds, which must be written with its minus
  // sign.
  before_1970.stat.mtime_ns = -1000000000;
  // Both ends of the integer ranges in one payload: 18446744073709551615 for the unsigned members
  // and -9223372036854775808 for the time. Reading the size as signed, or negating the time's
  // positive form in 64 bits, would overflow.
  OpKind::Upload extremes = sample_upload();
  extremes.size = std::numeric_limits<std::uint64_t>::max();
  extremes.stat = {.file_id = std::numeric_limits<std::uint64_t>::max(),
                   .size = 0,
                   .mtime_ns = std::numeric_limits<std::int64_t>::min()};
  OpKind::Upload into_root = sample_upload();
  // A different target mode has different members, parent_id and name in place of node_id and
  // if_match. The root's id stays the text "0" and does not become a number.
  into_root.target = protocol::CommitTarget::NewFile{NodeId("0"), "relazione.docx"};
  OpKind::Upload latest = sample_upload();
  // The largest time is the last value that still passes the range check in I64::from_text; one
  // more is refused in the failure table further down.
  latest.stat.mtime_ns = std::numeric_limits<std::int64_t>::max();

  const std::vector<WriteCase> cases = {
      {"create folder", OpKind::CreateFolder{"Progetti/2025", NodeId("1842"), "2025", 562},
       R"({"CreateFolder":{"local_path":"Progetti/2025","parent":"1842","name":"2025","dir_file_id":562}})"},
      {"create folder without a file id",
       OpKind::CreateFolder{"Progetti", NodeId("0"), "Progetti", std::nullopt},
       R"({"CreateFolder":{"local_path":"Progetti","parent":"0","name":"Progetti","dir_file_id":null}})"},
      {"upload before its session", sample_upload(),
       R"({"Upload":{"local_path":"Progetti/2025/relazione.docx","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":48213,"sha256":")" +
           kDigest +
           R"(","stat":{"file_id":977,"size":48213,"mtime_ns":1741338300123456789},"upload_id":null,"committing":false,"direct":true}})"},
      {"upload with its session", opened,
       R"({"Upload":{"local_path":"Progetti/2025/relazione.docx","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":48213,"sha256":")" +
           kDigest +
           R"(","stat":{"file_id":977,"size":48213,"mtime_ns":1741338300123456789},"upload_id":"up-77","committing":true,"direct":false}})"},
      {"modification time before 1970", before_1970,
       R"({"Upload":{"local_path":"Progetti/2025/relazione.docx","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":48213,"sha256":")" +
           kDigest +
           R"(","stat":{"file_id":977,"size":48213,"mtime_ns":-1000000000},"upload_id":null,"committing":false,"direct":true}})"},
      {"largest and smallest integers", extremes,
       R"({"Upload":{"local_path":"Progetti/2025/relazione.docx","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":18446744073709551615,"sha256":")" +
           kDigest +
           R"(","stat":{"file_id":18446744073709551615,"size":0,"mtime_ns":-9223372036854775808},"upload_id":null,"committing":false,"direct":true}})"},
      {"a new file into the root keeps its parent as text", into_root,
       R"({"Upload":{"local_path":"Progetti/2025/relazione.docx","target":{"mode":"new_file","parent_id":"0","name":"relazione.docx"},"size":48213,"sha256":")" +
           kDigest +
           R"(","stat":{"file_id":977,"size":48213,"mtime_ns":1741338300123456789},"upload_id":null,"committing":false,"direct":true}})"},
      {"latest modification time", latest,
       R"({"Upload":{"local_path":"Progetti/2025/relazione.docx","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":48213,"sha256":")" +
           kDigest +
           R"(","stat":{"file_id":977,"size":48213,"mtime_ns":9223372036854775807},"upload_id":null,"committing":false,"direct":true}})"},
      {"move",
       OpKind::Move{NodeId("9120"), Revision("8"), NodeId("1855"), "relazione finale.docx",
                    "relazione finale.docx"},
       R"({"Move":{"node":"9120","if_match":"8","new_parent":"1855","new_name":"relazione finale.docx","local_name":"relazione finale.docx"}})"},
      {"trash without an operation", OpKind::Trash{NodeId("7001"), Revision("3"), std::nullopt},
       R"({"Trash":{"node":"7001","if_match":"3"}})"},
      {"trash with an operation",
       OpKind::Trash{NodeId("7001"), Revision("3"), "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"},
       R"({"Trash":{"node":"7001","if_match":"3","operation":"0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"}})"},
      {"texts with escapes",
       OpKind::Move{NodeId("1"), Revision("2"), NodeId("3"), "a\"b\\c\td\xC3\xA8/e\x01\x1f\n",
                    "\b\f\r"},
       R"({"Move":{"node":"1","if_match":"2","new_parent":"3","new_name":"a\"b\\c\td)"
       "\xC3\xA8"
       R"(/e\u0001\u001f\n","local_name":"\b\f\r"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Compares text with text, so member order and spacing count.
    EXPECT_EQ(c.op.serialize(), c.text);
    auto read = db::parse_op_payload(c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_THAT(read, IsOk()) << read.error().message();
    // Compares the operations by member, which also covers values that the text comparison above
    // cannot tell apart from a wrong reading.
    EXPECT_EQ(*read, c.op);
  }
}

// Counts the bytes by hand as a check apart from the long literals above. For Trash, {"Trash": is
// 9 bytes, the inner object from its brace to the closing quote of "3" is 29, and the two closing
// braces make 40.
TEST(OpKindPayload, WorkedExamplesHaveTheirLengths) {
  EXPECT_EQ(
      OpKind(OpKind::CreateFolder{"Progetti/2025", NodeId("1842"), "2025", 562}).serialize().size(),
      95u);
  EXPECT_EQ(OpKind(OpKind::Trash{NodeId("7001"), Revision("3"), std::nullopt}).serialize().size(),
            40u);
}

// Unlike WriteCase, the text here is not what the writer would produce, so it is only read and
// never compared with a new serialization.
struct ReadCase {
  const char* label;
  std::string text;
  OpKind expected;
};

// Covers texts that differ from the written form but mean the same operation, and so must stay
// readable.
TEST(OpKindPayload, ReadsOtherFormsOfTheSameOperation) {
  // The stored text of this case has no direct member, which reads as false, while the sample has
  // true; without this change the comparison would fail.
  OpKind::Upload not_direct = sample_upload();
  not_direct.direct = false;
  // The same three values as in sample_upload, so that the payload built around them equals the
  // sample.
  const std::string stat = R"({"file_id":977,"size":48213,"mtime_ns":1741338300123456789})";
  const std::vector<ReadCase> cases = {
      {"create folder without the file id member",
       R"({"CreateFolder":{"local_path":"P","parent":"0","name":"P"}})",
       OpKind::CreateFolder{"P", NodeId("0"), "P", std::nullopt}},
      {"upload without direct",
       R"({"Upload":{"local_path":"Progetti/2025/relazione.docx","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":48213,"sha256":")" +
           kDigest + R"(","stat":)" + stat + R"(,"upload_id":null,"committing":false}})",
       not_direct},
      {"upload without upload_id, members in another order",
       R"({"Upload":{"direct":true,"target":{"if_match":"7","node_id":"9120","mode":"overwrite"},"committing":false,"stat":{"mtime_ns":1741338300123456789,"size":48213,"file_id":977},"sha256":")" +
           kDigest + R"(","size":48213,"local_path":"Progetti/2025/relazione.docx"}})",
       sample_upload()},
      {"trash with a null operation",
       R"({"Trash":{"node":"7001","if_match":"3","operation":null}})",
       OpKind::Trash{NodeId("7001"), Revision("3"), std::nullopt}},
      {"unknown members of any shape are skipped",
       R"({"Trash":{"extra":{"a":[1,{"b":null}],"c":"d"},"node":"7001","more":-1.5e3,"if_match":"3"}})",
       OpKind::Trash{NodeId("7001"), Revision("3"), std::nullopt}},
      {"whitespace everywhere JSON allows it",
       " \t\r\n{ \"Trash\" :\n{ \"node\" : \"7001\" ,\t\"if_match\":\"3\" } }\r\n ",
       OpKind::Trash{NodeId("7001"), Revision("3"), std::nullopt}},
      {"escapes and surrogate pairs are decoded",
       R"({"Move":{"node":"\u0031","if_match":"2","new_parent":"3","new_name":"\ud83d\ude00\u00e8","local_name":"a\/b"}})",
       OpKind::Move{NodeId("1"), Revision("2"), NodeId("3"), "\xF0\x9F\x98\x80\xC3\xA8", "a/b"}},
      {"escaped member names match", R"({"Tr\u0061sh":{"n\u006fde":"7001","if_match":"3"}})",
       OpKind::Trash{NodeId("7001"), Revision("3"), std::nullopt}},
      {"the array form of the fields",
       R"({"Move":["9120","8","1855","relazione finale.docx","relazione finale.docx"]})",
       OpKind::Move{NodeId("9120"), Revision("8"), NodeId("1855"), "relazione finale.docx",
                    "relazione finale.docx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = db::parse_op_payload(c.text);
    // Stops at the first text that cannot be read, because the next line dereferences the result.
    ASSERT_THAT(read, IsOk()) << read.error().message();
    EXPECT_EQ(*read, c.expected);
  }
}

// Shows what one read and write does to a text that is not in today's full form. The result has
// the declared members in declared order, whatever the input carried.
TEST(OpKindPayload, RewritingAddsDefaultsAndDropsUnknownMembers) {
  // Lacks upload_id and direct, and carries two unknown members at different depths: inode inside
  // stat and legacy beside it.
  const std::string stored =
      R"({"Upload":{"local_path":"a.txt","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":1,"sha256":"s","stat":{"file_id":2,"size":1,"mtime_ns":3,"inode":9},"committing":true,"legacy":[1]}})";
  auto read = db::parse_op_payload(stored);
  ASSERT_THAT(read, IsOk()) << read.error().message();
  // upload_id comes back as null and direct as false, while inode and legacy are gone. The members
  // that were present keep their values.
  EXPECT_EQ(
      read->serialize(),
      R"({"Upload":{"local_path":"a.txt","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":1,"sha256":"s","stat":{"file_id":2,"size":1,"mtime_ns":3},"upload_id":null,"committing":true,"direct":false}})");
}

// A text to be refused, with the kind of failure and, where given, the one detail that tells it
// from other failures of that kind.
struct FailCase {
  const char* label;
  std::string text;
  DecodeErrorKind kind;
  std::string detail;  // the field, the expectation or the name met, by kind; empty: unchecked
  // The names an unknown variant failure lists.
  std::vector<std::string> accepted = {"CreateFolder", "Upload", "Move", "Trash"};
};

// Each text must fail with its own kind of error, so that a wrong type, a wrong value, a missing
// member and broken JSON stay distinct.
TEST(OpKindPayload, RefusesWhatIsNotAPayload) {
  // A complete stat, so that cases about other members do not fail on this one first.
  const std::string stat = R"({"file_id":1,"size":1,"mtime_ns":1})";
  // Builds an otherwise valid upload around the two given pieces, so a failure can only come from
  // them. They are inserted as raw JSON: a caller passes 1.0 for a number and must add the quotes
  // itself for a text. The direct member is left out because it has a default.
  const auto upload_with = [&](const std::string& size, const std::string& stat_text) {
    return R"({"Upload":{"local_path":"a","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":)" +
           size + R"(,"sha256":"s","stat":)" + stat_text +
           R"(,"upload_id":null,"committing":false}})";
  };
  // The integer rows show where value and type errors part. For the unsigned size, -1 is an
  // invalid value but 18446744073709551616, one past the 64-bit maximum, is an invalid type. For
  // the signed time, 9223372036854775808 is an invalid value, as it still fits the unsigned form,
  // while -9223372036854775809 is an invalid type. When several members are missing, the first in
  // declaration order is named, so an upload holding only committing reports local_path.
  const std::vector<FailCase> cases = {
      {"the bare variant name", R"("Upload")", DecodeErrorKind::InvalidType,
       "struct variant OpKind::Upload"},
      {"a bare unknown name", R"("Delete")", DecodeErrorKind::UnknownVariant, "Delete"},
      {"a number", "42", DecodeErrorKind::InvalidType, "variant identifier"},
      {"an array", R"(["Trash"])", DecodeErrorKind::InvalidType, "variant identifier"},
      {"null", "null", DecodeErrorKind::InvalidType, "variant identifier"},
      {"an empty object", "{}", DecodeErrorKind::InvalidLength, ""},
      {"an unknown variant", R"({"Delete":{}})", DecodeErrorKind::UnknownVariant, "Delete"},
      {"a variant name in another case", R"({"trash":{"node":"1","if_match":"2"}})",
       DecodeErrorKind::UnknownVariant, "trash"},
      {"two variant members",
       R"({"Trash":{"node":"1","if_match":"2"},"Trash":{"node":"1","if_match":"2"}})",
       DecodeErrorKind::InvalidLength, ""},
      {"the end before the closing brace", R"({"Trash":{"node":"1","if_match":"2"})",
       DecodeErrorKind::EofWhileParsingObject, ""},
      {"a second object after the payload", R"({"Trash":{"node":"1","if_match":"2"}} {})",
       DecodeErrorKind::TrailingCharacters, ""},
      {"a comma after the payload", R"({"Trash":{"node":"1","if_match":"2"}},)",
       DecodeErrorKind::TrailingCharacters, ""},
      {"an empty text", "", DecodeErrorKind::EofWhileParsingValue, ""},
      {"fields that are not an object", R"({"Move":"9120"})", DecodeErrorKind::InvalidType,
       "struct variant OpKind::Move"},
      {"fields null", R"({"CreateFolder":null})", DecodeErrorKind::InvalidType,
       "struct variant OpKind::CreateFolder"},
      {"missing committing",
       R"({"Upload":{"local_path":"a","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":1,"sha256":"s","stat":)" +
           stat + "}}",
       DecodeErrorKind::MissingField, "committing"},
      {"the first missing member in declaration order", R"({"Upload":{"committing":true}})",
       DecodeErrorKind::MissingField, "local_path"},
      {"missing if_match", R"({"Trash":{"node":"1"}})", DecodeErrorKind::MissingField, "if_match"},
      {"missing local_name",
       R"({"Move":{"node":"1","if_match":"2","new_parent":"3","new_name":"n"}})",
       DecodeErrorKind::MissingField, "local_name"},
      {"missing target",
       R"({"Upload":{"local_path":"a","size":1,"sha256":"s","stat":)" + stat +
           R"(,"committing":false}})",
       DecodeErrorKind::MissingField, "target"},
      {"a target of another mode",
       R"({"Upload":{"local_path":"a","target":{"mode":"append","node_id":"1","if_match":"2"},"size":1,"sha256":"s","stat":)" +
           stat + R"(,"committing":false}})",
       DecodeErrorKind::UnknownVariant,
       "append",
       {"new_file", "overwrite"}},
      {"a target without mode",
       R"({"Upload":{"local_path":"a","target":{"node_id":"1","if_match":"2"},"size":1,"sha256":"s","stat":)" +
           stat + R"(,"committing":false}})",
       DecodeErrorKind::MissingField, "mode"},
      {"a null target",
       R"({"Upload":{"local_path":"a","target":null,"size":1,"sha256":"s","stat":)" + stat +
           R"(,"committing":false}})",
       DecodeErrorKind::InvalidType, ""},
      {"a stat without mtime_ns", upload_with("1", R"({"file_id":1,"size":1})"),
       DecodeErrorKind::MissingField, "mtime_ns"},
      {"a stat that is a text", upload_with("1", R"("1:1:1")"), DecodeErrorKind::InvalidType,
       "struct StatSnap"},
      {"a repeated member", R"({"Trash":{"node":"1","node":"1","if_match":"2"}})",
       DecodeErrorKind::DuplicateField, "node"},
      {"a repeated null member",
       R"({"Trash":{"node":"1","if_match":"2","operation":null,"operation":null}})",
       DecodeErrorKind::DuplicateField, "operation"},
      {"a repeated stat member",
       upload_with("1", R"({"file_id":1,"size":1,"mtime_ns":1,"size":1})"),
       DecodeErrorKind::DuplicateField, "size"},
      {"a negative size", upload_with("-1", stat), DecodeErrorKind::InvalidValue, "u64"},
      {"a size beyond 64 bits", upload_with("18446744073709551616", stat),
       DecodeErrorKind::InvalidType, "u64"},
      {"a size with a fraction", upload_with("1.0", stat), DecodeErrorKind::InvalidType, "u64"},
      {"a size with an exponent", upload_with("1e3", stat), DecodeErrorKind::InvalidType, "u64"},
      {"a quoted size", upload_with(R"("1")", stat), DecodeErrorKind::InvalidType, "u64"},
      {"a negative file id", upload_with("1", R"({"file_id":-5,"size":1,"mtime_ns":1})"),
       DecodeErrorKind::InvalidValue, "u64"},
      {"a modification time above the signed range",
       upload_with("1", R"({"file_id":1,"size":1,"mtime_ns":9223372036854775808})"),
       DecodeErrorKind::InvalidValue, "i64"},
      {"a modification time below the signed range",
       upload_with("1", R"({"file_id":1,"size":1,"mtime_ns":-9223372036854775809})"),
       DecodeErrorKind::InvalidType, "i64"},
      {"a modification time with a fraction",
       upload_with("1", R"({"file_id":1,"size":1,"mtime_ns":-1.5})"), DecodeErrorKind::InvalidType,
       "i64"},
      {"a quoted modification time", upload_with("1", R"({"file_id":1,"size":1,"mtime_ns":"1"})"),
       DecodeErrorKind::InvalidType, "i64"},
      {"a null modification time", upload_with("1", R"({"file_id":1,"size":1,"mtime_ns":null})"),
       DecodeErrorKind::InvalidType, "i64"},
      {"a file id as text",
       R"({"CreateFolder":{"local_path":"a","parent":"0","name":"a","dir_file_id":"562"}})",
       DecodeErrorKind::InvalidType, "u64"},
      {"a null required text", R"({"CreateFolder":{"local_path":null,"parent":"0","name":"a"}})",
       DecodeErrorKind::InvalidType, "a string"},
      {"a node id as a number", R"({"Trash":{"node":7001,"if_match":"3"}})",
       DecodeErrorKind::InvalidType, "a string"},
      {"a quoted flag",
       R"({"Upload":{"local_path":"a","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":1,"sha256":"s","stat":)" +
           stat + R"(,"committing":"false"}})",
       DecodeErrorKind::InvalidType, "a boolean"},
      {"a null direct",
       R"({"Upload":{"local_path":"a","target":{"mode":"overwrite","node_id":"9120","if_match":"7"},"size":1,"sha256":"s","stat":)" +
           stat + R"(,"committing":false,"direct":null}})",
       DecodeErrorKind::InvalidType, "a boolean"},
      {"a broken escape", R"({"Trash":{"node":"\x41","if_match":"3"}})",
       DecodeErrorKind::InvalidEscape, ""},
      {"a lone surrogate", R"({"Trash":{"node":"\ud83d","if_match":"3"}})",
       DecodeErrorKind::LoneSurrogate, ""},
      {"malformed UTF-8", "{\"Trash\":{\"node\":\"\xC3\",\"if_match\":\"3\"}}",
       DecodeErrorKind::InvalidUtf8, ""},
      {"a trailing comma inside", R"({"Trash":{"node":"1","if_match":"2",}})",
       DecodeErrorKind::TrailingComma, ""},
      {"an array form too long", R"({"Trash":["1","2",null,"x"]})",
       DecodeErrorKind::TrailingCharacters, ""},
      {"an array form too short", R"({"Trash":["1"]})", DecodeErrorKind::InvalidLength, ""},
  };
  // The checks inside are mostly EXPECT, so one row can report a wrong kind and a wrong detail
  // together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = db::parse_op_payload(c.text);
    // If the text is accepted after all, the operation it was read as is printed; this part runs
    // only in that case.
    ASSERT_FALSE(read.has_value()) << read->serialize();
    const auto& error = read.error();
    EXPECT_EQ(error.kind(), c.kind) << error.message();
    // A position is demanded for each failure, including those raised by the variant reader
    // itself, which gets it through located.
    EXPECT_TRUE(error.has_position()) << error.message();
    // Kinds such as a trailing comma have no name to compare, so for them the kind and the
    // position are enough.
    if (c.detail.empty()) continue;
    // The kind decides which accessor holds the detail, because a member name, a name met in the
    // text and an expectation are kept apart in the error.
    switch (c.kind) {
      case DecodeErrorKind::MissingField:
      case DecodeErrorKind::DuplicateField:
        EXPECT_EQ(error.field(), c.detail);
        break;
      case DecodeErrorKind::UnknownVariant:
        // The name is compared as met in the text, "trash" in lower case for example.
        EXPECT_EQ(error.found().value, c.detail);
        // The list tells which level refused the name: the four operations for the outer object,
        // new_file and overwrite for an upload's target mode.
        EXPECT_EQ(error.accepted(), c.accepted);
        break;
      // The remaining rows with a detail are wrong types and wrong values, whose detail is what
      // was expected: "u64", "a string" or "struct StatSnap".
      default:
        EXPECT_EQ(error.expected(), c.detail) << error.message();
    }
  }
}

}  // namespace db_op_kind_test
}  // namespace
}  // namespace engine
