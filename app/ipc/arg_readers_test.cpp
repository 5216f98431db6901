/*
 * Checks the argument readers one kind at a time, then the argument error's text and JSON form,
 * then whole argument lists through decode_args. For the single readers, a table row gives a kind
 * and the invoke's JSON; read picks the reader for the kind, and outcome and shown flatten its
 * result to one string to compare with the row. The later tests build their invokes with real
 * command names and compare typed tuples or full error texts.
 */
#include "app/ipc/arg_readers.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ipc/command_args.h"
#include "testing/expected_matchers.h"

namespace app::ipc {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in ArgError's own
// namespace: inside the unnamed namespace below it would not be found, and a failed match would
// print the object's raw bytes instead of its text.
inline void PrintTo(const ArgError& error, std::ostream* out) { *out << error.text; }

namespace {
namespace ipc_arg_readers_test {

using ::testing::Eq;
using ::testing::Field;
using testing_support::IsErrorThat;
using testing_support::IsOkAndHolds;

// What a reader made of an argument, as one text: "= " and the value for a value, "none" for an
// absent optional one, else the rejection's reason, after checking its prefix.
template <typename T>
std::string shown(const T& value) {
  // Dumping as JSON puts quotes around a text, so a present "" shows as = "" and the text "none"
  // cannot be mistaken for an absent value.
  return "= " + nlohmann::json(value).dump();
}
std::string shown(const std::filesystem::path& path) { return shown(path.string()); }
std::string shown(protocol::WebLinkKind kind) { return "= " + std::string(kind.wire_name()); }
std::string shown(protocol::TwoFactorMethod method) {
  return "= " + std::string(method.wire_name());
}
std::string shown(const service::Command& command) { return "= " + std::string(command.name()); }
template <typename T>
std::string shown(const std::optional<T>& value) {
  // Unwraps the value and shows it as its own type, so an optional true reads "= true", just as a
  // required one does.
  return value ? shown(*value) : "none";
}

// Has to stay below the shown overloads. Lookup for a standard type such as std::filesystem::path
// does not search this namespace again at instantiation, so an overload declared later would be
// passed over for the generic one.
template <typename T>
std::string outcome(const ArgResult<T>& result) {
  if (result) return shown(*result);
  // Fixes the key "v" and the command "probe", so the calls in read and the invokes in the tables
  // must use these two names.
  constexpr std::string_view kPrefix = "invalid args `v` for command `probe`: ";
  const std::string& text = result.error().text;
  // The text is given back whole behind a marker, so a wrong prefix shows up in the failure
  // message instead of being cut at the wrong place.
  if (!text.starts_with(kPrefix)) return "without the prefix: " + text;
  return text.substr(kPrefix.size());
}

// Erases the readers' different result types, which lets one table cover them all. There is no
// default case, so a compiler that warns about unhandled enumerators can point out a new kind.
std::string read(ArgKind kind, const Invocation& invocation) {
  switch (kind) {
    case ArgKind::Text:
      return outcome(text_arg(invocation, "v"));
    case ArgKind::OptionalText:
      return outcome(optional_text_arg(invocation, "v"));
    case ArgKind::Flag:
      return outcome(flag_arg(invocation, "v"));
    case ArgKind::OptionalFlag:
      return outcome(optional_flag_arg(invocation, "v"));
    case ArgKind::Count:
      return outcome(count_arg(invocation, "v"));
    case ArgKind::Port:
      return outcome(port_arg(invocation, "v"));
    case ArgKind::OptionalTime:
      return outcome(optional_time_arg(invocation, "v"));
    case ArgKind::TextList:
      return outcome(text_list_arg(invocation, "v"));
    case ArgKind::SelectionMap:
      return outcome(selection_map_arg(invocation, "v"));
    case ArgKind::Path:
      return outcome(path_arg(invocation, "v"));
    case ArgKind::WebLinkKind:
      return outcome(web_link_kind_arg(invocation, "v"));
    case ArgKind::TwoFactorMethod:
      return outcome(two_factor_method_arg(invocation, "v"));
    case ArgKind::Command:
      return outcome(command_arg(invocation, "v"));
  }
  // No row expects this text, so a kind without a case fails its comparison.
  return "no reader";
}

constexpr std::string_view kMissing = "command probe missing required key v";
// The names in the order the error lists them. A kind added to or moved within the enumeration
// changes this sentence.
constexpr std::string_view kEveryLinkKind =
    "expected one of `shared_by_me`, `activity`, `devices`, `trash`, `approvals`, `deadlines`, "
    "`document_requests`, `email_pec`, `restore_point`";

struct Row {
  ArgKind kind;
  std::string_view arguments;  // the invoke's JSON text
  // An owned string, not a view, because some rows join a literal with kEveryLinkKind and the
  // temporary result would not outlive its expression.
  std::string want;
};

TEST(ArgReaders, TakeEachKindOrSayWhyNot) {
  using K = ArgKind;
  const Row rows[] = {
      // Texts, verbatim; "" stays present; every found kind worded as the reader words it.
      {K::Text, R"({"v":" Àb c "})", R"(= " Àb c ")"},
      {K::Text, R"({"v":""})", R"(= "")"},
      {K::Text, R"({})", std::string(kMissing)},
      {K::Text, R"({"v":null})", "invalid type: null, expected a string"},
      {K::Text, R"({"v":true})", "invalid type: boolean `true`, expected a string"},
      {K::Text, R"({"v":5})", "invalid type: integer `5`, expected a string"},
      {K::Text, R"({"v":-5})", "invalid type: integer `-5`, expected a string"},
      {K::Text, R"({"v":2.5})", "invalid type: floating point `2.5`, expected a string"},
      {K::Text, R"({"v":[]})", "invalid type: sequence, expected a string"},
      {K::Text, R"({"v":{}})", "invalid type: map, expected a string"},
      {K::OptionalText, R"({})", "none"},
      {K::OptionalText, R"({"v":null})", "none"},
      {K::OptionalText, R"({"v":""})", R"(= "")"},
      {K::OptionalText, R"({"v":1})", "invalid type: integer `1`, expected a string"},
      // Flags.
      {K::Flag, R"({"v":false})", "= false"},
      {K::Flag, R"({})", std::string(kMissing)},
      {K::Flag, R"({"v":null})", "invalid type: null, expected a boolean"},
      {K::Flag, R"({"v":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {K::Flag, R"({"v":1})", "invalid type: integer `1`, expected a boolean"},
      {K::OptionalFlag, R"({})", "none"},
      {K::OptionalFlag, R"({"v":null})", "none"},
      {K::OptionalFlag, R"({"v":true})", "= true"},
      {K::OptionalFlag, R"({"v":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      // Counts: the whole unsigned range, nothing negative, no fraction or exponent.
      {K::Count, R"({"v":0})", "= 0"},
      {K::Count, R"({"v":18446744073709551615})", "= 18446744073709551615"},
      {K::Count, R"({"v":-1})", "invalid value: integer `-1`, expected u64"},
      {K::Count, R"({"v":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {K::Count, R"({"v":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {K::Count, R"({"v":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {K::Count, R"({"v":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {K::Count, R"({"v":"5"})", R"(invalid type: string "5", expected u64)"},
      {K::Count, R"({"v":null})", "invalid type: null, expected u64"},
      {K::Count, R"({})", std::string(kMissing)},
      // Ports: 0 to 65535.
      {K::Port, R"({"v":0})", "= 0"},
      {K::Port, R"({"v":65535})", "= 65535"},
      {K::Port, R"({"v":65536})", "invalid value: integer `65536`, expected u16"},
      {K::Port, R"({"v":-1})", "invalid value: integer `-1`, expected u16"},
      {K::Port, R"({"v":8080.5})", "invalid type: floating point `8080.5`, expected u16"},
      {K::Port, R"({"v":8e3})", "invalid type: floating point `8000.0`, expected u16"},
      // Optional times: the whole signed range.
      {K::OptionalTime, R"({})", "none"},
      {K::OptionalTime, R"({"v":null})", "none"},
      {K::OptionalTime, R"({"v":-9223372036854775808})", "= -9223372036854775808"},
      {K::OptionalTime, R"({"v":9223372036854775807})", "= 9223372036854775807"},
      {K::OptionalTime, R"({"v":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      // Past the 64-bit ranges the parser gives a floating number.
      {K::OptionalTime, R"({"v":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {K::Count, R"({"v":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {K::OptionalTime, R"({"v":1700000000000.0})",
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {K::OptionalTime, R"({"v":17e11})",
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {K::OptionalTime, R"({"v":false})", "invalid type: boolean `false`, expected i64"},
      // Text lists keep their order.
      {K::TextList, R"({"v":["b","a","b"]})", R"(= ["b","a","b"])"},
      {K::TextList, R"({"v":[]})", "= []"},
      {K::TextList, R"({"v":["a",5]})", "invalid type: integer `5`, expected a string"},
      {K::TextList, R"({"v":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {K::TextList, R"({"v":null})", "invalid type: null, expected a sequence"},
      // Selection maps, held by name; of a repeated name the last counts.
      {K::SelectionMap, R"({"v":{"w2":true,"w1":false}})", R"(= {"w1":false,"w2":true})"},
      {K::SelectionMap, R"({"v":{}})", "= {}"},
      {K::SelectionMap, R"({"v":{"w":true,"w":false}})", R"(= {"w":false})"},
      {K::SelectionMap, R"({"v":{"w":"yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {K::SelectionMap, R"({"v":[]})", "invalid type: sequence, expected a map"},
      // Paths: a text without NUL.
      {K::Path, R"({"v":"/home/anna/Velucarta"})", R"(= "/home/anna/Velucarta")"},
      {K::Path, R"({"v":"/home/anna\u0000/etc"})",
       R"(invalid value: string "/home/anna\0/etc", expected a path without NUL)"},
      {K::Path, R"({"v":7})", "invalid type: integer `7`, expected a string"},
      {K::Path, R"({})", std::string(kMissing)},
      // The two enumerations: a name, or a one-member object naming it with null.
      {K::WebLinkKind, R"({"v":"restore_point"})", "= restore_point"},
      {K::WebLinkKind, R"({"v":{"trash":null}})", "= trash"},
      {K::WebLinkKind, R"({"v":"Trash"})",
       "unknown variant `Trash`, " + std::string(kEveryLinkKind)},
      {K::WebLinkKind, R"({"v":{"trash":1}})", "invalid type: integer `1`, expected unit"},
      {K::WebLinkKind, R"({"v":{"trash":{}}})", "invalid type: map, expected unit"},
      {K::WebLinkKind, R"({"v":{}})", "invalid value: map, expected map with a single key"},
      {K::WebLinkKind, R"({"v":{"trash":null,"devices":null}})",
       "invalid value: map, expected map with a single key"},
      {K::WebLinkKind, R"({"v":["trash"]})", "invalid type: sequence, expected string or map"},
      {K::WebLinkKind, R"({"v":null})", "invalid type: null, expected string or map"},
      {K::TwoFactorMethod, R"({"v":"totp"})", "= totp"},
      {K::TwoFactorMethod, R"({"v":{"recovery_code":null}})", "= recovery_code"},
      {K::TwoFactorMethod, R"({"v":"sms"})",
       "unknown variant `sms`, expected `totp` or `recovery_code`"},
      {K::TwoFactorMethod, R"({"v":3})", "invalid type: integer `3`, expected string or map"},
      // Commands (their own table is in command_decoder_test.cpp).
      {K::Command, R"({"v":{"command":"pause"}})", "= pause"},
      {K::Command, R"({"v":null})", "invalid type: null, expected internally tagged enum Command"},
  };
  for (const Row& row : rows) {
    // The arguments are printed on failure because the rows have no names of their own.
    EXPECT_EQ(read(row.kind, Invocation::with_json("probe", row.arguments)), row.want)
        << row.arguments;
  }
}

TEST(ArgReaders, ABytesPayloadRefusesEveryKindAndArgumentsThatAreNoObjectAreAbsent) {
  const std::string bytes =
      "command probe expected a value for key v but the IPC call used a bytes payload";
  // Walks the enumerators by number, which needs them to be contiguous from 0 with Command last; a
  // kind placed after Command would be left out.
  for (int k = 0; k <= static_cast<int>(ArgKind::Command); ++k) {
    const auto kind = static_cast<ArgKind>(k);
    // The same sentence is expected for the optional kinds, since carrying bytes is not the same
    // as leaving the argument out.
    EXPECT_EQ(read(kind, Invocation::with_bytes("probe")), bytes) << k;

    // The kinds read through optional_arg. A new optional kind has to be added here, or the loop
    // below expects the missing-key error from it.
    const bool optional = kind == ArgKind::OptionalText || kind == ArgKind::OptionalFlag ||
                          kind == ArgKind::OptionalTime;
    // In turn: no text, JSON cut short, an array holding an object with the key, a bare string
    // equal to the key, and null. None is an object at the top, so the key counts as absent and no
    // parse error surfaces.
    for (const std::string_view arguments : {"", "{\"v\":", "[{\"v\":1}]", "\"v\"", "null"}) {
      EXPECT_EQ(read(kind, Invocation::with_json("probe", arguments)),
                optional ? "none" : std::string(kMissing))
          << k << ' ' << arguments;
    }
  }
}

TEST(ArgError, IsOneJsonStringWithThePrefix) {
  // The found string holds a quote, a backslash and a newline, the characters that need escaping.
  // The error's sentence escapes them once, and json() must escape that result again.
  const ArgError error = arg_error(
      "set_language", "language",
      protocol::DecodeError::invalid_type(protocol::FoundValue::string("a\"b\\c\n"), "a string"));
  EXPECT_EQ(
      error.text,
      R"(invalid args `language` for command `set_language`: invalid type: string "a\"b\\c\n", expected a string)");
  // Parsing takes off just the JSON layer, so the text must come back exactly, its own escapes
  // included.
  EXPECT_EQ(nlohmann::json::parse(error.json()), nlohmann::json(error.text));
  // Backticks need no JSON escape, so here the encoding only adds the outer quotes.
  EXPECT_EQ(
      arg_error("open_link", "url", MissingKey{}).json(),
      R"("invalid args `url` for command `open_link`: command open_link missing required key url")");
}

// Arguments are taken in the order of the declaration; the first bad one is the rejection, and
// neither it nor the later ones are taken out of the invoke.
TEST(DecodeArgs, RejectsTheFirstBadArgumentInDeclarationOrder) {
  // All three arguments are at fault: host is absent, port is one too high and user is a number.
  // The error names host because it is declared first, though it is the one the page did not send.
  const Invocation both_wrong =
      Invocation::with_json("set_proxy_manual", R"({"port":65536,"user":5})");
  EXPECT_THAT(decode_args(both_wrong, kSetProxyManualArgs),
              IsErrorThat(Field(&ArgError::text,
                                "invalid args `host` for command `set_proxy_manual`: command "
                                "set_proxy_manual missing required key host")));

  // Here host is good and the JSON puts user before port, yet port is the one reported: the order
  // of declaration decides, not the order of the members.
  const Invocation later_wrong =
      Invocation::with_json("set_proxy_manual", R"({"user":5,"port":65536,"host":"proxy"})");
  const auto rejected = decode_args(later_wrong, kSetProxyManualArgs);
  EXPECT_THAT(rejected, IsErrorThat(Field(&ArgError::text,
                                          "invalid args `port` for command `set_proxy_manual`: "
                                          "invalid value: integer `65536`, expected u16")));
  // host was decoded before port failed, so this shows that even an argument already read stays in
  // the invoke.
  ASSERT_NE(later_wrong.find("host"), nullptr);
  EXPECT_EQ(*later_wrong.find("host"), "proxy");
  // Decoding the same invoke a second time gives an equal error, so the first attempt left nothing
  // changed that matters to the result.
  EXPECT_EQ(decode_args(later_wrong, kSetProxyManualArgs), rejected);

  const Invocation trash = Invocation::with_json("trash_list", R"({"workspace":1,"cursor":2})");
  EXPECT_THAT(decode_args(trash, kTrashListArgs),
              IsErrorThat(Field(&ArgError::text,
                                "invalid args `cursor` for command `trash_list`: invalid type: "
                                "integer `2`, expected a string")));

  // The enumeration's own sentence, with the names it accepts, arrives unchanged behind the
  // prefix.
  const Invocation method = Invocation::with_json(
      "verify_two_factor", R"({"url":"u","email":"e","challengeId":"c","method":"sms"})");
  EXPECT_THAT(decode_args(method, kVerifyTwoFactorArgs),
              IsErrorThat(Field(&ArgError::text,
                                "invalid args `method` for command `verify_two_factor`: unknown "
                                "variant `sms`, expected `totp` or `recovery_code`")));

  // The path is good, and the flag is optional but present as a text, so it rejects the whole
  // invoke.
  const Invocation unconsulted = Invocation::with_json(
      "finish_setup", R"({"localRoot":"/home/anna/Velucarta","confirmUnknownOwner":"yes"})");
  EXPECT_THAT(decode_args(unconsulted, kFinishSetupArgs),
              IsErrorThat(Field(&ArgError::text,
                                "invalid args `confirmUnknownOwner` for command `finish_setup`: "
                                "invalid type: string \"yes\", expected a boolean")));
}

TEST(DecodeArgs, HandsEveryArgumentOverInOrder) {
  // The members come out of order, and the tuple still starts with host and port. The null
  // password and the absent user both become nullopt, and the undeclared member "extra" is
  // ignored.
  const Invocation proxy = Invocation::with_json(
      "set_proxy_manual", R"({"password":null,"host":"proxy.lan","port":3128,"extra":[1]})");
  EXPECT_THAT(decode_args(proxy, kSetProxyManualArgs),
              IsOkAndHolds(Eq(std::tuple<std::string, std::uint16_t, std::optional<std::string>,
                                         std::optional<std::string>>("proxy.lan", 3128,
                                                                     std::nullopt, std::nullopt))));

  // Both optional flags are left out, which must give nullopt and not false.
  const Invocation setup =
      Invocation::with_json("finish_setup", R"({"localRoot":"/home/anna/Velucarta"})");
  EXPECT_THAT(
      decode_args(setup, kFinishSetupArgs),
      IsOkAndHolds(Eq(std::tuple<std::filesystem::path, std::optional<bool>, std::optional<bool>>(
          "/home/anna/Velucarta", std::nullopt, std::nullopt))));

  // The outer "command" is the argument's key, the inner one the tag that selects the command's
  // type; keep is that command's own field.
  const Invocation send = Invocation::with_json(
      "send_command", R"({"command":{"command":"plesk_backup_choice","keep":true}})");
  EXPECT_THAT(decode_args(send, kSendCommandArgs),
              IsOkAndHolds(Eq(std::tuple<service::Command>(
                  service::Command(service::Command::PleskBackupChoice{true})))));

  // With no arguments declared no reader runs, so the bytes payload that rejects any argument is
  // accepted and the tuple is empty.
  EXPECT_THAT(decode_args(Invocation::with_bytes("status"), arg_list()),
              IsOkAndHolds(Eq(std::tuple<>())));
}

}  // namespace ipc_arg_readers_test
}  // namespace
}  // namespace app::ipc
