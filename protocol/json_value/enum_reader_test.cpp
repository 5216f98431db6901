/*
 * Checks enum_from_value against tables of JSON bodies, each paired with the variant or the
 * failure it must give. The check helper parses a body, reads it as the enum and compares the
 * whole result, so an unexpected kind of failure is caught as well as a wrong variant. Enums that
 * refuse unknown names and enums with a catch-all have separate tests. The last test reads enums
 * as members of a record, where a member's failure becomes the record's.
 */
#include "protocol/json_value/enum_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/error_code.h"
#include "protocol/json_value/parse.h"
#include "protocol/json_value/record.h"
#include "protocol/wire_enums.h"

namespace protocol::json_value {
namespace {
namespace json_value_enum_reader_test {

// One row of a table. Because the expected side is a Result, accepted and refused bodies can stand
// in the same table.
template <typename E>
struct Case {
  std::string body;
  Result<E> expected;
};

template <typename E>
void check(const std::vector<Case<E>>& cases) {
  for (const Case<E>& c : cases) {
    SCOPED_TRACE(c.body);
    auto value = parse_body(c.body);
    // ASSERT leaves only this helper, not the test that called it: a body that does not parse
    // skips the rest of its own table, and later check calls still run.
    ASSERT_TRUE(value.has_value()) << value.error().message();
    // The reader takes a mutable reference, so the parsed value has to be a named object and not a
    // temporary.
    Result<E> read = enum_from_value<E>(*value);
    EXPECT_EQ(read, c.expected) << (read ? "a variant" : read.error().message());
  }
}

// Returns a bare std::unexpected, which converts to the Result of whichever enum the table is for,
// so the helper needs no template parameter.
std::unexpected<DecodeError> fails(DecodeError error) { return std::unexpected(std::move(error)); }

DecodeError string_or_map(FoundValue found) {
  return DecodeError::invalid_type(std::move(found), "string or map");
}
DecodeError single_key() {
  return DecodeError::invalid_value(FoundValue::object(), "map with a single key");
}
DecodeError unit(FoundValue found) { return DecodeError::invalid_type(std::move(found), "unit"); }

// Names match exactly: "File" and " file" are both refused. `{"nope":5}` fails on its name
// although 5 is not null either, while `{"folder":0}` passes the name and fails on the value. With
// two members the count fails first, even though both names are valid.
TEST(EnumFromValue, AcceptsTheNameAsTextOrAsTheOneKeyOfAnObject) {
  using K = NodeKind;
  check<K>({
      {R"("file")", K::File},
      {R"("folder")", K::Folder},
      {R"({"folder":null})", K::Folder},
      {R"("File")", fails(K::unknown_name_error("File"))},
      {R"(" file")", fails(K::unknown_name_error(" file"))},
      {R"({"folder":{}})", fails(unit(FoundValue::object()))},
      {R"({"folder":0})", fails(unit(FoundValue::integer(0)))},
      {R"({"nope":5})", fails(K::unknown_name_error("nope"))},
      {"{}", fails(single_key())},
      {R"({"file":null,"folder":null})", fails(single_key())},
      {"null", fails(string_or_map(FoundValue::null()))},
      {"true", fails(string_or_map(FoundValue::boolean(true)))},
      {"1", fails(string_or_map(FoundValue::integer(1)))},
      {R"(["file"])", fails(string_or_map(FoundValue::array()))},
  });
  // The table builds its expected errors with unknown_name_error itself, so it cannot notice a
  // change in the wording. This literal pins the text for an enum of two names; the AccountType
  // check below pins the "one of" form for three.
  auto value = parse_body(R"("File")");
  EXPECT_EQ(enum_from_value<K>(*value).error().message(),
            "unknown variant `File`, expected `file` or `folder`");
}

// Each enum gets a name it knows and at least one it must refuse. The `{"sso":null}` row shows
// that the object form refuses an unknown name with the same error as the plain text.
TEST(EnumFromValue, EnumsWithoutACatchAllFailOnAnyOtherName) {
  check<AvailabilityStatus>(
      {{R"("available")", AvailabilityStatus::Available},
       {R"("pending")", fails(AvailabilityStatus::unknown_name_error("pending"))}});
  check<ReadOnlyReason>({{R"("plesk_backup")", ReadOnlyReason::PleskBackup},
                         {R"("frozen")", fails(ReadOnlyReason::unknown_name_error("frozen"))}});
  check<ChangeKind>({{R"("delete")", ChangeKind::Delete},
                     {R"("move")", fails(ChangeKind::unknown_name_error("move"))}});
  check<RestoreStatus>({{R"("restored")", RestoreStatus::Restored},
                        {R"("partial")", fails(RestoreStatus::unknown_name_error("partial"))}});
  check<AuthMethodKind>({{R"("web_flow")", AuthMethodKind::WebFlow},
                         {R"("sso")", fails(AuthMethodKind::unknown_name_error("sso"))},
                         {R"({"sso":null})", fails(AuthMethodKind::unknown_name_error("sso"))}});
  check<TwoFactorMethod>({{R"({"recovery_code":null})", TwoFactorMethod::RecoveryCode},
                          {R"("sms")", fails(TwoFactorMethod::unknown_name_error("sms"))}});
  // Read strictly here: the member reader that reads it leniently turns this failure into none.
  check<AccountType>({{R"("aziendale")", AccountType::Aziendale},
                      {R"("Aziendale")", fails(AccountType::unknown_name_error("Aziendale"))},
                      {R"(" pa")", fails(AccountType::unknown_name_error(" pa"))}});
  auto value = parse_body(R"("x")");
  EXPECT_EQ(enum_from_value<AccountType>(*value).error().message(),
            "unknown variant `x`, expected one of `personale`, `aziendale`, `pa`");
}

// A catch-all widens the names, not the shape: `{"mobile":null}` reads as Unknown, but
// `{"mobile":1}` still fails on its value and 7 still fails on its type.
TEST(EnumFromValue, CatchAllsTakeEveryOtherNameTheirOwnIncluded) {
  check<DeletedFrom>({{R"("web")", DeletedFrom::Web},
                      {R"("unknown")", DeletedFrom::Unknown},
                      {R"("mobile")", DeletedFrom::Unknown},
                      {R"({"mobile":null})", DeletedFrom::Unknown},
                      {R"({"mobile":1})", fails(unit(FoundValue::integer(1)))},
                      {"7", fails(string_or_map(FoundValue::integer(7)))}});
  check<RestoreError>({{R"("quota_exceeded")", RestoreError::Unknown},
                       {R"("workspace_role_forbidden")", RestoreError::WorkspaceRoleForbidden},
                       {R"("name_conflict")", RestoreError::NameConflict}});
  check<WorkspaceRole>({{R"("Admin")", WorkspaceRole::Unknown},
                        {R"("unknown")", WorkspaceRole::Unknown},
                        {R"("contributor")", WorkspaceRole::Contributor}});
}

// A difference in case is not an error here: "Rate_Limited" misses the exact name and falls to
// Unknown. The object form still needs exactly one member, so `{"a":null,"b":null}` fails even
// though either name alone would be taken.
TEST(EnumFromValue, ErrorCodesReadEveryUnknownNameAsUnknown) {
  check<ErrorCode>({
      {R"("rate_limited")", ErrorCode::RateLimited},
      {R"("invalid_credentials")", ErrorCode::InvalidCredentials},
      {R"("unknown")", ErrorCode::Unknown},
      {R"("Rate_Limited")", ErrorCode::Unknown},
      {R"("brand_new_code")", ErrorCode::Unknown},
      {R"({"rate_limited":null})", ErrorCode::RateLimited},
      {R"({"rate_limited":1})", fails(unit(FoundValue::integer(1)))},
      {"{}", fails(single_key())},
      {R"({"a":null,"b":null})", fails(single_key())},
      {"null", fails(string_or_map(FoundValue::null()))},
      {"429", fails(string_or_map(FoundValue::integer(429)))},
  });
  auto value = parse_body(R"("rate_limited")");
  // Pins the numeric index of two variants, 50 for RateLimited and 54 for the one an unknown name
  // reads as, so a change that shifts either is noticed here.
  EXPECT_EQ(enum_from_value<ErrorCode>(*value).value().index(), 50u);
  auto other = parse_body(R"("whatever")");
  EXPECT_EQ(enum_from_value<ErrorCode>(*other).value().index(), 54u);
}

struct Failed {
  ErrorCode code = ErrorCode::Unknown;
  NodeKind kind = NodeKind::File;
  std::optional<DeletedFrom> deleted_from;

  // The order of this list matters for the array form of the record: code is element 0, kind is
  // element 1 and deleted_from is element 2.
  static constexpr auto json_declaration() {
    return json_record::declare<Failed>(
        "Failed", json_record::required("code", &Failed::code),
        json_record::required("kind", &Failed::kind),
        json_record::optional("deleted_from", &Failed::deleted_from));
  }
};

TEST(EnumFromValue, EnumMembersOfARecordFailTheRecord) {
  // value() throws when the body does not parse, so only well-formed JSON may be passed here; the
  // failures under test come from reading the record.
  const auto read = [](std::string_view body) {
    return read_record<Failed>(parse_body(body).value());
  };
  // Each member is given something other than its default, so a member left unread would show up
  // in the checks below.
  const auto full = read(R"({"code":"not_found","kind":{"folder":null},"deleted_from":"web"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->code, ErrorCode::NotFound);
  EXPECT_EQ(full->kind, NodeKind::Folder);
  EXPECT_EQ(full->deleted_from, DeletedFrom::Web);
  // In the array form "x" is read as the code, which takes any name, and the null in third place
  // leaves deleted_from empty.
  EXPECT_EQ(read(R"(["x","file",null])")->deleted_from, std::nullopt);
  EXPECT_EQ(read(R"(["x","dir"])").error(), NodeKind::unknown_name_error("dir"));
  // An optional enum member accepts null, but a number is still a failure and is not turned into
  // none.
  EXPECT_EQ(read(R"({"code":"x","kind":"file","deleted_from":0})").error(),
            string_or_map(FoundValue::integer(0)));
}

}  // namespace json_value_enum_reader_test
}  // namespace
}  // namespace protocol::json_value
