// The loopback archive server driven by the curl command-line tool, as a client that owes
// nothing to ours: the server's threads answer while the test reads the models and the captures.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/encoding/base64.h"
#include "platform/encoding/sha256.h"
#include "testing/servers/archive_server.h"
#include "testing/manual_clock.h"

namespace test_support {
namespace {
namespace servers_archive_server_tsan_test {

using nlohmann::json;
using protocol::NodeId;

// What one curl run left behind. When a run makes several transfers, the status is that of the
// first, while the header block is the last one written.
struct CurlAnswer {
  // Stays 0 when curl could not be run, and is also 0 when curl prints 000 because no response
  // came.
  int status = 0;
  std::string headers;  // the last header block, as received
  std::string body;

  // Gives the value of the first header line whose name matches, ignoring case as HTTP does, or
  // nothing when the block has no such line.
  std::optional<std::string> header(std::string_view name) const {
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
      // getline splits at the line feed only, so the carriage return is still at the end and would
      // become part of the value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      // Passes over the status line and the blank line, which have no colon here. The length test
      // must come before the comparison, which reads name.size() characters of the line unchecked.
      if (colon == std::string::npos || colon != name.size()) continue;
      if (!std::equal(name.begin(), name.end(), line.begin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        continue;
      }
      // Skips the colon and the one space expected after it: in `ETag: "r1"` the colon is at 4 and
      // the value starts at 6, with its quotes kept.
      return line.substr(colon + 2);
    }
    return std::nullopt;
  }
  // Parses with exceptions off: a body that is not JSON, an empty one included, gives a discarded
  // value instead of a parse error thrown from here.
  json body_json() const { return json::parse(body, nullptr, false); }
};

// Makes one shell word of any argument. Inside single quotes only the quote itself is special, so
// it closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One curl run with the test CA; `args` after the common ones.
CurlAnswer curl(const std::vector<std::string>& args) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a string literal. A new directory for each run keeps its headers and body apart from those
  // of other runs.
  char dir_template[] = "/tmp/velucarta-curl-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(dir_template);
  // The header block and the body go to files, which leaves standard output to the status code
  // that -w prints. The time limit turns a server that never answers into a failed expectation
  // instead of a hung test.
  std::string command = "curl -sS --max-time 20 --cacert " +
                        quoted(shared_test_ca().ca_file().string()) + " -D " +
                        quoted((dir / "headers").string()) + " -o " +
                        quoted((dir / "body").string()) + " -w '%{http_code}'";
  for (const auto& arg : args) {
    command += ' ';
    command += quoted(arg);
  }
  CurlAnswer answer;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    // Read to the end, so a run of many transfers never blocks on a full pipe; the status of
    // the first transfer leads.
    std::string printed;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
      printed.append(chunk, n);
    ::pclose(out);
    // Codes are printed with nothing between them, so two transfers give 200200. Cutting to three
    // characters keeps the first code and stops atoi from running over the rest.
    answer.status = std::atoi(printed.substr(0, 3).c_str());
  }
  // A file that curl did not create reads as an empty string, so a failed run gives empty headers
  // and body.
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string headers = read(dir / "headers");
  // Interim blocks such as 100 Continue come before the final one in the same file, so the text
  // from the last "HTTP/" on is kept. With no block at all rfind gives npos, and min turns that
  // into an empty result where substr would throw.
  answer.headers = headers.substr(std::min(headers.rfind("HTTP/"), headers.size()));
  answer.body = read(dir / "body");
  std::filesystem::remove_all(dir);
  return answer;
}

// Sets up the models, a running server and a signed-in device for each test. Member order matters:
// the models are built on the clock and the server on the models, so destruction, which runs in
// reverse, ends the server before what its threads read.
class ArchiveServerTest : public testing::Test {
 protected:
  // Replaces the running server, for tests that need other options. The models and tokens are
  // kept, so files put earlier are still listed, while the request counts start again with the new
  // server. The old server is destroyed before the new one is built.
  void start(ArchiveServerOptions options = {}) {
    server_.reset();
    server_ = std::make_unique<ArchiveServer>(model_, sign_in_, shared_test_ca(), options);
  }
  void SetUp() override {
    start();
    sign_in_.add_account("utente@example.test", "giusta");
    // Later tests revoke or wipe this device by the same name, "d1", to affect the token sent
    // here.
    tokens_ = sign_in_.issue_tokens("utente@example.test", "d1");
  }

  // Paths are given without a leading slash, since one is added here. The address is asked of the
  // current server each time, so it stays right after start() has replaced it.
  std::string url(const std::string& path) const { return server_->api_url() + "/" + path; }
  // Built from tokens_ at each call, so a test changes who the next requests come from by
  // assigning to tokens_.
  std::string bearer() const { return "Authorization: Bearer " + tokens_.access_token; }
  // A GET with the bearer token and any further arguments.
  CurlAnswer get(const std::string& path, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-H", bearer()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(url(path));
    return curl(args);
  }
  CurlAnswer send(const std::string& method, const std::string& path, const std::string& body,
                  std::vector<std::string> more = {}) {
    // --data-binary sends the text as it is, newlines included, but curl takes a body that starts
    // with "@" as the name of a file to send. -X is needed because data alone would make the
    // request a POST.
    std::vector<std::string> args{"-X", method, "-H", bearer(), "--data-binary", body};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(url(path));
    return curl(args);
  }
  // Puts a text file in the top folder, "0", of the personal space and returns its id. The result
  // is dereferenced at once, so the put has to succeed.
  std::string put_text(const std::string& name, const std::string& text) {
    return model_.put_file(http::Space::personal(), NodeId("0"), name, Content::text(text))
        ->id.text();
  }

  ManualClock clock_;
  ArchiveModel model_{clock_};
  SignInModel sign_in_{clock_};
  std::unique_ptr<ArchiveServer> server_;
  protocol::TokenPair tokens_;
};

TEST_F(ArchiveServerTest, ContentWholeAsARangeAndRefusedForAStaleRevision) {
  // Ten bytes whose values equal their offsets, so each range below can be read off directly. A
  // newly put file is at revision r1.
  const std::string id = put_text("a.txt", "0123456789");
  const std::string path = "nodes/" + id + "/content";

  const CurlAnswer whole = get(path, {"-H", "If-Match: \"r1\""});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.header("ETag"), "\"r1\"");
  EXPECT_EQ(whole.header("X-Content-SHA256"), platform::sha256_hex(std::string("0123456789")));

  // Both ends of a range are included: 2-5 is four bytes, and the 10 after the slash is the full
  // length.
  const CurlAnswer part = get(path, {"-H", "If-Match: \"r1\"", "-H", "Range: bytes=2-5"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.header("Content-Range"), "bytes 2-5/10");

  // With no end given, the range runs to the last byte, which is 9, so three bytes come back.
  const CurlAnswer tail = get(path, {"-H", "Range: bytes=7-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "789");
  EXPECT_EQ(tail.header("Content-Range"), "bytes 7-9/10");

  // The error body comes whole, never cut to the range.
  const CurlAnswer stale = get(path, {"-H", "If-Match: \"r0\"", "-H", "Range: bytes=0-3"});
  EXPECT_EQ(stale.status, 412);
  EXPECT_FALSE(stale.header("Content-Range"));
  const json error = stale.body_json();
  EXPECT_EQ(error["error"]["code"], "conflict");
  // The refusal describes the entry as it now stands, so the client learns the current revision.
  // Like other top-level entries, it carries no parent_id.
  EXPECT_EQ(error["error"]["current"]["revision"], "r1");
  EXPECT_FALSE(error["error"]["current"].contains("parent_id"));

  // The last byte is at offset 9, so a range from 10 has nothing to give. The answer then names
  // only the length, with a star in place of the range.
  const CurlAnswer beyond = get(path, {"-H", "Range: bytes=10-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */10");
}

TEST_F(ArchiveServerTest, ScriptedAnswersBendOneRequestOrEvery) {
  const std::string id = put_text("a.txt", "0123456789");
  const std::string path = "nodes/" + id + "/content";
  ScriptedAnswer bent;
  bent.ignore_range = true;
  bent.ignore_if_match = true;
  // Answers are scripted by route, with {id} in place of the actual id, and by the number of the
  // request on that route, counted from 1.
  server_->script("GET nodes/{id}/content", 1, bent);
  ScriptedAnswer unavailable;
  unavailable.status = 503;
  unavailable.headers = {{"Retry-After", "7"}};
  server_->script("GET nodes/{id}/content", 2, unavailable);
  // Unbent, this request would be refused for its stale r0, and with a current revision it would
  // get 206. A full 200 shows that both headers were ignored.
  const CurlAnswer ignored = get(path, {"-H", "If-Match: \"r0\"", "-H", "Range: bytes=2-5"});
  EXPECT_EQ(ignored.status, 200);
  EXPECT_EQ(ignored.body, "0123456789");
  const CurlAnswer replaced = get(path);
  EXPECT_EQ(replaced.status, 503);
  EXPECT_EQ(replaced.header("Retry-After"), "7");
  // The third request has no script and gets the normal answer again. The count includes the two
  // scripted ones.
  EXPECT_EQ(get(path).status, 200);
  EXPECT_EQ(server_->count("GET nodes/{id}/content"), 3u);

  ScriptedAnswer header_form;
  header_form.error_form = ErrorForm::HeaderOnly;
  // The number 0 picks no single request, unlike 1 and 2 above. The scripted answer changes only
  // the form of an error, so the device is revoked next to cause one.
  server_->script("GET account", 0, header_form);
  sign_in_.revoke_device("d1");
  const CurlAnswer header_only = get("account");
  EXPECT_EQ(header_only.status, 403);
  EXPECT_EQ(header_only.header("X-Error-Code"), "device_revoked");
  EXPECT_EQ(header_only.body, "");

  // Captures are in order of arrival: the first is the request with the ignored range, the last
  // the one for the account.
  const auto captured = server_->requests();
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(captured.front().method, "GET");
  EXPECT_EQ(captured.front().header("Range"), "bytes=2-5");
  EXPECT_EQ(captured.back().route, "GET account");
}

TEST_F(ArchiveServerTest, FirstTreePageListsTopLevelEntriesWithoutAParent) {
  auto docs = model_.put_folder(http::Space::personal(), NodeId("0"), "Docs");
  ASSERT_TRUE(docs.has_value());
  put_text("a.txt", "x");
  (void)model_.put_file(http::Space::personal(), docs->id, "b.txt", Content::text("y"));

  const CurlAnswer answer = get("tree");
  ASSERT_EQ(answer.status, 200);
  const json page = answer.body_json();
  // The four are the root folder, Docs, a.txt and b.txt.
  ASSERT_EQ(page["entries"].size(), 4u);
  EXPECT_EQ(page["entries"][0]["id"], "0");
  EXPECT_TRUE(page["entries"][0]["parent_id"].is_null());
  // There are three forms of parent_id: null on the root itself, no such key on entries directly
  // under the root, and the parent's id on anything deeper, such as b.txt inside Docs.
  for (const auto& entry : page["entries"]) {
    if (entry["name"] == "Docs" || entry["name"] == "a.txt") {
      EXPECT_FALSE(entry.contains("parent_id")) << entry.dump();
    }
    if (entry["name"] == "b.txt") {
      EXPECT_EQ(entry["parent_id"], docs->id.text());
    }
  }

  ArchiveServerOptions sparse_options;
  sparse_options.sparse_entries = true;
  sparse_options.list_root = false;
  // The new server reads the same model, so the list is the earlier one less the root: three
  // entries, here without their optional fields.
  start(sparse_options);
  const json sparse = get("tree").body_json();
  ASSERT_EQ(sparse["entries"].size(), 3u);
  for (const auto& entry : sparse["entries"]) {
    EXPECT_NE(entry["id"], "0");
    EXPECT_FALSE(entry.contains("status"));
    EXPECT_FALSE(entry.contains("downloadable"));
  }
}

TEST_F(ArchiveServerTest, ResumableUploadWithOffsetsChecked) {
  const std::string content = "hello world";
  const std::string digest = platform::sha256_hex(content);
  // The session is opened with the size and digest of the whole content before any byte is sent. A
  // null parent_id means the top level.
  const CurlAnswer opened = send(
      "POST", "uploads",
      json{{"name", "h.txt"}, {"parent_id", nullptr}, {"sha256", digest}, {"size", content.size()}}
          .dump(),
      {"-H", "Content-Type: application/json", "-H", "Idempotency-Key: k1"});
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string upload = opened.body_json()["upload_id"];
  const std::string session = "uploads/" + upload;
  const std::vector<std::string> tus{"-H", "Tus-Resumable: 1.0.0"};

  EXPECT_EQ(curl({"-I", "-H", bearer(), url(session)}).status, 412);  // no Tus-Resumable
  const CurlAnswer head = curl({"-I", "-H", bearer(), "-H", "Tus-Resumable: 1.0.0", url(session)});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Upload-Offset"), "0");

  const std::vector<std::string> chunk{"-H", "Tus-Resumable: 1.0.0", "-H",
                                       "Content-Type: application/offset+octet-stream"};
  // Takes both lists by value, so the shared header lists stay as they are and can be used for
  // several requests.
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Five bytes sent at offset 0 move the offset to 5, which is where the next chunk has to start.
  const CurlAnswer first = send("PATCH", session, "hello", with(chunk, {"-H", "Upload-Offset: 0"}));
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.header("Upload-Offset"), "5");
  // The session is at 5, so a chunk claiming offset 3 is refused. The error tells the client where
  // to resume, and the same bytes sent with offset 5 are then taken.
  const CurlAnswer wrong =
      send("PATCH", session, " world", with(chunk, {"-H", "Upload-Offset: 3"}));
  EXPECT_EQ(wrong.status, 409);
  EXPECT_EQ(wrong.body_json()["error"]["code"], "offset_mismatch");
  EXPECT_EQ(wrong.body_json()["error"]["current_offset"], 5);
  EXPECT_EQ(send("PATCH", session, " world", with(chunk, {"-H", "Upload-Offset: 5"})).status, 204);

  const json commit{{"target", {{"mode", "new_file"}, {"name", "h.txt"}, {"parent_id", nullptr}}},
                    {"upload_id", upload}};
  const std::vector<std::string> keyed{"-H", "Content-Type: application/json"};
  // This refusal leaves the session open: the same commit, sent again with a key, succeeds.
  EXPECT_EQ(send("POST", session + "/commit", commit.dump(), keyed).status, 400);  // no key
  const CurlAnswer committed =
      send("POST", session + "/commit", commit.dump(), with(keyed, {"-H", "Idempotency-Key: c1"}));
  ASSERT_EQ(committed.status, 200) << committed.body;
  // The digest and the size of 11 also show that the refused chunk added nothing to the file.
  EXPECT_EQ(committed.body_json()["sha256"], digest);
  EXPECT_FALSE(committed.body_json().contains("parent_id"));
  EXPECT_EQ(model_.entry_at(http::Space::personal(), "/h.txt")->size, content.size());
}

TEST_F(ArchiveServerTest, DirectUploadMoveAndTrashCheckTheirHeaders) {
  const std::string content = "diretto";
  const json metadata{
      {"name", "d.txt"},
      {"sha256", platform::sha256_hex(content)},
      {"size", content.size()},
      {"target", {{"mode", "new_file"}, {"name", "d.txt"}, {"parent_id", nullptr}}}};
  // The body is the file itself, so its description travels in a header, as JSON in unpadded
  // base64url.
  const std::string header = platform::base64url_encode_unpadded(metadata.dump());
  const CurlAnswer direct = send("POST", "uploads/direct", content,
                                 {"-H", "Content-Type: application/octet-stream", "-H",
                                  "Idempotency-Key: d1", "-H", "X-Upload-Metadata: " + header});
  ASSERT_EQ(direct.status, 201) << direct.body;
  const std::string id = direct.body_json()["id"];
  // The same metadata in ordinary base64, and indented, is refused. The new key d2 keeps this from
  // passing as a repeat of the upload above.
  EXPECT_EQ(send("POST", "uploads/direct", content,
                 {"-H", "Content-Type: application/octet-stream", "-H", "Idempotency-Key: d2", "-H",
                  "X-Upload-Metadata: " + platform::base64_encode(metadata.dump(2))})
                .status,
            400);

  const std::string body = json{{"new_name", "e.txt"}, {"new_parent_id", nullptr}}.dump();
  // The three requests with key m1 differ only in If-Match: missing gives 400, stale gives 412,
  // current gives 200. The refusals therefore do not use up the key.
  EXPECT_EQ(send("PATCH", "nodes/" + id, body, {"-H", "Idempotency-Key: m1"}).status, 400);
  const CurlAnswer stale =
      send("PATCH", "nodes/" + id, body, {"-H", "Idempotency-Key: m1", "-H", "If-Match: \"r9\""});
  EXPECT_EQ(stale.status, 412);
  const CurlAnswer moved =
      send("PATCH", "nodes/" + id, body, {"-H", "Idempotency-Key: m1", "-H", "If-Match: \"r1\""});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body_json()["name"], "e.txt");

  // Still r1 after the rename, so moving an entry does not change its revision. curl is called
  // directly because send() would attach a body.
  const CurlAnswer trashed =
      curl({"-X", "DELETE", "-H", bearer(), "-H", "Idempotency-Key: t1", "-H", "If-Match: \"r1\"",
            "-H", "X-Operation-Id: op-7", url("nodes/" + id + "?recursive=false")});
  EXPECT_EQ(trashed.status, 204);
  ASSERT_EQ(model_.trash(http::Space::personal()).size(), 1u);
  // The id from the request header is kept with the trashed entry.
  EXPECT_EQ(model_.trash(http::Space::personal())[0].operation_id, "op-7");
}

TEST_F(ArchiveServerTest, ExpiredTokenAndRotatingRefresh) {
  // A request without a token gets a different code from one with an expired token, so a client
  // can tell when a refresh is worth trying.
  EXPECT_EQ(curl({url("account")}).body_json()["error"]["code"], "unauthenticated");
  EXPECT_EQ(get("account").status, 200);
  // The clock counts milliseconds, so this is one hour, passed without waiting. The access token
  // no longer holds once exactly that time has gone by.
  clock_.advance(3600 * 1000);
  const CurlAnswer expired = get("account");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body_json()["error"]["code"], "token_expired");

  // Indented on purpose of coverage: the body has line breaks and the content type a charset, and
  // both must be accepted. The text is fixed here, so it still holds the old refresh token when it
  // is sent a second time below.
  const std::string refresh = json{{"refresh_token", tokens_.refresh_token}}.dump(2);
  const CurlAnswer renewed = curl({"-H", "Content-Type: application/json; charset=utf-8",
                                   "--data-binary", refresh, url("auth/refresh")});
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  const json pair = renewed.body_json();
  EXPECT_NE(pair["refresh_token"], tokens_.refresh_token);
  EXPECT_NE(pair["access_token"], tokens_.access_token);
  EXPECT_EQ(pair["device_id"], "d1");
  // Only the access token is taken over. bearer() picks it up for the next request.
  tokens_.access_token = pair["access_token"];
  EXPECT_EQ(get("account").status, 200);
  // The replaced refresh token is spent.
  const CurlAnswer again = curl({"--data-binary", refresh, url("auth/refresh")});
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body_json()["error"]["code"], "invalid_refresh_token");
}

TEST_F(ArchiveServerTest, PasswordSecondStepAndBrowserExchange) {
  const json device{{"device_id", "d9"},
                    {"name", "pc"},
                    {"os", "linux"},
                    {"os_version", "Debian 12"},
                    {"client_version", "1.0.0"}};
  const CurlAnswer wrong = curl(
      {"--data-binary",
       json{{"email", "utente@example.test"}, {"password", "sbagliata"}, {"device", device}}.dump(),
       url("auth/login")});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body_json()["error"]["code"], "invalid_credentials");
  const CurlAnswer right = curl(
      {"--data-binary",
       json{{"email", "utente@example.test"}, {"password", "giusta"}, {"device", device}}.dump(),
       url("auth/login")});
  ASSERT_EQ(right.status, 200);
  EXPECT_EQ(right.body_json()["result"], "tokens");
  EXPECT_EQ(right.body_json()["device_id"], "d9");

  // An account with a second step gets a challenge in place of tokens, even though the password is
  // right.
  sign_in_.add_account("due@example.test", "pw", SecondStep{});
  const json challenge =
      curl({"--data-binary",
            json{{"email", "due@example.test"}, {"password", "pw"}, {"device", device}}.dump(),
            url("auth/login")})
          .body_json();
  ASSERT_EQ(challenge["result"], "two_factor_required");
  // Answers the one challenge issued above. The wrong code is tried first, and as the right one
  // still works after it, a failed attempt does not end the challenge.
  auto second = [&](const std::string& code) {
    return curl(
        {"--data-binary",
         json{{"challenge_id", challenge["challenge_id"]}, {"method", "totp"}, {"code", code}}
             .dump(),
         url("auth/2fa")});
  };
  EXPECT_EQ(second("000000").body_json()["error"]["code"], "invalid_two_factor_code");
  EXPECT_EQ(second("123456").status, 200);

  const std::string verifier = "verificatore-di-prova-abbastanza-lungo";
  // The code is tied to the hash of the verifier, so only a client that can show the verifier
  // itself gets tokens for it.
  const std::string code =
      sign_in_.issue_exchange_code("utente@example.test", s256_code_challenge(verifier));
  auto exchange = [&](const std::string& with) {
    return curl(
        {"--data-binary",
         json{{"code", code}, {"code_verifier", with}, {"device_name", "pc"}, {"device", nullptr}}
             .dump(),
         url("auth/exchange")});
  };
  const CurlAnswer exchanged = exchange(verifier);
  EXPECT_EQ(exchanged.status, 200) << exchanged.body;
  EXPECT_EQ(exchange(verifier).body_json()["error"]["code"], "invalid_code");  // used once
  // Here the stored challenge is the bare word "altro", which is not the hash of the verifier, so
  // the exchange fails with the same error as a spent code.
  const std::string other = sign_in_.issue_exchange_code("utente@example.test", "altro");
  EXPECT_EQ(curl({"--data-binary",
                  json{{"code", other}, {"code_verifier", verifier}, {"device_name", "pc"}}.dump(),
                  url("auth/exchange")})
                .body_json()["error"]["code"],
            "invalid_code");
}

TEST_F(ArchiveServerTest, RevokedAndWipedDevices) {
  // While a wipe is asked for, ordinary requests are refused, but the token still serves to report
  // that the wipe is done. That report is what signs the device out.
  sign_in_.request_wipe("d1");
  EXPECT_EQ(get("account").body_json()["error"]["code"], "device_wipe");
  const CurlAnswer done =
      send("POST", "device/wipe-done", json{{"errors", 0}, {"removed_files", 3}}.dump());
  EXPECT_EQ(done.status, 204) << done.body;
  ASSERT_EQ(model_.wipe_done_reports().size(), 1u);
  EXPECT_EQ(model_.wipe_done_reports()[0].removed_files, 3u);
  EXPECT_FALSE(sign_in_.device_signed_in("d1"));

  // d1 is signed out by now, so the second half needs tokens for another device. A revoked device
  // gets its own error code, distinct from the one for a wipe.
  tokens_ = sign_in_.issue_tokens("utente@example.test", "d2");
  sign_in_.revoke_device("d2");
  const CurlAnswer revoked = get("account");
  EXPECT_EQ(revoked.status, 403);
  EXPECT_EQ(revoked.body_json()["error"]["code"], "device_revoked");
}

TEST_F(ArchiveServerTest, AccountSideRoutes) {
  // Sent without a token, as a client asks this before it has signed in.
  const json info = curl({url("server-info")}).body_json();
  EXPECT_EQ(info["api_version"], "1");
  EXPECT_EQ(get("account").body_json()["root_id"], "0");
  EXPECT_EQ(get("legal/status").body_json()["legal"]["required"], false);

  EXPECT_EQ(get("account/logo").status, 404);
  sign_in_.set_logo(true, ServedLogo{"PNGDATA", "image/png", "l1"});
  const CurlAnswer logo = get("account/logo?variant=dark");
  EXPECT_EQ(logo.body, "PNGDATA");
  EXPECT_EQ(logo.header("ETag"), "\"l1\"");
  EXPECT_EQ(get("account/logo?variant=dark", {"-H", "If-None-Match: \"l1\""}).status, 304);

  const CurlAnswer list = get("ransomware-list");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body_json()["extensions"][0], ".locky");
  // The ETag goes back exactly as it was received, quotes included, whereas the logo's tag above
  // is written out by hand.
  EXPECT_EQ(get("ransomware-list", {"-H", "If-None-Match: " + *list.header("ETag")}).status, 304);

  WorkspaceSeed seed;
  seed.id = "w1";
  seed.name = "Squadra";
  seed.root_id = "500";
  model_.add_workspace(seed);
  EXPECT_EQ(get("workspaces").body_json()["workspaces"][0]["root_id"], "500");
  EXPECT_TRUE(get("plesk-backup").body_json()["plesk_backup"].is_null());
  // A workspace in which nothing has changed yet stands at cursor c0.
  EXPECT_EQ(get("workspaces/w1/changes/latest").body_json()["cursor"], "c0");

  // This route hangs off the typed address and not off api_url(), so url() and send() cannot build
  // it.
  const CurlAnswer linked =
      curl({"-H", bearer(), "--data-binary", json{{"target", "/files"}}.dump(),
            server_->typed_url() + "/api/v1/desktop/web-handoff"});
  EXPECT_EQ(linked.body_json()["url"], server_->typed_url() + "/files");

  // Logging out has to come last, because it ends the token that the requests above depend on.
  EXPECT_EQ(send("POST", "auth/logout", "{}").status, 204);
  EXPECT_EQ(model_.logouts(), 1u);
  EXPECT_EQ(get("account").status, 401);
}

TEST_F(ArchiveServerTest, TypedAddressPageAndBasePath) {
  EXPECT_THAT(curl({server_->typed_url() + "/"}).body, testing::HasSubstr("Velucarta"));
  ArchiveServerOptions sub;
  sub.base_path = "/sub";
  sub.product_page = false;
  start(sub);
  EXPECT_EQ(server_->api_url(), server_->typed_url() + "/api/sync/v1");
  EXPECT_THAT(server_->typed_url(), testing::EndsWith("/sub"));
  EXPECT_EQ(get("account").status, 200);
  // The same host without the base path, where the API must not answer.
  const std::string host = "https://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(curl({"-H", bearer(), host + "/api/sync/v1/account"}).status, 404);
  const CurlAnswer page = curl({server_->typed_url()});
  EXPECT_EQ(page.status, 200);
  // The first letter is left out of the search so that the name is found with a capital or a small
  // one.
  EXPECT_THAT(page.body, testing::Not(testing::HasSubstr("elucarta")));
  // The earlier page went to the server that start() replaced, so only one is counted here. The
  // route is recorded without the base path.
  EXPECT_EQ(server_->count("GET /"), 1u);
}

TEST_F(ArchiveServerTest, PlainHttpOnRequest) {
  ArchiveServerOptions plain;
  plain.plain_http = true;
  // url() follows the new server, so the request below goes out over plain HTTP with no other
  // change.
  start(plain);
  EXPECT_THAT(server_->typed_url(), testing::StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(get("account").status, 200);
}

TEST_F(ArchiveServerTest, AThousandRequestsOverOneKeptAliveConnection) {
  // The process id in the name keeps test processes running at the same time from sharing the
  // file.
  const std::filesystem::path config = std::filesystem::temp_directory_path() /
                                       ("velucarta-curl-config-" + std::to_string(::getpid()));
  {
    std::ofstream out(config);
    for (int i = 0; i < 1000; ++i) {
      // Each address needs an output of its own. Without one, the bodies would go to standard
      // output, where the status codes are read.
      out << "url = \"" << url("changes/latest") << "\"\noutput = \"/dev/null\"\n";
    }
  }
  // A single curl process makes all the transfers, since separate runs could not share a
  // connection. The stream above is closed by the end of its block, so the file is complete by
  // now.
  const CurlAnswer first = curl({"-H", bearer(), "-K", config.string()});
  std::filesystem::remove(config);
  EXPECT_EQ(first.status, 200);
  // The status above is that of the first transfer only. This count shows that the other 999
  // arrived too.
  EXPECT_EQ(server_->count("GET changes/latest"), 1000u);
  EXPECT_EQ(server_->connections(), 1u);
}

// Bodies larger than the pieces they are sent and kept in: a content goes out whole, in a range
// across pieces and with its one damaged byte where the model put it; a chunk arrives whole while
// its capture keeps only its start.
TEST_F(ArchiveServerTest, LargeBodiesGoAndComeWholeAcrossTheirPieces) {
  // 5,242,883 bytes: the 3 extra make the last piece an incomplete one for any even piece size.
  const std::uint64_t size = (5u << 20) + 3;
  const Content content = Content::synthetic(size, 9);
  const std::string id =
      model_.put_file(http::Space::personal(), NodeId("0"), "big.bin", content)->id.text();
  const std::string path = "nodes/" + id + "/content";
  const auto text = [](const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };

  const CurlAnswer whole = get(path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), size);
  EXPECT_EQ(platform::sha256_hex(whole.body), content.sha256());

  const std::uint64_t first = 1'000'003;
  // Neither end falls on a round boundary. With both included, the range is 4,194,381 - 1,000,003
  // + 1 = 3,194,379 bytes.
  const std::uint64_t last = (4u << 20) + 77;
  const CurlAnswer part =
      get(path, {"-H", "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last)});
  EXPECT_EQ(part.status, 206);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both bodies, megabytes of binary,
  // on a mismatch.
  EXPECT_TRUE(part.body == text(content.read(first, last - first + 1)));

  model_.damage_downloads(ArchiveModel::DownloadDamage::WrongBytes, 1);
  const CurlAnswer damaged = get(path);
  ASSERT_EQ(damaged.body.size(), size);
  std::string expected = text(content.all());
  // The damage keeps the length and flips the lowest bit of the middle byte, at offset 2,621,441.
  expected[size / 2] ^= 0x01;
  EXPECT_TRUE(damaged.body == expected);

  const std::string chunk = text(Content::synthetic(3 * kCapturedBodyBytes + 5, 4).all());
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("velucarta-chunk-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // curl opens it.
  std::ofstream(file, std::ios::binary) << chunk;
  const CurlAnswer opened =
      send("POST", "uploads",
           json{{"name", "c.bin"},
                {"parent_id", nullptr},
                {"sha256", platform::sha256_hex(chunk)},
                {"size", chunk.size()}}
               .dump(),
           {"-H", "Content-Type: application/json", "-H", "Idempotency-Key: k"});
  ASSERT_EQ(opened.status, 201) << opened.body;
  const std::string upload = opened.body_json()["upload_id"];
  // The leading "@" makes curl read the chunk from the file. Binary data could not go on the
  // command line, where a zero byte ends an argument.
  const CurlAnswer sent = send("PATCH", "uploads/" + upload, "@" + file.string(),
                               {"-H", "Tus-Resumable: 1.0.0", "-H", "Upload-Offset: 0", "-H",
                                "Content-Type: application/offset+octet-stream"});
  std::filesystem::remove(file);
  EXPECT_EQ(sent.status, 204);
  EXPECT_EQ(sent.header("Upload-Offset"), std::to_string(chunk.size()));
  // Taken before the commit is sent, which would otherwise be the last request captured.
  const auto captured = server_->requests().back();
  EXPECT_EQ(captured.route, "PATCH uploads/{id}");
  // The capture reports the full length received, even though it keeps only the first
  // kCapturedBodyBytes.
  EXPECT_EQ(captured.body_size, chunk.size());
  EXPECT_TRUE(captured.body == chunk.substr(0, kCapturedBodyBytes));
  const json commit{{"target", {{"mode", "new_file"}, {"name", "c.bin"}, {"parent_id", nullptr}}},
                    {"upload_id", upload}};
  ASSERT_EQ(send("POST", "uploads/" + upload + "/commit", commit.dump(),
                 {"-H", "Content-Type: application/json", "-H", "Idempotency-Key: c"})
                .status,
            200);
  const auto stored = model_.entry_at(http::Space::personal(), "/c.bin");
  ASSERT_TRUE(stored.has_value());
  // Compares the stored bytes with the whole chunk, well past the part that the capture kept.
  EXPECT_TRUE(text(model_.content(http::Space::personal(), stored->id)->all()) == chunk);
}

}  // namespace servers_archive_server_tsan_test
}  // namespace
}  // namespace test_support
