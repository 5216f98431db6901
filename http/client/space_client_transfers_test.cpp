// The transfer operations of the real client against the loopback archive server: the session
// upload and its headers, the direct upload's metadata, and how downloads are read and cut.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client/space_client.h"
#include "platform/encoding/base64.h"
#include "protocol/compact_json.h"
#include "testing/expected_matchers.h"
#include "testing/harness/signed_in_account.h"

namespace http {
namespace {
namespace client_space_client_transfers_test {

using protocol::ClientError;
using protocol::CommitTarget;
using protocol::ErrorCode;
using protocol::NodeId;
using protocol::Revision;
using test_support::CapturedRequest;
using test_support::Content;
using test_support::ScriptedAnswer;
using test_support::SignedInAccount;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::IsApiError;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

// Route pattern in the form the loopback server uses for both scripting an answer and looking up a
// captured request, so the same key serves script() and last_request().
constexpr const char* kContent = "GET nodes/{id}/content";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Turns base64url text back into its bytes: '-' and '_' become '+' and '/', then '=' is added up
// to a multiple of four, so 6 characters gain two. A decoding failure is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value, and the caller then gets an
// empty string.
std::string base64url_decoded(std::string text) {
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (text.size() % 4 != 0) text += '=';
  const auto bytes = platform::base64_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes ? text_of(*bytes) : std::string();
}

// A file of `content` in the personal root.
protocol::Entry file_with(SignedInAccount& account, Content content) {
  // NodeId("0") stands for the root of the space. A failed put is recorded and a default Entry
  // returned, so the calling test goes on and reports its own mismatches too.
  auto file = account.model.put_file(Space::personal(), NodeId("0"), "f.bin", std::move(content));
  EXPECT_TRUE(file.has_value());
  return file.value_or(protocol::Entry{});
}

// Size and digest are both derived from `content`, so they agree with the bytes a test later
// sends. The name is fixed, and client_modified_at stays unset unless the caller fills it in.
protocol::UploadOpenRequest open_request(const std::string& content, CommitTarget target) {
  protocol::UploadOpenRequest request;
  request.target = std::move(target);
  request.name = "nuovo.txt";
  request.sha256 = Content::text(content).sha256();
  request.size = content.size();
  return request;
}

// Walks one session through open, chunk, offset query, chunk and commit against the server's own
// model, with no scripted answers. Each step feeds the next: the session id from opening addresses
// the chunks, and the offset the server reports decides where the second chunk starts.
TEST(SessionUpload, OpensResumesFillsAndCommits) {
  SignedInAccount account;
  const auto client = account.personal_client();
  const std::string content = "prima metà|seconda metà";
  const CommitTarget target = CommitTarget::NewFile{NodeId("0"), "nuovo.txt"};
  const auto session = client->open_upload(open_request(content, target), "k-open");
  ASSERT_THAT(session, IsOk());
  EXPECT_EQ(session->offset, 0u);

  // The cut is in bytes, not characters: "prima metà" is 10 characters but 11 bytes in UTF-8, so
  // the first chunk ends just before the '|' and no character is split.
  const auto first = bytes_of(content.substr(0, 11));
  // upload_chunk returns the server's new Upload-Offset, not a count of its own, so 11 bytes sent
  // at offset 0 must give 11.
  EXPECT_THAT(client->upload_chunk(session->upload_id, 0, first), IsOkAndHolds(first.size()));
  const auto chunk = account.last_request("PATCH uploads/{id}");
  EXPECT_EQ(chunk.header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(chunk.header("Upload-Offset"), "0");
  EXPECT_EQ(chunk.header("Content-Type"), "application/offset+octet-stream");
  EXPECT_EQ(chunk.body, content.substr(0, 11));
  // upload_path builds this target from the session id alone, unlike opening, which goes through
  // space_path and so carries the share when there is one.
  EXPECT_EQ(chunk.target, "/api/sync/v1/uploads/" + session->upload_id.text());

  // As after a restart: the offset comes from the server.
  const auto offset = client->upload_offset(session->upload_id);
  ASSERT_THAT(offset, IsOkAndHolds(first.size()));
  EXPECT_EQ(account.last_request("HEAD uploads/{id}").header("Tus-Resumable"), "1.0.0");
  const auto rest = bytes_of(content.substr(*offset));
  // The answer is the offset within the whole file, not the length of this chunk: 11 bytes held
  // plus 14 sent give 25, which is content.size().
  EXPECT_THAT(client->upload_chunk(session->upload_id, *offset, rest),
              IsOkAndHolds(content.size()));
  EXPECT_EQ(account.last_request("PATCH uploads/{id}").header("Upload-Offset"),
            std::to_string(*offset));

  // The commit carries the same target as the opening, since the server is told again where the
  // finished file goes.
  const auto entry = client->commit_upload({target, session->upload_id}, "k-commit");
  ASSERT_THAT(entry, IsOk());
  EXPECT_EQ(entry->name, "nuovo.txt");
  EXPECT_EQ(entry->parent_id, NodeId("0"));
  const auto commit = account.last_request("POST uploads/{id}/commit");
  EXPECT_EQ(commit.header("Idempotency-Key"), "k-commit");
  // The body is compared as exact text, so key order and the absence of spaces matter. The root
  // NodeId("0") goes out as a null parent_id.
  EXPECT_EQ(commit.body, R"({"target":{"mode":"new_file","name":"nuovo.txt","parent_id":null},)"
                         R"("upload_id":")" +
                             session->upload_id.text() + R"("})");
  // Reads the file back from the server's model, which shows that the two chunks were joined in
  // order and not merely acknowledged.
  const auto stored = account.model.content(Space::personal(), entry->id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(text_of(stored->all()), content);
}

TEST(SessionUpload, OpeningBodies) {
  // One opening request and the exact JSON it must produce. `share` picks the client and
  // `overwrite` the kind of target.
  struct Case {
    const char* name;
    bool share;
    bool overwrite;
    std::optional<std::string> modified_at;
    std::string body;  // with {node} for the overwritten node's id
  };
  const std::string digest = Content::text("abc").sha256();
  // A new file is described by parent_id and an overwrite by node_id, never both. The modification
  // time is left out when unset rather than sent as null, and the revision being overwritten does
  // not appear in this body.
  const std::vector<Case> cases = {
      {"a new file in a share's root", true, false, std::nullopt,
       R"({"name":"nuovo.txt","parent_id":null,"sha256":")" + digest + R"(","size":3})"},
      {"an overwrite with a modification time", false, true, "2025-03-07T09:05:00Z",
       R"({"client_modified_at":"2025-03-07T09:05:00Z","name":"nuovo.txt","node_id":"{node}",)"
       R"("sha256":")" +
           digest + R"(","size":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    account.model.add_share("42", "Contratti", true);
    const protocol::Entry existing = file_with(account, Content::text("old"));
    const auto personal = account.personal_client();
    // The shared client is derived from the personal one, so both cases use the same signed-in
    // account; the difference shows in the request path checked below.
    const SyncApiHandle client = c.share ? personal->for_shared("42") : personal;
    // Both branches are wrapped in CommitTarget because Overwrite and NewFile are different types
    // and the conditional operator needs a common one.
    const CommitTarget target =
        c.overwrite ? CommitTarget(CommitTarget::Overwrite{existing.id, existing.revision})
                    : CommitTarget(CommitTarget::NewFile{NodeId("0"), "nuovo.txt"});
    auto request = open_request("abc", target);
    request.client_modified_at = c.modified_at;
    ASSERT_THAT(client->open_upload(request, "k"), IsOk());
    std::string body = c.body;
    // The node id exists only once the file has been put in the model, so it is filled in here; 6
    // is the length of "{node}".
    if (const auto at = body.find("{node}"); at != std::string::npos) {
      body.replace(at, 6, existing.id.text());
    }
    const auto sent = account.last_request("POST uploads");
    EXPECT_EQ(sent.body, body);
    EXPECT_EQ(sent.header("Idempotency-Key"), "k");
    EXPECT_EQ(sent.target, c.share ? "/api/sync/v1/shared/42/uploads" : "/api/sync/v1/uploads");
  }
}

// Feeds upload_offset scripted HEAD answers and checks how each is translated: 404 and 410 are
// merged into UploadNotFound, other errors pass through as read_response gives them, and a success
// needs a readable Upload-Offset.
TEST(SessionUpload, OffsetAnswers) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    // A function rather than an expected value, because the cases look at different things: an
    // error code, a protocol detail or a number.
    std::function<void(const ApiResult<std::uint64_t>&)> check;
  };
  auto answer = [](int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    ScriptedAnswer scripted;
    scripted.status = status;
    scripted.headers = std::move(headers);
    return scripted;
  };
  // The last case fixes how lenient header numbers are: surrounding spaces and a leading plus are
  // accepted, so " +42 " reads as 42.
  const std::vector<Case> cases = {
      {"404 is a session the server no longer knows", answer(404),
       [](const ApiResult<std::uint64_t>& got) {
         ASSERT_THAT(got, IsApiError(ErrorCode::UploadNotFound));
         // upload_offset builds a fresh error holding just the code, so nothing of the server's
         // message or origin survives the translation.
         EXPECT_EQ(got.error().api_error().message, "");
         EXPECT_FALSE(got.error().api_error().origin);
       }},
      {"410 too", answer(410),
       [](const ApiResult<std::uint64_t>& got) {
         EXPECT_THAT(got, IsApiError(ErrorCode::UploadNotFound));
       }},
      {"423 stays read_only", answer(423),
       [](const ApiResult<std::uint64_t>& got) {
         EXPECT_THAT(got, IsApiError(ErrorCode::ReadOnly));
       }},
      {"200 without Upload-Offset", answer(200),
       [](const ApiResult<std::uint64_t>& got) {
         ASSERT_FALSE(got.has_value());
         EXPECT_EQ(got.error().kind(), ClientError::Kind::Protocol);
         EXPECT_EQ(got.error().detail(), "Upload-Offset mancante");
       }},
      {"200 with a padded offset", answer(200, {{"Upload-Offset", " +42 "}}),
       [](const ApiResult<std::uint64_t>& got) { EXPECT_THAT(got, IsOkAndHolds(42u)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const auto client = account.personal_client();
    account.server->script("HEAD uploads/{id}", 0, c.answer);
    // No session "u1" was ever opened; the scripted answer stands in for the server's own handling
    // of the id.
    c.check(client->upload_offset(protocol::UploadId("u1")));
  }
}

TEST(SessionUpload, AChunkAtTheWrongOffsetKeepsTheServersCode) {
  SignedInAccount account;
  const auto client = account.personal_client();
  const auto session = client->open_upload(
      open_request("abc", CommitTarget::NewFile{NodeId("0"), "nuovo.txt"}), "k");
  ASSERT_THAT(session, IsOk());
  // The new session stands at offset 0, so a chunk announced at 2 would leave a gap. The server
  // refuses it and the client passes that code on unchanged.
  EXPECT_THAT(client->upload_chunk(session->upload_id, 2, bytes_of("c")),
              IsApiError(ErrorCode::OffsetMismatch));
  // Only the offset query turns a missing session into upload_not_found.
  ScriptedAnswer gone;
  gone.status = 404;
  account.server->script("PATCH uploads/{id}", 0, gone);
  EXPECT_THAT(client->upload_chunk(session->upload_id, 0, bytes_of("c")),
              IsApiError(ErrorCode::NotFound));
}

TEST(DirectUpload, TheMetadataHeaderDecodesToTheCompactBody) {
  SignedInAccount account;
  const auto client = account.personal_client();
  const std::string content = "contenuto diretto";
  protocol::DirectUploadMetadata metadata;
  metadata.target = CommitTarget::NewFile{NodeId("0"), "diretto.txt"};
  metadata.name = "diretto.txt";
  metadata.size = content.size();
  metadata.sha256 = Content::text(content).sha256();
  const auto bytes = bytes_of(content);
  const auto entry = client->direct_upload(metadata, bytes, "k-direct");
  ASSERT_THAT(entry, IsOk());
  EXPECT_EQ(entry->name, "diretto.txt");
  EXPECT_EQ(entry->parent_id, NodeId("0"));

  const auto sent = account.last_request("POST uploads/direct");
  const std::string header = sent.header("X-Upload-Metadata").value_or("");
  // Checks for the unpadded URL-safe alphabet: '=', '+' and '/' all fail. The cast matters because
  // isalnum is undefined for negative char values. An empty header would pass here but fail the
  // decoding check that follows.
  EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  })) << header;
  // Metadata travels whole in the header, in compact JSON with sorted keys; size 17 is the byte
  // length of "contenuto diretto". The body is left to the raw content, as checked below.
  EXPECT_EQ(
      base64url_decoded(header),
      R"({"name":"diretto.txt","sha256":")" + metadata.sha256 +
          R"(","size":17,"target":{"mode":"new_file","name":"diretto.txt","parent_id":null}})");
  EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent.header("Idempotency-Key"), "k-direct");
  EXPECT_EQ(sent.body, content);
}

// Opening, committing and direct upload all call guard_space first and return its error, so for a
// workspace missing from the server's list no upload request is sent. The request log must then
// hold workspace lookups and nothing else.
TEST(Uploads, AWorkspaceNoLongerListedStopsThemBeforeSending) {
  SignedInAccount account;
  const auto client = account.personal_client()->for_workspace("gone");
  const CommitTarget target = CommitTarget::NewFile{NodeId("x"), "a"};
  EXPECT_THAT(client->open_upload(open_request("abc", target), "k"),
              IsApiError(ErrorCode::WorkspaceAccessRevoked));
  EXPECT_THAT(client->commit_upload({target, protocol::UploadId("u1")}, "k"),
              IsApiError(ErrorCode::WorkspaceAccessRevoked));
  // Name, size and digest can stay at their defaults because the header value is built after
  // guard_space, which already fails.
  protocol::DirectUploadMetadata metadata;
  metadata.target = target;
  EXPECT_THAT(client->direct_upload(metadata, bytes_of("abc"), "k"),
              IsApiError(ErrorCode::WorkspaceAccessRevoked));
  for (const auto& request : account.server->requests()) {
    EXPECT_EQ(request.route, "GET workspaces");
  }
}

// Range is sent only when offset is below size, and its end is inclusive: offset 100 of size 1000
// asks for "bytes=100-999", 900 bytes. With offset equal to size, as in 0/0 and 10/10, there is
// nothing to ask for and the header is omitted.
TEST(Download, RangesAsked) {
  struct Case {
    std::uint64_t file_size;
    std::uint64_t offset;
    std::uint64_t size;
    std::optional<std::string> range;
  };
  const std::vector<Case> cases = {{0, 0, 0, std::nullopt},
                                   {10, 0, 10, "bytes=0-9"},
                                   {10, 10, 10, std::nullopt},
                                   {1000, 100, 1000, "bytes=100-999"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SignedInAccount account;
    const protocol::Entry file = file_with(account, Content::synthetic(c.file_size, 3));
    const auto client = account.personal_client();
    const auto got = client->download_content({file.id, file.revision, c.offset, c.size});
    ASSERT_THAT(got, IsOk());
    const auto sent = account.last_request(kContent);
    EXPECT_EQ(sent.header("Range"), c.range);
    EXPECT_EQ(sent.header("If-Match"), "\"" + file.revision.text() + "\"");
    EXPECT_EQ(got->data, Content::synthetic(c.file_size, 3).read(c.offset, c.size - c.offset));
    // Total size and digest describe the whole file even when a part was fetched, so a caller can
    // check the assembled file against them.
    EXPECT_EQ(got->total_size, c.file_size);
    EXPECT_EQ(got->sha256, Content::synthetic(c.file_size, 3).sha256());
  }
}

TEST(Download, AWholeContentAnswerHasItsOffsetDropped) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t size;
    bool chunked;  // no Content-Length
  };
  // With 300/1000 the first 300 bytes are dropped and 700 kept. With 5000/6000 the body ends while
  // bytes are still being dropped, which gives empty data and no error. With 0/400 chunked,
  // reading stops at 400 of the 1000 bytes.
  const std::vector<Case> cases = {
      {300, 1000, false}, {5000, 6000, false}, {300, 1000, true}, {0, 400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "/" << c.size << (c.chunked ? " chunked" : ""));
    SignedInAccount account;
    const Content content = Content::synthetic(1000, 5);
    const protocol::Entry file = file_with(account, content);
    ScriptedAnswer whole;
    whole.ignore_range = true;
    whole.chunked = c.chunked;
    account.server->script(kContent, 0, whole);
    const auto client = account.personal_client();
    const auto got = client->download_content({file.id, file.revision, c.offset, c.size});
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->data, content.read(c.offset, c.size - c.offset));
    // Without a declared length, the bytes seen up to the stop.
    EXPECT_EQ(got->total_size, c.chunked ? std::min<std::uint64_t>(c.size, 1000) : 1000u);
  }
}

TEST(Download, AServerIgnoringRangeOnALargeFileGivesTheRangeAndLosesTheConnection) {
  SignedInAccount account;
  // 48 MiB stays below kMaxDownloadBytes, so what stops the reading here is the requested range
  // and not the memory cap.
  const std::uint64_t total = 48ull << 20;
  const Content content = Content::synthetic(total, 11);
  const protocol::Entry file = file_with(account, content);
  ScriptedAnswer whole;
  whole.ignore_range = true;
  account.server->script(kContent, 0, whole);
  const auto client = account.personal_client();
  // Dropping 1 MiB and keeping 1 MiB means the client reads about 2 MiB of the 48, finds one more
  // byte and closes the connection.
  const std::uint64_t offset = 1 << 20;
  const std::uint64_t end = 2 << 20;
  const auto got = client->download_content({file.id, file.revision, offset, end});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->data, content.read(offset, end - offset));
  // The total comes from Content-Length, so it is right although most of the body was never read.
  EXPECT_EQ(got->total_size, total);

  // The server notices once its next piece finds the connection gone.
  std::vector<test_support::UnfinishedBody> cut;
  // Polls for up to about 5 seconds (500 waits of 10 ms) and stops as soon as the server reports
  // the cut body.
  for (int i = 0; i < 500 && cut.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cut = account.server->unfinished_bodies();
  }
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].length, total);
  // The bound is loose on purpose of timing: the server may have pushed more than the 2 MiB read
  // into socket buffers before it saw the close, but far from half of the file.
  EXPECT_LT(cut[0].sent, total / 2);
}

TEST(Download, AnswersThatAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* detail;
  };
  // The first case sends the header with an empty value, which counts as present and is therefore
  // "non valido"; "mancante" is for a header that is absent. The second has the right start, 100,
  // and fails on its total alone. The third has a good total but starts at 0 where 100 was asked
  // for.
  const std::vector<Case> cases = {
      {"a partial answer without Content-Range",
       {{"Content-Range", ""}},
       "Content-Range non valido"},
      {"a total that is not a number",
       {{"Content-Range", "bytes 100-199/*"}},
       "Content-Range non valido"},
      {"a range that starts elsewhere",
       {{"Content-Range", "bytes 0-99/1000"}},
       "Content-Range non valido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const protocol::Entry file = file_with(account, Content::synthetic(1000, 1));
    ScriptedAnswer bent;
    bent.headers = c.headers;
    account.server->script(kContent, 0, bent);
    const auto client = account.personal_client();
    // Asks for bytes 100-199, the range the scripted headers are measured against.
    const auto got = client->download_content({file.id, file.revision, 100, 200});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ClientError::Kind::Protocol);
    EXPECT_EQ(got.error().detail(), c.detail);
  }
}

TEST(Download, APartialAnswerWithoutContentRange) {
  SignedInAccount account;
  const auto client = account.personal_client();
  ScriptedAnswer partial;
  partial.status = 206;
  partial.body = "abc";
  account.server->script(kContent, 0, partial);
  // The revision is compared only when the answer carries an ETag, so the made-up "r1" does not
  // get in the way and the missing Content-Range is what fails.
  const auto got = client->download_content({NodeId("1"), Revision("r1"), 0, 3});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().detail(), "Content-Range mancante");
}

// Offset 10 and size 20 leave 10 bytes to keep. In a 206 nothing is dropped from the front, so the
// first 10 of the 5000 bytes are kept and the rest is left unread.
TEST(Download, APartialAnswerLongerThanItsRangeIsCut) {
  SignedInAccount account;
  const auto client = account.personal_client();
  ScriptedAnswer partial;
  partial.status = 206;
  partial.body = std::string(5000, 'x');
  // The start must equal the requested offset, 10, or the answer would be refused before its body
  // is read. The total after the slash is what total_size reports.
  partial.headers = {{"Content-Range", "bytes 10-19/5000"}};
  account.server->script(kContent, 0, partial);
  const auto got = client->download_content({NodeId("1"), Revision("r1"), 10, 20});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(text_of(got->data), std::string(10, 'x'));
  EXPECT_EQ(got->total_size, 5000u);
}

TEST(Download, ARevisionThatChangedIsRefusedWithTheEtagAsReceived) {
  SignedInAccount account;
  const protocol::Entry file = file_with(account, Content::text("uno"));
  ScriptedAnswer any;
  // With If-Match ignored, the server answers with the content of another revision, which leaves
  // it to the client's own ETag comparison to notice.
  any.ignore_if_match = true;
  account.server->script(kContent, 0, any);
  const auto client = account.personal_client();
  const auto got = client->download_content({file.id, Revision("r-attesa"), 0, 3});
  ASSERT_THAT(got, IsApiError(ErrorCode::Conflict));
  // The ETag is quoted as it arrived, with its quotation marks, while the expected revision is
  // plain text; the comparison itself uses the normalized form.
  EXPECT_EQ(got.error().api_error().message, "revisione cambiata durante lo scaricamento (ETag \"" +
                                                 file.revision.text() + "\", attesa r-attesa)");
}

// Covers the two normalizations in read_content: the weak marker and quotes are removed from the
// ETag before it is compared with the revision, and the digest is lower-cased so that it equals
// the one computed locally.
TEST(Download, AWeakEtagAndAnUpperCaseDigestAreAccepted) {
  test_support::ArchiveServerOptions options;
  options.weak_etags = true;
  options.upper_case_sha256 = true;
  SignedInAccount account(options);
  const Content content = Content::text("contenuto");
  const protocol::Entry file = file_with(account, content);
  const auto client = account.personal_client();
  const auto got = client->download_content({file.id, file.revision, 0, content.size()});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->sha256, content.sha256());
  EXPECT_EQ(got->data, content.all());
}

}  // namespace client_space_client_transfers_test
}  // namespace
}  // namespace http
