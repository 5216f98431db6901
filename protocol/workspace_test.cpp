// Decoding of the workspace list answer from JSON text, in memory and streaming alike.
#include "protocol/workspace.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/decode_test_support.h"

namespace protocol {
namespace {
namespace workspace_test {

// The vocabulary of the decoding tables.
using namespace test_support;  // NOLINT(google-build-using-namespace)
using Kind = DecodeErrorKind;
using Result = test_support::Expected<WorkspaceList>;

// The five required members of a workspace, nothing else.
Members minimal_members() {
  // Each value is raw JSON, so a text carries its own quotes. The blanks around the name are
  // deliberate: it must come through untrimmed. Neither "role_label" nor "root_id" is here, since
  // both may be absent from an object.
  return {{
      {"id", R"("w-1")"},
      {"name", R"(" Progetti ")"},
      {"role", R"("editor")"},
      {"permissions", "{}"},
      {"cursor", R"("c-1")"},
  }};
}

// The value minimal_members() must decode to; the two have to change together. Fields not set here
// rely on the initialisers in WorkspaceInfo.
WorkspaceInfo minimal_workspace() {
  WorkspaceInfo workspace;
  workspace.id = "w-1";
  workspace.name = " Progetti ";
  workspace.role = WorkspaceRole::Editor;
  workspace.cursor = "c-1";
  return workspace;
}

std::string list_of(const std::vector<std::string>& workspaces) {
  return test_support::list_answer("workspaces", workspaces);
}

// The inner braces build a vector of one element, the outer ones the list around it.
WorkspaceList one(WorkspaceInfo workspace) { return WorkspaceList{{std::move(workspace)}}; }

TEST(WorkspaceDecode, AWorkspaceWithOnlyItsRequiredMembers) {
  const WorkspaceInfo workspace = minimal_workspace();
  // Checked on its own because the field's initialiser and the decoder both call default_zero_id:
  // if its result changed, both sides of the comparison below would move together and still match.
  EXPECT_EQ(workspace.root_id, "0");
  EXPECT_EQ(workspace.role_label, std::nullopt);
  // The default rights are written twice, in the member initialisers and in json_declaration().
  // This pins the first, and decoding "{}" below then compares the second with it.
  EXPECT_EQ(workspace.permissions,
            (WorkspacePermissions{true, true, false, false, false, false, false}));
  expect_body<WorkspaceList>(list_of({minimal_members().json()}), one(workspace));
}

// Each case puts one member into the minimal workspace and applies the matching edit to the
// expected value. An odd size, count or link must leave its field empty while the rest of the
// workspace still decodes.
TEST(WorkspaceDecode, MembersOfOneWorkspace) {
  struct Case {
    std::string_view name;
    std::string key;
    std::string value;
    // Edits the expected workspace; an empty body means the member must change nothing.
    std::function<void(WorkspaceInfo&)> expect;
  };
  // The inner lambda outlives this call, so it has to capture by value; a reference to r would
  // dangle by the time the case runs.
  const auto role = [](WorkspaceRole r) { return [=](WorkspaceInfo& w) { w.role = r; }; };
  const auto size = [](std::optional<std::uint64_t> n) {
    return [=](WorkspaceInfo& w) { w.size_bytes = n; };
  };
  const auto link = [](std::optional<std::string> url) {
    return [=](WorkspaceInfo& w) { w.web_url = url; };
  };
  // The size cases sit on the edge of 64 bits: 18446744073709551615 is the largest value and is
  // kept, one more gives no size. Only a plain non-negative integer counts, so 1e3 is dropped
  // although it equals 1000. A role outside the known names becomes Unknown, and so does "Admin",
  // since case matters.
  const std::vector<Case> cases = {
      {"admin", "role", R"("admin")", role(WorkspaceRole::Admin)},
      {"contributor", "role", R"("contributor")", role(WorkspaceRole::Contributor)},
      {"capital A", "role", R"("Admin")", role(WorkspaceRole::Unknown)},
      {"another role's name", "role", R"("owner")", role(WorkspaceRole::Unknown)},
      {"empty role", "role", R"("")", role(WorkspaceRole::Unknown)},
      {"role as a one-member object", "role", R"({"editor": null})", role(WorkspaceRole::Editor)},
      {"role label kept as sent", "role_label", R"(" Redattore ")",
       [](WorkspaceInfo& w) { w.role_label = " Redattore "; }},
      {"role label null", "role_label", "null", [](WorkspaceInfo&) {}},
      {"root id given", "root_id", R"("r-9")", [](WorkspaceInfo& w) { w.root_id = "r-9"; }},
      {"size", "size_bytes", "1048576", size(1048576)},
      {"size zero", "size_bytes", "0", size(0)},
      {"largest size", "size_bytes", "18446744073709551615",
       size(std::numeric_limits<std::uint64_t>::max())},
      {"size beyond 64 bits", "size_bytes", "18446744073709551616", size(std::nullopt)},
      {"size as a text", "size_bytes", R"("1024")", size(std::nullopt)},
      {"size negative", "size_bytes", "-1", size(std::nullopt)},
      {"size a fraction", "size_bytes", "2.5", size(std::nullopt)},
      {"size with an exponent", "size_bytes", "1e3", size(std::nullopt)},
      {"size a flag", "size_bytes", "true", size(std::nullopt)},
      // A lenient member needs only the syntax of a number, whatever its range.
      {"size beyond a double", "size_bytes", "1e400", size(std::nullopt)},
      {"size beyond a double inside an array", "size_bytes", "[-1e400]", size(std::nullopt)},
      {"size an object", "size_bytes", R"({"n": 1})", size(std::nullopt)},
      {"file count", "file_count", "12", [](WorkspaceInfo& w) { w.file_count = 12; }},
      {"file count null", "file_count", "null", [](WorkspaceInfo&) {}},
      {"file count beyond a double", "file_count", "1e400", [](WorkspaceInfo&) {}},
      {"checked link, trimmed", "web_url", R"(" https://web/w/1 ")", link("https://web/w/1")},
      {"link without https", "web_url", R"("http://web/w/1")", link(std::nullopt)},
      {"link a number", "web_url", "5", link(std::nullopt)},
      {"link a number beyond a double", "web_url", "1e400", link(std::nullopt)},
      {"link an object holding one", "web_url", R"({"n": -1e999})", link(std::nullopt)},
      {"link an object", "web_url", R"({"url": "https://web/"})", link(std::nullopt)},
      {"unknown member of any shape", "extra", R"([{"a": null}, [1, "x"]])", [](WorkspaceInfo&) {}},
      {"unknown member beyond a double", "extra", R"({"a": [1e400, -1e400]})",
       [](WorkspaceInfo&) {}},
  };
  for (const Case& c : cases) {
    // The comparison happens inside a shared helper, so without this trace a failure would not say
    // which case it belongs to.
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one case's edit cannot leak into the next.
    WorkspaceInfo expected = minimal_workspace();
    c.expect(expected);
    // For a key already present, such as "role", with() has to replace the value, because a
    // repeated key is a failure of its own.
    expect_body<WorkspaceList>(list_of({minimal_members().with(c.key, c.value).json()}),
                               one(expected));
  }
}

// Checks that a right left out takes its default while one sent as false is kept, in the object
// form and by position alike.
TEST(WorkspaceDecode, PermissionsDefaultToViewAndDownloadOnly) {
  struct Case {
    std::string_view name;
    std::string permissions;
    // The seven flags follow the declaration order: view, download, create, update, delete, move,
    // restore.
    WorkspacePermissions expected;
  };
  // The array form may stop early: "[false, true, true]" sets view, download and create, and the
  // other four take their default of refused. Key names match exactly, so "Create" is an unknown
  // member and is ignored.
  const std::vector<Case> cases = {
      {"empty object", "{}", {true, true, false, false, false, false, false}},
      {"empty array", "[]", {true, true, false, false, false, false, false}},
      {"create granted", R"({"create": true})", {true, true, true, false, false, false, false}},
      {"view refused holds",
       R"({"view": false})",
       {false, true, false, false, false, false, false}},
      {"download refused holds",
       R"({"download": false})",
       {true, false, false, false, false, false, false}},
      {"delete, move and restore",
       R"({"delete": true, "move": true, "restore": true})",
       {true, true, false, false, true, true, true}},
      {"all seven by position",
       "[false, false, true, true, true, true, true]",
       {false, false, true, true, true, true, true}},
      {"first three by position",
       "[false, true, true]",
       {false, true, true, false, false, false, false}},
      {"a key in another case is no right",
       R"({"Create": true})",
       {true, true, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceInfo expected = minimal_workspace();
    expected.permissions = c.expected;
    expect_body<WorkspaceList>(
        list_of({minimal_members().with("permissions", c.permissions).json()}), one(expected));
  }
}

// A single bad workspace must yield the error and no partial list, even when it stands between two
// good ones. With several members missing, the first in declaration order is reported, hence
// "name" before "cursor".
TEST(WorkspaceDecode, FailuresFailTheWholeList) {
  // Being const, the base is left unchanged by with() and without(), so each case starts from the
  // same members.
  const Members base = minimal_members();
  // The ten is the number of members WorkspaceInfo declares, so adding one there changes this
  // text.
  const std::string kInfoLength = "struct WorkspaceInfo with 10 elements";
  // A default covers absence, not null, so a null "root_id" or right is a wrong type. Leniency
  // covers a value's type, not its syntax: "[1,]" as a size still fails. The reported length is
  // the position of the first element that may not be absent, not the number given: three elements
  // pass over the optional role label at 3 and stop at the permissions, 4, while six stop at the
  // cursor, 6. Elements beyond the last member are trailing characters.
  expect_bodies<WorkspaceList>({
      {"no cursor", list_of({base.without("cursor").json()}), missing("cursor")},
      {"no name and no cursor", list_of({base.without("name").without("cursor").json()}),
       missing("name")},
      {"no permissions", list_of({base.without("permissions").json()}), missing("permissions")},
      {"second of three lacks its cursor",
       list_of({base.json(), base.without("cursor").json(), base.json()}), missing("cursor")},
      {"id a number", list_of({base.with("id", "42").json()}),
       wrong_type(FoundValue::integer(42), "a string")},
      {"root id null", list_of({base.with("root_id", "null").json()}),
       wrong_type(FoundValue::null(), "a string")},
      {"root id a number", list_of({base.with("root_id", "0").json()}),
       wrong_type(FoundValue::integer(0), "a string")},
      {"role null", list_of({base.with("role", "null").json()}),
       syntax_failure(Kind::ExpectedValue)},
      {"role a number", list_of({base.with("role", "3").json()}),
       syntax_failure(Kind::ExpectedValue)},
      {"role label a number", list_of({base.with("role_label", "1").json()}),
       wrong_type(FoundValue::integer(1), "a string")},
      {"a right null", list_of({base.with("permissions", R"({"delete": null})").json()}),
       wrong_type(FoundValue::null(), "a boolean")},
      {"permissions null", list_of({base.with("permissions", "null").json()}),
       wrong_type(FoundValue::null(), "struct WorkspacePermissions")},
      {"eight rights by position",
       list_of(
           {base.with("permissions", "[true, true, true, true, true, true, true, true]").json()}),
       syntax_failure(Kind::TrailingCharacters)},
      {"size given twice",
       list_of({base.with("size_bytes", "1").repeated("size_bytes", "1").json()}),
       duplicate("size_bytes")},
      {"size holding malformed JSON", list_of({base.with("size_bytes", "[1,]").json()}),
       syntax_failure(Kind::TrailingComma)},
      {"workspaces null", R"({"workspaces": null})", wrong_type(FoundValue::null(), "a sequence")},
      {"no workspaces", R"({"other": []})", missing("workspaces")},
      {"empty array body", "[]", wrong_length(0, "struct WorkspaceList with 1 element")},
      {"a workspace that is null", R"({"workspaces": [null]})",
       wrong_type(FoundValue::null(), "struct WorkspaceInfo")},
      {"six elements by position", R"({"workspaces": [["w", "n", "admin", null, {}, "r"]]})",
       wrong_length(6, kInfoLength)},
      {"three elements by position", R"({"workspaces": [["w", "n", "admin"]]})",
       wrong_length(4, kInfoLength)},
      {"eleven elements by position",
       R"({"workspaces": [["w", "n", "admin", null, {}, "r", "c", null, null, null, 1]]})",
       syntax_failure(Kind::TrailingCharacters)},
  });
}

TEST(WorkspaceDecode, ListsAndArrayForms) {
  // The shortest array used here: it ends at the cursor, leaving out the link and both counters.
  WorkspaceInfo seven;
  seven.id = "w";
  seven.name = "n";
  seven.role = WorkspaceRole::Admin;
  seven.role_label = "Amministratore";
  seven.permissions.create = true;
  seven.root_id = "r";
  seven.cursor = "c";
  // Copies the rights too, which holds because "[true, true, true]" in the ten-element text means
  // the same as {"create": true} in the seven-element one.
  WorkspaceInfo ten = seven;
  ten.web_url = "https://web/w";
  ten.size_bytes = 5;
  ten.file_count = 2;
  expect_body<WorkspaceList>(R"({"workspaces": []})", WorkspaceList{});
  // The outer array is the list record and the inner one its empty "workspaces" member. A bare
  // "[]" lacks that member and is a failure in the test above.
  expect_body<WorkspaceList>(R"([[]])", WorkspaceList{});
  expect_body<WorkspaceList>(
      R"({"workspaces": [["w", "n", "admin", "Amministratore", {"create": true}, "r", "c"]]})",
      one(seven));
  // Three levels of brackets: the list record, its workspaces, and one workspace by position, with
  // the permissions as an array inside it.
  expect_body<WorkspaceList>(
      R"([[["w", "n", "admin", "Amministratore", [true, true, true], "r", "c",
             "https://web/w", 5, 2]]])",
      one(ten));
  // The server's order is kept.
  WorkspaceInfo second = minimal_workspace();
  // Only the id differs, so the comparison, which goes element by element, fails if the two come
  // out swapped.
  second.id = "w-2";
  expect_body<WorkspaceList>(
      list_of({minimal_members().json(), minimal_members().with("id", R"("w-2")").json()}),
      WorkspaceList{{minimal_workspace(), second}});
}

}  // namespace workspace_test
}  // namespace
}  // namespace protocol
