// Decoding of the server description from JSON text (in memory and streaming, which must agree
// byte for byte) and from a parsed value (the discovery probe), which gives the same record for
// every valid body and differs in its failures only where a parsed value cannot tell what the
// text said: member order, repeated keys, positions, over-long arrays and enum kinds.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/decode_test_support.h"
#include "protocol/json_text/record.h"
#include "protocol/json_text/test_sources.h"
#include "protocol/json_value/parse.h"
#include "protocol/server_info.h"

namespace protocol {

namespace {
namespace server_info_decode_test {

using test_support::Members;

using Result = std::expected<ServerInfo, DecodeError>;

// ---------------------------------------------------------------------------------------------
// Bodies: the members of a description as (key, raw JSON) pairs, rendered in the order given.

// The seven required members, nothing else.
Members minimal_members() {
  // The object form may leave out password_reset_url and tenant_name, so they are missing here,
  // although the array form must keep a place for both. The values have to stay equal to those in
  // `minimal_record`, because the valid cases compare a body built from these members with a
  // record built from that one.
  return {{
      {"api_version", R"("1")"},
      {"server_version", R"("3.4.0")"},
      {"min_client_version", R"("2.0.0")"},
      {"features", "[]"},
      {"auth_methods", "[]"},
      {"upload", R"({"tus_endpoint": "/api/sync/v1/uploads", "max_chunk_size": 8388608})"},
      {"longpoll_max_wait_s", "25"},
  }};
}

// The record that `minimal_members` decodes to. The two lists stay empty and the optional members
// stay nullopt through default construction, so a decoder that filled in an absent member would
// fail the comparison.
ServerInfo minimal_record() {
  ServerInfo info;
  info.api_version = "1";
  info.server_version = "3.4.0";
  info.min_client_version = "2.0.0";
  info.upload.tus_endpoint = "/api/sync/v1/uploads";
  info.upload.max_chunk_size = 8388608;
  info.longpoll_max_wait_s = 25;
  return info;
}

// A description as a real server sends it: every member, nested records filled, on many lines.
constexpr std::string_view kFullBody = R"({
  "api_version": "1",
  "server_version": "3.4.0",
  "min_client_version": "2.0.0",
  "features": ["tus", "trash", "trash_operation_id", "device_wipe", "workspaces", "shared"],
  "auth_methods": [
    {"id": "password", "kind": "password", "label": "E-mail e password",
     "requires_external_browser": false},
    {"id": "sso", "kind": {"web_flow": null}, "label": "Accesso aziendale",
     "start_url": "https://archive.example/app-desktop/accesso"}
  ],
  "password_reset_url": "https://archive.example/password",
  "upload": {"tus_endpoint": "/api/sync/v1/uploads", "max_chunk_size": 8388608,
             "max_file_size": 53687091200, "direct_max_size": 4194304,
             "direct_endpoint": "/api/sync/v1/direct"},
  "longpoll_max_wait_s": 25,
  "tenant_name": "Studio Rossi",
  "max_parallel_transfers": 4,
  "trash": {"list_endpoint": "/api/sync/v1/trash", "restore_endpoint": "/api/sync/v1/trash/restore",
            "page_max": 200, "restore_max_items": 50, "permanent_delete": true,
            "operation_id_header": "X-Operation-Id", "operation_id_ttl_s": 86400},
  "account_settings_url": "https://archive.example/account",
  "limits": {"max_folder_depth": 32},
  "delete": {"recursive_default": true, "explicit_recursive_from_version": "3.2.0"},
  "legal_pages": true,
  "legal_urls": {"terms": "https://archive.example/legal/terms",
                 "privacy": "https://archive.example/legal/privacy",
                 "cookies": "https://archive.example/legal/cookies",
                 "acceptable_use": "https://archive.example/legal/aup",
                 "acceptance": "https://archive.example/legal/accept"},
  "shared": {"list_endpoint": "/api/sync/v1/shared", "read_only": true},
  "device_wipe": true,
  "browser_login": true,
  "ransomware_list": false,
  "security_pause": true,
  "motd": {"it": ["manutenzione", {"alle": 22}], "en": null}
})";

// The same description in its array form, the members in declaration order.
constexpr std::string_view kFullArrayBody = R"([
  "1", "3.4.0", "2.0.0",
  ["tus", "trash", "trash_operation_id", "device_wipe", "workspaces", "shared"],
  [["password", "password", "E-mail e password", null, false],
   ["sso", "web_flow", "Accesso aziendale", "https://archive.example/app-desktop/accesso"]],
  "https://archive.example/password",
  ["/api/sync/v1/uploads", 8388608, 53687091200, 4194304, "/api/sync/v1/direct"],
  25, "Studio Rossi", 4,
  ["/api/sync/v1/trash", "/api/sync/v1/trash/restore", 200, 50, true, "X-Operation-Id", 86400],
  "https://archive.example/account",
  [32],
  [true, "3.2.0"],
  true,
  ["https://archive.example/legal/terms", "https://archive.example/legal/privacy",
   "https://archive.example/legal/cookies", "https://archive.example/legal/aup",
   "https://archive.example/legal/accept"],
  ["/api/sync/v1/shared", true],
  true, true, false, true
])";

ServerInfo full_record() {
  // The three version strings and the long-poll wait of 25 come from the minimal record, so both
  // full bodies must keep those values too. The "motd" member of the object body has no
  // counterpart here: it is unknown to the declaration and must be skipped, nested content
  // included.
  ServerInfo info = minimal_record();
  info.features = {"tus", "trash", "trash_operation_id", "device_wipe", "workspaces", "shared"};
  // The "sso" method expects true for the external browser although neither body says so: the
  // object form omits the key and the array form ends after four elements. The "password" method
  // has no start URL, and its array form writes null there to keep the place before the explicit
  // false.
  info.auth_methods = {
      {"password", AuthMethodKind::Password, "E-mail e password", std::nullopt, false},
      {"sso", AuthMethodKind::WebFlow, "Accesso aziendale",
       "https://archive.example/app-desktop/accesso", true},
  };
  info.password_reset_url = "https://archive.example/password";
  // Aggregate initialization goes by declaration order, so reordering the members of UploadLimits
  // changes what these values mean. The file size 53687091200 does not fit in 32 bits, which shows
  // that the member is read at its full 64-bit width.
  info.upload = {"/api/sync/v1/uploads", 8388608, 53687091200, 4194304, "/api/sync/v1/direct"};
  info.tenant_name = "Studio Rossi";
  info.max_parallel_transfers = 4;
  // The first five values all differ from the defaults of TrashLimits, for example 200 against 500
  // for the page size and 50 against 100 for the restore count. A member that was skipped and left
  // at its default would therefore show up as a mismatch.
  info.trash = TrashLimits{
      "/api/sync/v1/trash", "/api/sync/v1/trash/restore", 200, 50, true, "X-Operation-Id", 86400};
  info.account_settings_url = "https://archive.example/account";
  info.limits = ServerLimits{32};
  info.delete_ = DeleteInfo{true, "3.2.0"};
  info.legal_pages = true;
  info.legal_urls =
      LegalUrls{"https://archive.example/legal/terms", "https://archive.example/legal/privacy",
                "https://archive.example/legal/cookies", "https://archive.example/legal/aup",
                "https://archive.example/legal/accept"};
  info.shared = SharedInfo{"/api/sync/v1/shared", true};
  info.device_wipe = true;
  info.browser_login = true;
  // An optional holding false is not equal to an empty one, so the decoder has to keep the false
  // that was sent and not treat it as absent. Only the capability queries of ServerInfo treat the
  // two alike.
  info.ransomware_list = false;
  info.security_pause = true;
  return info;
}

// ---------------------------------------------------------------------------------------------
// The two paths.

// The body read as text: in memory and through every kind of stream, which must all agree.
Result from_text(std::string_view body) {
  // The in-memory result is the reference for every stream. It may be a record or an error, so
  // this helper serves the valid cases and the failing ones alike.
  const Result memory = ServerInfo::body_from_text(body);
  json_text::test_support::for_each_source(
      body, [&](std::string_view source, json_text::Reader& reader) {
        // The whole result is compared, so on a failing body the streams must report the same
        // error as the in-memory reader. A mismatch is recorded with the name of the source and
        // the remaining sources still run.
        EXPECT_EQ(json_text::read_body<ServerInfo>(reader), memory) << source << ": " << body;
      });
  // Callers see only the in-memory result. A stream that disagreed has already been recorded as a
  // test failure above, so their own checks need not repeat the comparison.
  return memory;
}

// The body parsed first, then read from the value, as the discovery probe does.
Result from_value(std::string_view body) {
  auto parsed = json_value::parse_body(body);
  // A body that is not valid JSON is a mistake in the test data, not a result to compare.
  // ADD_FAILURE is used because the fatal assertions of GoogleTest return without a value and
  // cannot stand in a function that returns a Result. The error is still passed on, since the
  // caller needs something to compare.
  if (!parsed) {
    ADD_FAILURE() << "the test body does not parse: " << body;
    return std::unexpected(std::move(parsed.error()));
  }
  // `ServerInfo::from_value` takes its argument by value, so moving the parsed tree in avoids a
  // deep copy. `parsed` is not read again afterwards.
  return ServerInfo::from_value(std::move(*parsed));
}

// Short text for failure messages: a decoded record is only named as such, while an error gives
// its own message, which is the part that explains a failing case.
std::string describe(const Result& result) {
  return result ? std::string("a record") : result.error().message();
}

// A failure compared in everything but its position.
void expect_failure_at_any_position(const Result& result, const DecodeError& expected,
                                    std::string_view label) {
  // Reading `error()` of a result that holds a record is undefined, so this check has to be fatal.
  // It leaves only this helper: the calling test goes on with its next case.
  ASSERT_FALSE(result) << label;
  DecodeError placed = expected;
  // Equality of errors covers the position too, and the expected errors are written without one.
  // The copy takes over the line and column that were actually reported, so the comparison below
  // is decided by everything else.
  placed.set_position(result.error().line(), result.error().column());
  EXPECT_EQ(result.error(), placed) << label << ": " << result.error().message();
  // Since the position was copied above, the equality check says nothing about it. This separate
  // check makes sure that a text failure carries one at all; the exact line is tested for one body
  // further down.
  EXPECT_TRUE(result.error().has_position()) << label << ": text failures say where they arose";
}

DecodeError unknown_kind(std::string name) {
  // The accepted names are part of how the error is built, so this list and its order have to
  // match what the decoder reports for a sign-in kind it does not know.
  const std::vector<std::string_view> accepted = {"password", "web_flow"};
  return DecodeError::unknown_variant(std::move(name), accepted);
}

// ---------------------------------------------------------------------------------------------
// Valid bodies: one record, whichever path reads them.

TEST(ServerInfoDecode, RealShapedDescriptionsDecodeAlikeInBothFormsOnBothPaths) {
  // The two bodies also differ in how they write the sign-in kind: the object body uses
  // {"web_flow": null} and the array body the plain string "web_flow". Both must give the same
  // enum value.
  const std::vector<std::pair<std::string_view, std::string_view>> bodies = {
      {"object form", kFullBody},
      {"array form", kFullArrayBody},
  };
  // Each body goes through both helpers, and `from_text` also runs it through the stream sources.
  // One expected record for all of them means that neither the form nor the path may leave a trace
  // in the result.
  for (const auto& [label, body] : bodies) {
    EXPECT_EQ(from_text(body), Result(full_record())) << label;
    EXPECT_EQ(from_value(body), Result(full_record())) << label;
  }
}

TEST(ServerInfoDecode, EntryPointsReadOneRecordOrAWholeBody) {
  // The space, line break and tab after the closing brace are allowed at the end of a whole body.
  // The single-record readers do not have to consume them.
  const std::string body = std::string(kFullBody) + " \r\n\t";
  {
    // Each reader is used for one record only and lives in its own block, which also leaves the
    // name free for the reader declared later in this test.
    json_text::TextReader reader(body);
    EXPECT_EQ(ServerInfo::from_text(reader), Result(full_record()));
  }
  {
    // The stream is declared before the reader that is built on it, so it is destroyed after the
    // reader and outlives it.
    json_text::test_support::ScriptedStream stream(body, {{3}, true, std::nullopt});
    json_text::StreamReader reader(stream);
    EXPECT_EQ(ServerInfo::from_reader(reader), Result(full_record()));
  }
  // The body entry point takes the byte stream itself, not a StreamReader, because it reads the
  // answer from its start to its end.
  json_text::test_support::ScriptedStream stream(body, {{5}, false, std::nullopt});
  EXPECT_EQ(ServerInfo::body_from_reader(stream), Result(full_record()));

  // One record at the reader's position leaves what follows to the caller; a body does not.
  const std::string followed = std::string(kFullBody) + " {}";
  json_text::TextReader reader(followed);
  // The reader stops after the first record, so the empty object behind it is no error here. A
  // caller that reads several values in a row depends on this.
  EXPECT_TRUE(ServerInfo::from_text(reader).has_value());
  // The same text is refused as a body: the second object is not whitespace, so the valid
  // description in front of it is not returned either.
  const Result whole = ServerInfo::body_from_text(followed);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind(), DecodeErrorKind::TrailingCharacters);
  json_text::test_support::ScriptedStream streamed(followed, {});
  // Compares the complete error with the one read from memory, so the stream has to agree in more
  // than the kind.
  EXPECT_EQ(ServerInfo::body_from_reader(streamed), whole);
}

TEST(ServerInfoDecode, AbsentMembersAndShortArraysTakeTheirDefaults) {
  // One valid body with the record it must decode to. The label is printed on a mismatch, because
  // the table is long and the cases differ in small details.
  struct Case {
    std::string label;
    std::string body;
    ServerInfo expected;
  };
  // Constant, so no case can change the starting point of another. Cases that give a required
  // member a new value, such as "features", rely on `with` replacing the old entry, because the
  // text path refuses a repeated key.
  const Members minimal = minimal_members();
  // Applies one change to a fresh minimal record, so that a case states only what its body adds.
  // Everything it does not mention must come out exactly as in the minimal record.
  const auto record = [](auto change) {
    ServerInfo info = minimal_record();
    change(info);
    return info;
  };
  // The defaults are spelled out and not taken from a default-built TrashLimits. Otherwise a
  // change of the defaults in the header would change both sides of the comparison and go
  // unnoticed.
  const TrashLimits trash_defaults{"/trash", "/trash/restore", 500,         100,
                                   false,    std::nullopt,     std::nullopt};
  // Expected for links sent without an acceptance page, in either form. Acceptance is the last
  // member and may be left off, so an array of four is complete.
  const LegalUrls four_links{"https://l.example/t", "https://l.example/p", "https://l.example/c",
                             "https://l.example/a", std::nullopt};
  // Holds the four elements without brackets; the array case adds them. The order must be terms,
  // privacy, cookies, acceptable use, since an array has no keys to tell them apart.
  const std::string four_links_json =
      R"("https://l.example/t", "https://l.example/p", "https://l.example/c", "https://l.example/a")";

  const std::vector<Case> cases = {
      {"only the required members", minimal.json(), minimal_record()},
      {"optional members null",
       minimal.with("password_reset_url", "null")
           .with("tenant_name", "null")
           .with("max_parallel_transfers", "null")
           .with("trash", "null")
           .with("account_settings_url", "null")
           .with("limits", "null")
           .with("delete", "null")
           .with("legal_pages", "null")
           .with("legal_urls", "null")
           .with("shared", "null")
           .with("device_wipe", "null")
           .with("browser_login", "null")
           .with("ransomware_list", "null")
           .with("security_pause", "null")
           .json(),
       minimal_record()},
      {"flags false", minimal.with("legal_pages", "false").with("device_wipe", "false").json(),
       record([](ServerInfo& i) {
         // Both members must hold false and not be empty: the record keeps the difference between
         // a flag that was sent as false and one that was not sent.
         i.legal_pages = false;
         i.device_wipe = false;
       })},
      {"unknown members at every level, of every kind",
       minimal.first("extra", R"({"a": [1, {"b": [null, true, "x"]}], "c": -2.5e3})")
           .with("upload", R"({"x": [[]], "tus_endpoint": "/u", "y": {}, "max_chunk_size": 1})")
           .with("auth_methods", R"([{"id": "p", "z": [1], "kind": "password", "label": "P"}])")
           .with("trash", R"({"restore_batch": 9, "nested": {"deep": [[[{}]]]}})")
           .with("Api_Version", "12")
           .json(),
       record([&](ServerInfo& i) {
         // Unknown keys stand before, between and after the known ones and hold nested values, so
         // skipping one must consume exactly that value. Keys are compared with case:
         // "Api_Version" with the number 12 is just another unknown key. Taken for api_version, it
         // would fail as a number where a string is needed.
         i.upload = {"/u", 1, std::nullopt, std::nullopt, std::nullopt};
         i.auth_methods = {{"p", AuthMethodKind::Password, "P", std::nullopt, true}};
         // The trash object holds only unknown keys, so it counts as present and every member
         // takes its default.
         i.trash = trash_defaults;
       })},
      {"a key spelled with escapes",
       minimal.without("api_version").with(R"(\u0061pi_versio\u006e)", R"("1")").json(),
       minimal_record()},
      {"empty lists, repeated features", minimal.with("features", R"(["tus", "tus", ""])").json(),
       record([](ServerInfo& i) {
         // The list is kept as sent, with the repeated name and the empty one. Nothing is merged
         // or dropped, and the order stays.
         i.features = {"tus", "tus", ""};
       })},
      {"integers at their limits",
       minimal.with("longpoll_max_wait_s", "4294967295")
           .with("upload", R"({"tus_endpoint": "", "max_chunk_size": 18446744073709551615})")
           .with("max_parallel_transfers", "0")
           .json(),
       record([](ServerInfo& i) {
         // 4294967295 is the largest value of 32 bits and 18446744073709551615 the largest of 64.
         // The next value up for the wait, 4294967296, is refused in the table of failures, so the
         // two cases together fix the boundary.
         i.longpoll_max_wait_s = 4294967295u;
         i.upload = {"", 18446744073709551615u, std::nullopt, std::nullopt, std::nullopt};
         // Decoding keeps the 0. It is `parallel_transfer_limit` that later turns it into no cap
         // at all.
         i.max_parallel_transfers = 0;
       })},
      {"long-poll wait of 0", minimal.with("longpoll_max_wait_s", "0").json(),
       record([](ServerInfo& i) { i.longpoll_max_wait_s = 0; })},
      {"upload as an array of three", minimal.with("upload", R"(["/u", 7, null])").json(),
       record([](ServerInfo& i) {
         // Three is the shortest array for the upload limits: the file size is optional but
         // positional, so it must be written, if only as null. The two members for direct upload
         // may be left off; an array of two is refused in the table of failures.
         i.upload = {"/u", 7, std::nullopt, std::nullopt, std::nullopt};
       })},
      {"upload as an array of four", minimal.with("upload", R"(["/u", 7, 9, 3])").json(),
       record([](ServerInfo& i) {
         // The fourth element lands in the direct size limit, and the direct endpoint behind it is
         // left off and stays empty.
         i.upload = {"/u", 7, 9, 3, std::nullopt};
       })},
      {"trash {}", minimal.with("trash", "{}").json(),
       record([&](ServerInfo& i) { i.trash = trash_defaults; })},
      {"trash []", minimal.with("trash", "[]").json(),
       record([&](ServerInfo& i) { i.trash = trash_defaults; })},
      {"trash with one limit", minimal.with("trash", R"({"page_max": 50})").json(),
       record([&](ServerInfo& i) {
         i.trash = trash_defaults;
         // A member that is given replaces only its own default; the other defaults stay.
         i.trash->page_max = 50;
       })},
      {"trash page_max 0 is kept", minimal.with("trash", R"({"page_max": 0})").json(),
       record([&](ServerInfo& i) {
         i.trash = trash_defaults;
         // A 0 that was sent is a value and not a missing one, so the default of 500 must not take
         // its place.
         i.trash->page_max = 0;
       })},
      {"trash with only a restore endpoint",
       minimal.with("trash", R"({"restore_endpoint": "/r"})").json(), record([&](ServerInfo& i) {
         i.trash = trash_defaults;
         // The list endpoint keeps its own default "/trash": it is not derived from the restore
         // endpoint that was sent.
         i.trash->restore_endpoint = "/r";
       })},
      {"trash as an array of two", minimal.with("trash", R"(["/l", "/r"])").json(),
       record([&](ServerInfo& i) {
         i.trash = trash_defaults;
         // Every member of the trash record has a default or is optional, so its array may end
         // after any element, even before the first, as the empty array above shows.
         i.trash->list_endpoint = "/l";
         i.trash->restore_endpoint = "/r";
       })},
      {"trash optional members null",
       minimal.with("trash", R"({"operation_id_header": null, "operation_id_ttl_s": null})").json(),
       record([&](ServerInfo& i) { i.trash = trash_defaults; })},
      {"limits {}", minimal.with("limits", "{}").json(),
       record([](ServerInfo& i) { i.limits = ServerLimits{}; })},
      {"limits with a null depth", minimal.with("limits", R"({"max_folder_depth": null})").json(),
       record([](ServerInfo& i) { i.limits = ServerLimits{}; })},
      {"limits [null]", minimal.with("limits", "[null]").json(),
       record([](ServerInfo& i) { i.limits = ServerLimits{}; })},
      {"limits [12]", minimal.with("limits", "[12]").json(),
       record([](ServerInfo& i) { i.limits = ServerLimits{12}; })},
      {"delete {}", minimal.with("delete", "{}").json(),
       record([](ServerInfo& i) { i.delete_ = DeleteInfo{}; })},
      {"delete [true]", minimal.with("delete", "[true]").json(), record([](ServerInfo& i) {
         // The array ends after its first element, so the version from which deletes must be
         // explicit stays empty and only the recursive default is set.
         i.delete_ = DeleteInfo{true, std::nullopt};
       })},
      {"legal links without acceptance",
       minimal
           .with("legal_urls", R"({"terms": "https://l.example/t", "privacy": "https://l.example/p",
                                   "cookies": "https://l.example/c",
                                   "acceptable_use": "https://l.example/a"})")
           .json(),
       record([&](ServerInfo& i) { i.legal_urls = four_links; })},
      {"legal links as an array of four",
       minimal.with("legal_urls", "[" + four_links_json + "]").json(),
       record([&](ServerInfo& i) { i.legal_urls = four_links; })},
      {"legal links kept as sent, web addresses or not",
       minimal.with("legal_urls", R"(["", " http://x ", "ftp://y", "https://a@b/", "  "])").json(),
       record([](ServerInfo& i) {
         // Empty text, surrounding spaces, another scheme and a user name in the address all
         // survive decoding unchanged. Whether a link may be used is decided later by
         // `checked_legal_urls`, so a bad link must not make the whole description fail.
         i.legal_urls = LegalUrls{"", " http://x ", "ftp://y", "https://a@b/", "  "};
       })},
      {"shared {}", minimal.with("shared", "{}").json(),
       record([](ServerInfo& i) { i.shared = SharedInfo{}; })},
      {"shared []", minimal.with("shared", "[]").json(),
       record([](ServerInfo& i) { i.shared = SharedInfo{}; })},
      {"shared with only its endpoint", minimal.with("shared", R"(["/s"])").json(),
       record([](ServerInfo& i) {
         // The read-only flag is left off the end of the array and takes its default, false.
         i.shared = SharedInfo{"/s", false};
       })},
      {"sign-in methods with their defaults",
       minimal
           .with("auth_methods", R"([{"id": "a", "kind": "password", "label": "A"},
                                     {"id": "b", "kind": "web_flow", "label": "B",
                                      "requires_external_browser": false, "start_url": null},
                                     ["c", "password", "C", null],
                                     ["d", {"web_flow": null}, "D", "https://d.example/", false]])")
           .json(),
       record([](ServerInfo& i) {
         // One list may mix both forms. "a" and "c" do not mention the external browser and get
         // true, "b" and "d" say false. "c" is the shortest array for a method: its start URL must
         // be there as null, while the browser flag behind it may be missing.
         i.auth_methods = {
             {"a", AuthMethodKind::Password, "A", std::nullopt, true},
             {"b", AuthMethodKind::WebFlow, "B", std::nullopt, false},
             {"c", AuthMethodKind::Password, "C", std::nullopt, true},
             {"d", AuthMethodKind::WebFlow, "D", "https://d.example/", false},
         };
       })},
      {"description as an array of nine",
       R"(["1", "3.4.0", "2.0.0", [], [], null,
           {"tus_endpoint": "/api/sync/v1/uploads", "max_chunk_size": 8388608}, 25, null])",
       minimal_record()},
      {"description as an array of twelve",
       R"(["1", "3.4.0", "2.0.0", [], [], "https://r.example/",
           ["/api/sync/v1/uploads", 8388608, null], 25, "T", 0, [], null])",
       record([&](ServerInfo& i) {
         // Nine elements are the shortest array for a description, as the case before this one
         // shows. Here three more follow: a transfer cap of 0, an empty trash array that yields
         // all the trash defaults, and a null for the account settings address, which stays empty.
         i.password_reset_url = "https://r.example/";
         i.tenant_name = "T";
         i.max_parallel_transfers = 0;
         i.trash = trash_defaults;
       })},
  };
  for (const Case& c : cases) {
    // GoogleTest evaluates the streamed message only when the comparison fails, so the second
    // decoding inside `describe` costs nothing for a passing case.
    EXPECT_EQ(from_text(c.body), Result(c.expected))
        << c.label << ": " << describe(from_text(c.body));
    // The value path is held to the same expected record, so a case cannot pass by both paths
    // agreeing on a wrong result.
    EXPECT_EQ(from_value(c.body), Result(c.expected))
        << c.label << ": " << describe(from_value(c.body));
  }
}

// ---------------------------------------------------------------------------------------------
// Failures that both paths report alike (apart from the position, which only text has).

TEST(ServerInfoDecode, FailuresThatBothPathsReportAlike) {
  // Missing members are reported only after the present ones have been read, so a bad legal_pages
  // is named before an absent server_version. Among several missing members the first in
  // declaration order is named: without server_version and upload it is server_version, without
  // privacy and cookies it is privacy.
  struct Case {
    std::string label;
    std::string body;
    // Written without a position. The value path must return exactly this error, while the text
    // path may add the place where the fault arose.
    DecodeError expected;
  };
  const Members minimal = minimal_members();
  // Puts one faulty member into an otherwise valid description, so that the expected error can
  // only come from that member.
  const auto member = [&](std::string_view key, std::string_view json) {
    return minimal.with(key, json).json();
  };
  // A valid upload object for the array of eight elements, which is then wrong only in its length.
  // The error states the full count of 21 members although nine would have been enough.
  const std::string upload_json = R"({"tus_endpoint": "/u", "max_chunk_size": 1})";
  // Wraps a single element in a list, so the fault lies inside the sign-in method and not in the
  // list around it.
  const auto auth = [&](std::string_view element) {
    return member("auth_methods", "[" + std::string(element) + "]");
  };

  // A negative or too large whole number is an invalid value, since its JSON type is right, while
  // any number with a fraction is an invalid type, even 30.0. Null is accepted only for optional
  // members. For one with a default, such as page_max, the default replaces a missing key and not
  // a null, so null is refused as the wrong type.
  const std::vector<Case> cases = {
      {"no upload", minimal.without("upload").json(), DecodeError::missing_field("upload")},
      {"no long-poll wait", minimal.without("longpoll_max_wait_s").json(),
       DecodeError::missing_field("longpoll_max_wait_s")},
      {"neither server version nor upload",
       minimal.without("upload").without("server_version").json(),
       DecodeError::missing_field("server_version")},
      {"a bad member before any missing one",
       minimal.without("upload").without("server_version").with("legal_pages", R"("yes")").json(),
       DecodeError::invalid_type(FoundValue::string("yes"), "a boolean")},
      {"api version in capitals only",
       minimal.without("api_version").with("API_VERSION", R"("1")").json(),
       DecodeError::missing_field("api_version")},
      {"empty object", "{}", DecodeError::missing_field("api_version")},
      {"api version as a number", member("api_version", "1"),
       DecodeError::invalid_type(FoundValue::integer(1), "a string")},
      {"features null", member("features", "null"),
       DecodeError::invalid_type(FoundValue::null(), "a sequence")},
      {"features as a text", member("features", R"("tus")"),
       DecodeError::invalid_type(FoundValue::string("tus"), "a sequence")},
      {"a feature that is a number", member("features", R"(["tus", 1])"),
       DecodeError::invalid_type(FoundValue::integer(1), "a string")},
      {"password reset as a number", member("password_reset_url", "5"),
       DecodeError::invalid_type(FoundValue::integer(5), "a string")},
      {"upload null", member("upload", "null"),
       DecodeError::invalid_type(FoundValue::null(), "struct UploadLimits")},
      {"upload as a text", member("upload", R"("/u")"),
       DecodeError::invalid_type(FoundValue::string("/u"), "struct UploadLimits")},
      {"upload without its chunk size", member("upload", R"({"tus_endpoint": "/u"})"),
       DecodeError::missing_field("max_chunk_size")},
      {"upload without both", member("upload", R"({"max_file_size": 1})"),
       DecodeError::missing_field("tus_endpoint")},
      {"upload as an array of two", member("upload", R"(["/u", 1])"),
       DecodeError::invalid_length(2, "struct UploadLimits with 5 elements")},
      {"negative chunk size", member("upload", R"({"tus_endpoint": "/u", "max_chunk_size": -1})"),
       DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64")},
      {"fractional chunk size",
       member("upload", R"({"tus_endpoint": "/u", "max_chunk_size": 1.5})"),
       DecodeError::invalid_type(FoundValue::floating(1.5), "u64")},
      {"long-poll wait beyond 32 bits", member("longpoll_max_wait_s", "4294967296"),
       DecodeError::invalid_value(FoundValue::integer(4294967296), "u32")},
      {"negative long-poll wait", member("longpoll_max_wait_s", "-1"),
       DecodeError::invalid_value(FoundValue::negative_integer(-1), "u32")},
      {"fractional long-poll wait", member("longpoll_max_wait_s", "30.5"),
       DecodeError::invalid_type(FoundValue::floating(30.5), "u32")},
      {"long-poll wait written 30.0", member("longpoll_max_wait_s", "30.0"),
       DecodeError::invalid_type(FoundValue::floating(30.0), "u32")},
      {"long-poll wait as a text", member("longpoll_max_wait_s", R"("30")"),
       DecodeError::invalid_type(FoundValue::string("30"), "u32")},
      {"long-poll wait null", member("longpoll_max_wait_s", "null"),
       DecodeError::invalid_type(FoundValue::null(), "u32")},
      {"negative transfer cap", member("max_parallel_transfers", "-4"),
       DecodeError::invalid_value(FoundValue::negative_integer(-4), "u32")},
      {"legal pages as a text", member("legal_pages", R"("true")"),
       DecodeError::invalid_type(FoundValue::string("true"), "a boolean")},
      {"device wipe as a number", member("device_wipe", "1"),
       DecodeError::invalid_type(FoundValue::integer(1), "a boolean")},
      {"trash as a text", member("trash", R"("/trash")"),
       DecodeError::invalid_type(FoundValue::string("/trash"), "struct TrashLimits")},
      {"trash page_max null", member("trash", R"({"page_max": null})"),
       DecodeError::invalid_type(FoundValue::null(), "u32")},
      {"trash list endpoint null", member("trash", R"({"list_endpoint": null})"),
       DecodeError::invalid_type(FoundValue::null(), "a string")},
      {"trash permanent delete null", member("trash", R"({"permanent_delete": null})"),
       DecodeError::invalid_type(FoundValue::null(), "a boolean")},
      {"trash page_max too large", member("trash", R"({"page_max": 4294967296})"),
       DecodeError::invalid_value(FoundValue::integer(4294967296), "u32")},
      {"trash page_max fractional", member("trash", R"({"page_max": 2.5})"),
       DecodeError::invalid_type(FoundValue::floating(2.5), "u32")},
      {"limits as a number", member("limits", "3"),
       DecodeError::invalid_type(FoundValue::integer(3), "struct ServerLimits")},
      {"delete as true", member("delete", "true"),
       DecodeError::invalid_type(FoundValue::boolean(true), "struct DeleteInfo")},
      {"delete recursive default null", member("delete", R"({"recursive_default": null})"),
       DecodeError::invalid_type(FoundValue::null(), "a boolean")},
      {"legal links {}", member("legal_urls", "{}"), DecodeError::missing_field("terms")},
      {"legal links without privacy and cookies",
       member("legal_urls", R"({"terms": "t", "acceptable_use": "a"})"),
       DecodeError::missing_field("privacy")},
      {"legal links as an array of three", member("legal_urls", R"(["t", "p", "c"])"),
       DecodeError::invalid_length(3, "struct LegalUrls with 5 elements")},
      {"legal links []", member("legal_urls", "[]"),
       DecodeError::invalid_length(0, "struct LegalUrls with 5 elements")},
      {"legal links as a text", member("legal_urls", R"("https://l.example/")"),
       DecodeError::invalid_type(FoundValue::string("https://l.example/"), "struct LegalUrls")},
      {"shared as a text", member("shared", R"("/s")"),
       DecodeError::invalid_type(FoundValue::string("/s"), "struct SharedInfo")},
      {"shared read-only as a text", member("shared", R"({"read_only": "yes"})"),
       DecodeError::invalid_type(FoundValue::string("yes"), "a boolean")},
      {"shared endpoint null", member("shared", R"({"list_endpoint": null})"),
       DecodeError::invalid_type(FoundValue::null(), "a string")},
      {"auth methods null", member("auth_methods", "null"),
       DecodeError::invalid_type(FoundValue::null(), "a sequence")},
      {"a null sign-in method", auth("null"),
       DecodeError::invalid_type(FoundValue::null(), "struct AuthMethodInfo")},
      {"a sign-in method of an unknown kind", auth(R"({"id": "s", "kind": "sso", "label": "S"})"),
       unknown_kind("sso")},
      {"a sign-in kind in capitals", auth(R"({"id": "s", "kind": "PASSWORD", "label": "S"})"),
       unknown_kind("PASSWORD")},
      {"an unknown kind in the object form",
       auth(R"({"id": "s", "kind": {"saml": null}, "label": "S"})"), unknown_kind("saml")},
      {"a sign-in method without a label", auth(R"({"id": "s", "kind": "password"})"),
       DecodeError::missing_field("label")},
      {"a sign-in method without anything", auth("{}"), DecodeError::missing_field("id")},
      {"a sign-in method as an array of three", auth(R"(["s", "password", "S"])"),
       DecodeError::invalid_length(3, "struct AuthMethodInfo with 5 elements")},
      {"external browser null",
       auth(R"({"id": "s", "kind": "password", "label": "S", "requires_external_browser": null})"),
       DecodeError::invalid_type(FoundValue::null(), "a boolean")},
      {"one bad method among good ones",
       member("auth_methods", R"([{"id": "a", "kind": "password", "label": "A"},
                                  {"id": "b", "kind": "web_flow", "label": 2}])"),
       DecodeError::invalid_type(FoundValue::integer(2), "a string")},
      {"description as a text", R"("server")",
       DecodeError::invalid_type(FoundValue::string("server"), "struct ServerInfo")},
      {"description null", "null",
       DecodeError::invalid_type(FoundValue::null(), "struct ServerInfo")},
      {"description as a number", "7",
       DecodeError::invalid_type(FoundValue::integer(7), "struct ServerInfo")},
      {"description as an array of eight",
       R"(["1", "3.4.0", "2.0.0", [], [], null, )" + upload_json + ", 25]",
       DecodeError::invalid_length(8, "struct ServerInfo with 21 elements")},
      {"description as an array of six", R"(["1", "3.4.0", "2.0.0", [], [], null])",
       DecodeError::invalid_length(6, "struct ServerInfo with 21 elements")},
      {"description []", "[]",
       DecodeError::invalid_length(0, "struct ServerInfo with 21 elements")},
      {"array form with a null upload", R"(["1", "3.4.0", "2.0.0", [], [], null, null, 25, null])",
       DecodeError::invalid_type(FoundValue::null(), "struct UploadLimits")},
  };
  for (const Case& c : cases) {
    // `from_text` has also compared the streams with the in-memory reader by the time the helper
    // looks at the error.
    expect_failure_at_any_position(from_text(c.body), c.expected, "text, " + c.label);
    // Compared whole and without adjusting the position: a parsed value has none, so an error that
    // carried one would fail here.
    EXPECT_EQ(from_value(c.body), Result(std::unexpected(c.expected)))
        << "value, " << c.label << ": " << describe(from_value(c.body));
  }
}

// ---------------------------------------------------------------------------------------------
// Where the paths part: a parsed value has no member order, no repeated keys, no positions,
// and reads enums and array lengths by its own rules.

TEST(ServerInfoDecode, PathsDifferOnlyWhereAParsedValueMustDiffer) {
  struct Case {
    std::string label;
    std::string body;
    // An error and not a Result, because the text path refuses every body in this table.
    DecodeError text;
    // Either a record or an error. With a parsed object the members are visited in key order, so
    // for a tus_endpoint of 5 followed by a max_chunk_size of -1 the value path names the chunk
    // size, whose key sorts first, while the text path names the endpoint it met first.
    Result value;
  };
  // The order cases use `first`, which moves a member to the front. In a chain the last call wins:
  // `first("features", ...)` followed by `first("upload", ...)` leaves upload in front of
  // features.
  const Members minimal = minimal_members();
  const auto member = [&](std::string_view key, std::string_view json) {
    return minimal.with(key, json).json();
  };
  // The rest of the method is valid, so the kind is the only fault and both errors must be about
  // it.
  const auto auth_kind = [&](std::string_view kind) {
    return member("auth_methods",
                  R"([{"id": "s", "kind": )" + std::string(kind) + R"(, "label": "S"}])");
  };
  // Turns an error into a Result, so that failures and records can stand in the same column of the
  // table.
  const auto failure = [](DecodeError error) { return Result(std::unexpected(std::move(error))); };
  // Works like the helper in the test of valid bodies but returns a Result, to match the column
  // for the value path.
  const auto record = [](auto change) {
    ServerInfo info = minimal_record();
    change(info);
    return Result(info);
  };
  // The nine leading members without brackets. The over-long case adds the twelve members that may
  // be left off and one element more: 9 + 12 + 1 = 22, one beyond the declared 21.
  const std::string nine = R"("1", "3.4.0", "2.0.0", [], [], null,
      {"tus_endpoint": "/api/sync/v1/uploads", "max_chunk_size": 8388608}, 25, null)";
  const DecodeError not_string_or_map_null =
      DecodeError::invalid_type(FoundValue::null(), "string or map");
  // The text reader wants a string or an object with one name as the kind and reports a syntax
  // error for anything else, while the value path describes what it found. The zeros for line and
  // column are never compared: the loop below looks only at the kind of these errors.
  const DecodeError expected_value = DecodeError::syntax(DecodeErrorKind::ExpectedValue, 0, 0);
  // A text reader fills the declared members and then finds another element where the array should
  // close. The value path knows the length beforehand and reports it: [1, 2] for the limits, which
  // have one member, gives a length of 2.
  const DecodeError trailing = DecodeError::syntax(DecodeErrorKind::TrailingCharacters, 0, 0);

  // The text path refuses a repeated key even when both values are equal, as with the two empty
  // feature lists. The parser keeps the last value, so the value path never learns of the
  // repetition and decodes a normal record.
  const std::vector<Case> cases = {
      // Repeated keys: the text refuses them, the parsed value kept the last.
      {"api version twice", minimal.repeated("api_version", R"("2")").json(),
       DecodeError::duplicate_field("api_version"),
       record([](ServerInfo& i) { i.api_version = "2"; })},
      {"tenant name twice, first null",
       minimal.with("tenant_name", "null").repeated("tenant_name", R"("Studio")").json(),
       DecodeError::duplicate_field("tenant_name"),
       record([](ServerInfo& i) { i.tenant_name = "Studio"; })},
      {"features twice, equal", minimal.repeated("features", "[]").json(),
       DecodeError::duplicate_field("features"), Result(minimal_record())},
      {"recursive default twice",
       member("delete", R"({"recursive_default": true, "recursive_default": false})"),
       DecodeError::duplicate_field("recursive_default"), record([](ServerInfo& i) {
         // The last value, false, wins over the true before it. This equals the default too, but
         // the delete record itself is present.
         i.delete_ = DeleteInfo{false, std::nullopt};
       })},
      {"sign-in kind twice",
       member("auth_methods",
              R"([{"id": "s", "kind": "password", "kind": "web_flow", "label": "S"}])"),
       DecodeError::duplicate_field("kind"), record([](ServerInfo& i) {
         // The second kind, "web_flow", replaces "password" in the parsed object. The browser flag
         // is not sent and stays at true.
         i.auth_methods = {{"s", AuthMethodKind::WebFlow, "S", std::nullopt, true}};
       })},
      // Member order: the text reports the first fault it meets, the value the first key.
      {"upload null met before features null",
       minimal.first("features", "null").first("upload", "null").json(),
       DecodeError::invalid_type(FoundValue::null(), "struct UploadLimits"),
       failure(DecodeError::invalid_type(FoundValue::null(), "a sequence"))},
      {"permanent delete null met before page_max null",
       member("trash", R"({"permanent_delete": null, "page_max": null})"),
       DecodeError::invalid_type(FoundValue::null(), "a boolean"),
       failure(DecodeError::invalid_type(FoundValue::null(), "u32"))},
      {"tus endpoint 5 met before chunk size -1",
       member("upload", R"({"tus_endpoint": 5, "max_chunk_size": -1})"),
       DecodeError::invalid_type(FoundValue::integer(5), "a string"),
       failure(DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64"))},
      {"security pause met before api version",
       minimal.first("api_version", "7").first("security_pause", "0").json(),
       DecodeError::invalid_type(FoundValue::integer(0), "a boolean"),
       failure(DecodeError::invalid_type(FoundValue::integer(7), "a string"))},
      // Over-long arrays: trailing characters in text, a length on the value.
      {"description as an array of 22",
       "[" + nine + ", 0, null, null, null, null, null, null, null, null, null, null, null, 1]",
       trailing, failure(DecodeError::invalid_length(22, "fewer elements in array"))},
      {"trash as an array of eight", member("trash", R"(["/l", "/r", 1, 2, true, null, null, 3])"),
       trailing, failure(DecodeError::invalid_length(8, "fewer elements in array"))},
      {"limits as an array of two", member("limits", "[1, 2]"), trailing,
       failure(DecodeError::invalid_length(2, "fewer elements in array"))},
      {"shared as an array of three", member("shared", R"(["/s", true, false])"), trailing,
       failure(DecodeError::invalid_length(3, "fewer elements in array"))},
      {"upload as an array of six", member("upload", R"(["/u", 1, null, null, null, 0])"), trailing,
       failure(DecodeError::invalid_length(6, "fewer elements in array"))},
      {"a sign-in method as an array of six",
       member("auth_methods", R"([["s", "password", "S", null, true, 1]])"), trailing,
       failure(DecodeError::invalid_length(6, "fewer elements in array"))},
      // A sign-in kind of the wrong JSON kind.
      {"kind null", auth_kind("null"), expected_value, failure(not_string_or_map_null)},
      {"kind a number", auth_kind("1"), expected_value,
       failure(DecodeError::invalid_type(FoundValue::integer(1), "string or map"))},
      {"kind a boolean", auth_kind("true"), expected_value,
       failure(DecodeError::invalid_type(FoundValue::boolean(true), "string or map"))},
      {"kind an array", auth_kind(R"(["password"])"), expected_value,
       failure(DecodeError::invalid_type(FoundValue::array(), "string or map"))},
      {"kind an empty object", auth_kind("{}"), expected_value,
       failure(DecodeError::invalid_value(FoundValue::object(), "map with a single key"))},
      {"kind an object of two names", auth_kind(R"({"password": null, "web_flow": null})"),
       expected_value,
       failure(DecodeError::invalid_value(FoundValue::object(), "map with a single key"))},
  };
  for (const Case& c : cases) {
    const Result text = from_text(c.body);
    // Fatal because the lines below read the error. Unlike the check in the helper, it ends the
    // whole test, so later cases are not run.
    ASSERT_FALSE(text) << c.label;
    // The two syntax errors were written with zero positions, while the reader reports real ones
    // that differ from case to case. Only their kind is compared; the other errors go through the
    // helper, which compares everything but the position.
    if (c.text.kind() == DecodeErrorKind::ExpectedValue ||
        c.text.kind() == DecodeErrorKind::TrailingCharacters) {
      EXPECT_EQ(text.error().kind(), c.text.kind())
          << "text, " << c.label << ": " << text.error().message();
    } else {
      expect_failure_at_any_position(text, c.text, "text, " + c.label);
    }
    // One comparison covers both outcomes: the record that the last repeated key leaves, or the
    // error under the rules of the value path.
    EXPECT_EQ(from_value(c.body), c.value)
        << "value, " << c.label << ": " << describe(from_value(c.body));
  }
}

TEST(ServerInfoDecode, TextFailuresSayWhereValueFailuresCannot) {
  // The fault on line 13 of a real-shaped body: the chunk size given as a text.
  std::string body(kFullBody);
  // Must match the text of `kFullBody` to the letter, spaces included. If it is not found,
  // `replace` gets a position past the end and throws std::out_of_range, so a changed body cannot
  // slip through unedited.
  const std::string sent = R"("max_chunk_size": 8388608)";
  // Adds only two quotation marks and no line break, so the fault stays on the line where the
  // upload object begins.
  body.replace(body.find(sent), sent.size(), R"("max_chunk_size": "8388608")");

  const Result text = from_text(body);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().line(), 13u) << text.error().message();
  // Only that a column was set is checked, so the test does not depend on which character of the
  // faulty value the reader points at.
  EXPECT_GT(text.error().column(), 0u);

  const Result value = from_value(body);
  ASSERT_FALSE(value);
  // The same fault is described by its content, the text "8388608" where a 64-bit number was
  // expected. The equality also requires that no position is attached.
  EXPECT_EQ(value.error(), DecodeError::invalid_type(FoundValue::string("8388608"), "u64"));
  // The parser has already consumed the text, so there is no place left to name, and line and
  // column both stay 0.
  EXPECT_EQ(value.error().line(), 0u);
  EXPECT_EQ(value.error().column(), 0u);
}

TEST(ServerInfoDecode, AValueOfTheWrongKindIsRefusedWhole) {
  // Every entry is a complete JSON value of a kind that cannot hold a record. The last one is a
  // string whose content looks like an empty object; it must be refused as a string and not parsed
  // a second time. Arrays are not in the list because a description may come as one.
  for (const std::string body : {"null", "true", "-3", "2.5", R"("{}")"}) {
    auto parsed = json_value::parse_body(body);
    // Parsing has to succeed, so that the refusal below comes from reading the record. The check
    // is fatal because the next line dereferences the parsed value.
    ASSERT_TRUE(parsed) << body;
    const Result result = ServerInfo::from_value(std::move(*parsed));
    ASSERT_FALSE(result) << body;
    // The kind and the expected type are the same for all entries, while the value found differs,
    // so only these two are compared. Naming the outer record shows that the refusal came before
    // any member was looked for.
    EXPECT_EQ(result.error().kind(), DecodeErrorKind::InvalidType) << body;
    EXPECT_EQ(result.error().expected(), "struct ServerInfo") << body;
  }
}

}  // namespace server_info_decode_test
}  // namespace
}  // namespace protocol
