/*
 * Checks how page commands are decoded, from two ends. The table tests send JSON text through the
 * body parser into command_from_value and compare the whole outcome, either a command value or an
 * exact message. The second suite builds an Invocation and goes through command_arg, so it sees
 * the decoder's refusals wrapped in the argument prefix. No state passes between rows or tests, so
 * they can be reordered or extended freely. The wording and the order of the listed names are part
 * of what is fixed here, and both suites take that list from one constant.
 */
#include "app/ipc/command_decoder.h"

#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ipc/arg_readers.h"
#include "protocol/json_value/parse.h"
#include "testing/expected_matchers.h"

namespace app::ipc {
namespace {
namespace ipc_command_decoder_test {

using service::Command;
using service::ProtectionSettings;
using ::testing::Eq;
using ::testing::Field;
using ::testing::Property;
using testing_support::IsErrorThat;
using testing_support::IsOkAndHolds;

// Parses `text` first and then runs the decoder on the value, so each table row can be written as
// the JSON the page would send. A text that does not parse never reaches the decoder.
protocol::json_value::Result<Command> decode(std::string_view text) {
  auto value = protocol::json_value::parse_body(text);
  // ASSERT_TRUE needs a function returning void, so the failure is recorded with EXPECT_TRUE and
  // the next line does the returning. Without this record, a mistyped row in the rejected table
  // would look like a decoder refusal with an odd message.
  EXPECT_TRUE(value.has_value()) << "the test's text does not parse: " << text;
  // Must come before the dereference below, which is undefined on a result that holds an error.
  if (!value) return std::unexpected(std::move(value.error()));
  // command_from_value takes its argument by value, so the move hands over the parsed tree instead
  // of copying it.
  return command_from_value(std::move(*value));
}

// One text and the command it must give. `text` is only a view: the rows point at string literals,
// which outlive the table, while a row built from a temporary string would dangle.
struct Accepted {
  std::string_view text;
  Command command;
};

// Each of the fifteen cases has at least one row, some in only one of the two forms. The threshold
// 18446744073709551615 is 2^64 - 1, the largest u64; a reader passing through a double would round
// it to 2^64, so the row also proves that the number stays an integer all the way.
TEST(CommandDecoder, ReadsEveryCaseInBothForms) {
  // Each case value converts to a Command as its row is built. The long set_protection row is two
  // adjacent raw literals that the compiler joins into one text, so the comma ending the first
  // half belongs to the JSON.
  const Accepted rows[] = {
      // Fields-less cases ignore every other member, whatever it holds.
      {R"({"command":"sync_now","force":true})", Command::SyncNow{}},
      {R"({"command":"pause"})", Command::Pause{}},
      {R"(["pause"])", Command::Pause{}},
      {R"({"id":"x","command":"resume","accept":7})", Command::Resume{}},
      {R"(["retry_uploads"])", Command::RetryUploads{}},
      {R"({"command":"retry_failed_items"})", Command::RetryFailedItems{}},
      {R"({"command":"legal_page_opened"})", Command::LegalPageOpened{}},
      {R"(["shutdown"])", Command::Shutdown{}},
      // Of a tag given twice, the last counts.
      {R"({"command":"pause","command":"resume"})", Command::Resume{}},
      // Texts verbatim; the tag need not come first.
      {R"({"accept":true,"id":" M1 ","command":"resolve_mass_change"})",
       Command::ResolveMassChange{" M1 ", true}},
      {R"(["resolve_mass_change","m2",false])", Command::ResolveMassChange{"m2", false}},
      // The list keeps its order, the map is held by name.
      {R"({"command":"set_selection","online_only":["/b","/a"],"workspaces":{"w2":true,"w1":false}})",
       Command::SetSelection{{"/b", "/a"}, {{"w1", false}, {"w2", true}}}},
      {R"({"command":"set_selection","online_only":[],"workspaces":{}})", Command::SetSelection{}},
      {R"(["set_selection",["/x"],{"w":true}])", Command::SetSelection{{"/x"}, {{"w", true}}}},
      {R"({"command":"set_workspace_selected","id":"w7","selected":true,"other":null})",
       Command::SetWorkspaceSelected{"w7", true}},
      {R"(["set_share_selected","s1",false])", Command::SetShareSelected{"s1", false}},
      {R"({"command":"set_plesk_backup_selected","selected":true})",
       Command::SetPleskBackupSelected{true}},
      {R"(["plesk_backup_choice",true])", Command::PleskBackupChoice{true}},
      {R"({"command":"set_protection","protection":{"delete_threshold":18446744073709551615,)"
       R"("confirm_deletes":true,"exclusions":["*.tmp","~*"],"extra":1}})",
       Command::SetProtection{ProtectionSettings{18446744073709551615u, true, {"*.tmp", "~*"}}}},
      {R"({"command":"set_protection","protection":[25,false,[]]})",
       Command::SetProtection{ProtectionSettings{25, false, {}}}},
      {R"(["set_protection",[0,true,["a"]]])",
       Command::SetProtection{ProtectionSettings{0, true, {"a"}}}},
      {R"({"command":"resolve_upload_guard","resume":false})", Command::ResolveUploadGuard{false}},
  };
  for (const Accepted& row : rows) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
    // failed.
    EXPECT_THAT(decode(row.text), IsOkAndHolds(Eq(row.command))) << row.text;
  }
}

// One text and the complete message it must be refused with; a matching beginning is not enough.
struct Rejected {
  std::string_view text;
  std::string_view message;
};

// The tail shared by the unknown-tag messages. The names are compared in this order, so a command
// that is added, renamed or moved in the decoder's list has to change here in the same way.
constexpr std::string_view kEveryTag =
    "expected one of `sync_now`, `pause`, `resume`, `resolve_mass_change`, `retry_uploads`, "
    "`retry_failed_items`, `set_selection`, `set_workspace_selected`, `set_share_selected`, "
    "`set_plesk_backup_selected`, `plesk_backup_choice`, `legal_page_opened`, `set_protection`, "
    "`resolve_upload_guard`, `shutdown`";

// The array rows pin the order of the checks. `["set_share_selected",1,2,3]` has three elements
// for two fields and is refused by count, though its first element is also of the wrong kind.
// `["set_share_selected",1]` is one element short, yet the message is about the integer: elements
// are read in turn, and the bad first one is met before the missing second one.
TEST(CommandDecoder, RefusesWithTheReadersTexts) {
  // Kept in a named string because Rejected holds views: the temporary made by `+` would be gone
  // once the table is built, leaving the row's message dangling.
  const std::string unknown_cased = "unknown variant `Sync_Now`, " + std::string(kEveryTag);
  const std::string unknown_before_fields =
      "unknown variant `set_share`, " + std::string(kEveryTag);
  // Lengths in the messages of the array form leave out the tag:
  // `["set_share_selected","s1",true,false]` has four elements and reports 3. The settings array
  // inside set_protection has no tag, so there every element counts and `[1,true]` reports 2.
  const Rejected rows[] = {
      // Neither object nor array.
      {"null", "invalid type: null, expected internally tagged enum Command"},
      {R"("sync_now")",
       R"(invalid type: string "sync_now", expected internally tagged enum Command)"},
      {"7", "invalid type: integer `7`, expected internally tagged enum Command"},
      // The tag.
      {"{}", "missing field `command`"},
      {"[]", "missing field `command`"},
      {R"({"Command":"pause"})", "missing field `command`"},
      {R"({"command":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"command":null})", "invalid type: null, expected variant identifier"},
      {R"([["pause"]])", "invalid type: sequence, expected variant identifier"},
      {R"({"command":"Sync_Now"})", unknown_cased},
      // The tag is judged before any field.
      {R"({"command":"set_share","id":5})", unknown_before_fields},
      {R"([true,5])", "invalid type: boolean `true`, expected variant identifier"},
      // Fields-less cases take no element after the tag.
      {R"(["pause",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["shutdown",null,null])", "invalid length 2, expected 0 elements in sequence"},
      // Missing fields: the first in declaration order.
      {R"({"command":"resolve_mass_change","accept":true})", "missing field `id`"},
      {R"({"command":"resolve_mass_change"})", "missing field `id`"},
      {R"({"command":"set_selection","online_only":[]})", "missing field `workspaces`"},
      {R"({"command":"set_protection"})", "missing field `protection`"},
      {R"({"command":"set_protection","protection":{"delete_threshold":1,"confirm_deletes":true}})",
       "missing field `exclusions`"},
      // Wrong fields expect the kind of their member.
      {R"({"command":"set_workspace_selected","id":7,"selected":true})",
       "invalid type: integer `7`, expected a string"},
      {R"({"command":"resolve_mass_change","id":"m","accept":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"command":"set_selection","online_only":"/a","workspaces":{}})",
       R"(invalid type: string "/a", expected a sequence)"},
      {R"({"command":"set_selection","online_only":["/a",1],"workspaces":{}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"command":"set_selection","online_only":[],"workspaces":[]})",
       "invalid type: sequence, expected a map"},
      {R"({"command":"set_selection","online_only":[],"workspaces":{"w":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"command":"plesk_backup_choice","keep":null})",
       "invalid type: null, expected a boolean"},
      {R"({"command":"set_protection","protection":"strict"})",
       R"(invalid type: string "strict", expected struct ProtectionSettings)"},
      {R"({"command":"set_protection","protection":null})",
       "invalid type: null, expected struct ProtectionSettings"},
      {R"({"command":"set_protection","protection":{"delete_threshold":-1,"confirm_deletes":true,"exclusions":[]}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"command":"set_protection","protection":{"delete_threshold":10.0,"confirm_deletes":true,"exclusions":[]}})",
       "invalid type: floating point `10.0`, expected u64"},
      {R"({"command":"set_protection","protection":{"delete_threshold":1,"confirm_deletes":true,"exclusions":[2]}})",
       "invalid type: integer `2`, expected a string"},
      // Array forms of cases with fields: too few by the frame's text, too many by count, and
      // the count before any element.
      {R"(["set_share_selected","s1"])",
       "invalid length 1, expected struct variant Command::SetShareSelected with 2 elements"},
      {R"(["resolve_mass_change"])",
       "invalid length 0, expected struct variant Command::ResolveMassChange with 2 elements"},
      {R"(["set_selection",[]])",
       "invalid length 1, expected struct variant Command::SetSelection with 2 elements"},
      {R"(["set_workspace_selected"])",
       "invalid length 0, expected struct variant Command::SetWorkspaceSelected with 2 elements"},
      {R"(["set_plesk_backup_selected"])",
       "invalid length 0, expected struct variant Command::SetPleskBackupSelected with 1 element"},
      {R"(["plesk_backup_choice"])",
       "invalid length 0, expected struct variant Command::PleskBackupChoice with 1 element"},
      {R"(["set_protection"])",
       "invalid length 0, expected struct variant Command::SetProtection with 1 element"},
      {R"(["resolve_upload_guard"])",
       "invalid length 0, expected struct variant Command::ResolveUploadGuard with 1 element"},
      {R"(["set_share_selected","s1",true,false])",
       "invalid length 3, expected 2 elements in sequence"},
      {R"(["set_share_selected",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["resolve_upload_guard",true,"x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["set_share_selected",1])", "invalid type: integer `1`, expected a string"},
      // The protection settings as an array.
      {R"(["set_protection",[1,true]])",
       "invalid length 2, expected struct ProtectionSettings with 3 elements"},
      {R"(["set_protection",[1,true,[],4]])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["set_protection",["1",true,[],4]])",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["set_protection",[1,"yes",[]]])", R"(invalid type: string "yes", expected a boolean)"},
  };
  for (const Rejected& row : rows) {
    // Property calls the error's message() accessor, while ArgError in the next suite exposes
    // `text` as a data member and needs Field.
    EXPECT_THAT(decode(row.text), IsErrorThat(Property(&protocol::DecodeError::message,
                                                       Eq(std::string(row.message)))))
        << row.text;
  }
}

// The decoder as send_command reaches it: the argument's rejection carries the prefix and the
// decoder's sentence.
TEST(CommandArg, RejectsNamingTheArgumentAndTheCommand) {
  // The outer "command" is the argument's key in the invoke and the inner one is the tag of the
  // command itself.
  const Invocation cased =
      Invocation::with_json("send_command", R"({"command":{"command":"Sync_Now"}})");
  EXPECT_THAT(command_arg(cased, "command"),
              IsErrorThat(Field(&ArgError::text,
                                "invalid args `command` for command "
                                "`send_command`: unknown variant `Sync_Now`, " +
                                    std::string(kEveryTag))));

  // The array form passes through the argument reader as well. Only "s1" follows the tag, hence
  // length 1 where two fields are expected.
  const Invocation short_array =
      Invocation::with_json("send_command", R"({"command":["set_share_selected","s1"]})");
  EXPECT_THAT(command_arg(short_array, "command"),
              IsErrorThat(Field(&ArgError::text,
                                "invalid args `command` for command `send_command`: invalid length "
                                "1, expected struct variant Command::SetShareSelected with 2 "
                                "elements")));

  // Here the argument itself is absent, so find() gives null and there is no value to decode. The
  // text therefore speaks of a missing required key, not of the "missing field `command`" that the
  // decoder reports for a value without a tag.
  const Invocation missing = Invocation::with_json("send_command", R"({"cmd":{}})");
  EXPECT_THAT(command_arg(missing, "command"),
              IsErrorThat(Field(&ArgError::text,
                                "invalid args `command` for command `send_command`: command "
                                "send_command missing required key command")));

  const Invocation accepted = Invocation::with_json(
      "send_command", R"({"command":{"command":"set_share_selected","id":"s","selected":true}})");
  // The case is wrapped in a Command so that Eq compares two values of the same type.
  EXPECT_THAT(command_arg(accepted, "command"),
              IsOkAndHolds(Eq(Command(Command::SetShareSelected{"s", true}))));
}

}  // namespace ipc_command_decoder_test
}  // namespace
}  // namespace app::ipc
