/*
 * Checks how wire enums are read from JSON text, both as a plain text and as an object with one
 * null member. Tables of bodies and expected results go through a shared checker that runs each
 * body over the test sources. The enums differ in how they treat a name they do not know: two give
 * a catch-all variant and one fails. Later tests cover the nesting budget, optional enums and
 * enums as record members.
 */
#include "protocol/json_text/enum_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_text/record.h"
#include "protocol/json_text/test_sources.h"
#include "protocol/wire_enums.h"

namespace protocol::json_text {
namespace {
namespace json_text_enum_reader_test {

using test_support::for_each_source;
using Kind = DecodeErrorKind;

// `expected` holds either a variant or the full error, so one comparison covers both outcomes.
template <typename E>
struct Case {
  std::string body;
  Result<E> expected;
};

std::unexpected<DecodeError> fails(DecodeError error, std::size_t column) {
  error.set_position(1, column);
  return std::unexpected(std::move(error));
}

// For syntax errors, which take their position when they are made.
std::unexpected<DecodeError> fails(Kind kind, std::size_t column) {
  return std::unexpected(DecodeError::syntax(kind, 1, column));
}

template <typename E>
void check_over_sources(const std::vector<Case<E>>& cases) {
  for (const Case<E>& c : cases) {
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(c.body + " / " + std::string(source));
      Result<E> read = enum_from_text<E>(reader);
      // Only a successful read must leave the reader finished and its budget whole; a failed one
      // stops wherever it was, possibly inside the object.
      if (read) {
        EXPECT_TRUE(reader.finish().has_value());
        EXPECT_EQ(reader.budget(), kNestingBudget);
      }
      EXPECT_EQ(read, c.expected) << (read ? "a variant" : read.error().message());
    });
  }
}

TEST(EnumFromText, WorkspaceRoleTakesEveryOtherNameAsUnknown) {
  using R = WorkspaceRole;
  // Columns tell what had been consumed. In {"editor":1} the number sits at column 11 and the
  // error at 12, just past it; for {"editor":{}} the error stays on the inner brace at 11. In
  // {"admin":null,"editor":null} it points at the comma, column 14, where only the closing brace
  // may stand.
  check_over_sources<R>({
      {R"("admin")", R::Admin},
      {R"("editor")", R::Editor},
      {R"("contributor")", R::Contributor},
      {R"("Admin")", R::Unknown},
      {R"("ADMIN")", R::Unknown},
      {R"(" admin ")", R::Unknown},
      {R"("unknown")", R::Unknown},
      {R"("")", R::Unknown},
      {R"("owner")", R::Unknown},
      {R"("\u0061\u0064\u006d\u0069\u006e")", R::Admin},
      {R"({"editor":null})", R::Editor},
      {" { \"editor\" \t: null \n} ", R::Editor},
      {R"({"owner":null})", R::Unknown},
      {R"({"editor":1})", fails(DecodeError::invalid_type(FoundValue::integer(1), "unit"), 12)},
      {R"({"editor":"x"})", fails(DecodeError::invalid_type(FoundValue::string("x"), "unit"), 14)},
      {R"({"editor":{}})", fails(DecodeError::invalid_type(FoundValue::object(), "unit"), 11)},
      {R"({"editor":nul})", fails(Kind::MalformedLiteral, 14)},
      {R"({"admin":null,"editor":null})", fails(Kind::ExpectedValue, 14)},
      {"{}", fails(Kind::ExpectedValue, 2)},
      {R"({"editor"})", fails(Kind::ExpectedColon, 10)},
      {R"({1:null})", fails(Kind::KeyMustBeAString, 2)},
      {R"({"editor":null)", fails(Kind::EofWhileParsingObject, 15)},
      {"{", fails(Kind::EofWhileParsingObject, 2)},
      {"null", fails(Kind::ExpectedValue, 1)},
      {"3", fails(Kind::ExpectedValue, 1)},
      {"true", fails(Kind::ExpectedValue, 1)},
      {R"(["admin"])", fails(Kind::ExpectedValue, 1)},
      {"", fails(Kind::EofWhileParsingValue, 1)},
  });
}

TEST(EnumFromText, QuotaScopeHasACatchAllWithoutAName) {
  using S = QuotaScope;
  // "none" is a real variant of this enum, while "org" and the empty text match no name and give
  // Unknown.
  check_over_sources<S>({
      {R"("user")", S::User},
      {R"("organization")", S::Organization},
      {R"("none")", S::None},
      {R"("org")", S::Unknown},
      {R"("")", S::Unknown},
      {R"({"organization":null})", S::Organization},
      {"5", fails(Kind::ExpectedValue, 1)},
  });
}

TEST(EnumFromText, AuthMethodKindRefusesAnyOtherNameBeforeLookingAtTheValue) {
  using A = AuthMethodKind;
  // {"sso":null} and {"sso":1} fail alike at column 7, right after the key. If the value were read
  // first, the second would be reported as a wrong type instead.
  check_over_sources<A>({
      {R"("password")", A::Password},
      {R"("web_flow")", A::WebFlow},
      {R"({"web_flow":null})", A::WebFlow},
      {R"("sso")", fails(A::unknown_name_error("sso"), 6)},
      {R"("Password")", fails(A::unknown_name_error("Password"), 11)},
      {R"({"sso":null})", fails(A::unknown_name_error("sso"), 7)},
      {R"({"sso":1})", fails(A::unknown_name_error("sso"), 7)},
  });
  // The table compares errors as values; this pins the wording, including the list of known names
  // and the position.
  TextReader reader(R"("sso")");
  EXPECT_EQ(enum_from_text<A>(reader).error().message(),
            "unknown variant `sso`, expected `password` or `web_flow` at line 1 column 6");
}

TEST(EnumFromText, TheObjectFormTakesALevelOfTheNestingBudget) {
  // A budget of 1 leaves no level to open, so the object form fails at its brace, while the text
  // form opens nothing and still reads.
  TextReader object(R"({"admin":null})", 1);
  EXPECT_EQ(enum_from_text<WorkspaceRole>(object), fails(Kind::RecursionLimitExceeded, 1));
  TextReader text(R"("admin")", 1);
  EXPECT_EQ(enum_from_text<WorkspaceRole>(text), WorkspaceRole::Admin);
}

TEST(EnumFromText, AnOptionalEnumMemberTakesNullAsNone) {
  using Scope = json_record::OptionalOf<json_record::EnumOf<QuotaScope>>;
  struct OptionalCase {
    std::string body;
    Result<std::optional<QuotaScope>> expected;
  };
  // Null gives an empty optional, but {"none":null} gives one that holds the variant None. A value
  // starting with n is taken for null, so "nul" and "nulL" fail as a cut-off and a misspelt
  // literal, not as a bad enum.
  const std::vector<OptionalCase> cases = {
      {"null", std::optional<QuotaScope>()},
      {R"("user")", std::optional<QuotaScope>(QuotaScope::User)},
      {R"({"none":null})", std::optional<QuotaScope>(QuotaScope::None)},
      {"nul", fails(Kind::EofWhileParsingValue, 4)},
      {"nulL", fails(Kind::MalformedLiteral, 4)},
      {"false", fails(Kind::ExpectedValue, 1)},
  };
  for (const OptionalCase& c : cases) {
    for_each_source(c.body, [&](std::string_view source, Reader& reader) {
      SCOPED_TRACE(c.body + " / " + std::string(source));
      EXPECT_EQ(Scope::from_text(reader), c.expected);
    });
  }
}

// One required and one optional enum member, both of kinds with a catch-all, so an unknown name
// does not fail the record.
struct Membership {
  WorkspaceRole role = WorkspaceRole::Unknown;
  std::optional<QuotaScope> scope;

  static constexpr auto json_declaration() {
    return json_record::declare<Membership>("Membership",
                                            json_record::required("role", &Membership::role),
                                            json_record::optional("scope", &Membership::scope));
  }
};

TEST(EnumFromText, EnumMembersOfARecordFailTheRecord) {
  const auto read = [](std::string_view body) { return read_body<Membership>(body); };
  EXPECT_EQ(read(R"({"role":{"editor":null},"scope":"team"})")->scope, QuotaScope::Unknown);
  // The array form fills members by position; the single element is the role, and the optional
  // scope may be left out.
  EXPECT_EQ(read(R"(["owner"])")->role, WorkspaceRole::Unknown);
  EXPECT_EQ(read(R"({"role":"admin","scope":null})")->scope, std::nullopt);
  // The enum reader's own error comes through unchanged, with its column counted in the whole
  // body: the 1 stands at column 9.
  EXPECT_EQ(read(R"({"role":1})").error(), DecodeError::syntax(Kind::ExpectedValue, 1, 9));
  EXPECT_EQ(read(R"({"role":"admin","scope":5})").error(),
            DecodeError::syntax(Kind::ExpectedValue, 1, 25));
}

}  // namespace json_text_enum_reader_test
}  // namespace
}  // namespace protocol::json_text
