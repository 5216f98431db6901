// The operations that move content: the resumable upload (open, offset, chunk, commit), the
// direct upload, and the download of a node's content from an offset.
//
// A download is streamed and cut: the client keeps at most what it asked for (and never more
// than kMaxDownloadBytes), whatever the answer carries, so a server or an intermediary that
// ignores Range, or sends a body without end, cannot make it hold a whole file of any size.
// Bytes before the offset in a whole-content answer are dropped as they arrive. An answer longer
// than the cut leaves its connection closed rather than read to the end.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "http/client/space_client.h"
#include "http/client/space_client_detail.h"
#include "http/core/answers.h"
#include "platform/text/ascii.h"
#include "protocol/trimmed_text.h"

namespace http {

using protocol::ClientError;
using protocol::ErrorCode;
using space_detail::decoded;
using space_detail::failed;
using space_detail::is_success;
using space_detail::quoted;

namespace {

constexpr const char* kTusVersion = "1.0.0";
// The most one download answer is allowed to hold in memory.
constexpr std::uint64_t kMaxDownloadBytes = 64ull * 1024 * 1024;
// How much is read into the content at once.
constexpr std::size_t kReadStep = 256 * 1024;

std::vector<std::string> upload_path(const protocol::UploadId& upload_id,
                                     std::initializer_list<const char*> tail = {}) {
  std::vector<std::string> path = {"uploads", upload_id.text()};
  path.insert(path.end(), tail.begin(), tail.end());
  return path;
}

ApiResult<std::uint64_t> offset_of(const transport::Response& answer) {
  const auto offset = parse_upload_offset(answer, "Upload-Offset");
  if (!offset) return failed<std::uint64_t>(ClientError::protocol("Upload-Offset mancante"));
  return *offset;
}

// What one download answer's body gave.
struct CutBody {
  std::vector<std::uint8_t> data;
  std::uint64_t seen = 0;  // body bytes read, dropped ones included
};

// One read of the body; an interrupted read is repeated, a failure is Network with the reader's
// own words.
ApiResult<std::size_t> read_some(transport::Response& answer, char* buffer, std::size_t capacity) {
  for (;;) {
    auto got = answer.read(buffer, capacity);
    if (got) return *got;
    if (got.error().kind == protocol::json_text::StreamError::Kind::Interrupted) continue;
    const auto& failure = answer.body_failure();
    return failed<std::size_t>(
        ClientError::network(failure ? failure->description : got.error().message));
  }
}

// Drops the first `skip` bytes of the body and keeps at most `keep` after them. A body that goes
// on past that is not read further and its connection is closed.
ApiResult<CutBody> read_cut(transport::Response& answer, std::uint64_t skip, std::uint64_t keep) {
  CutBody body;
  const auto declared = answer.content_length();
  body.data.reserve(static_cast<std::size_t>(
      std::min(keep, declared ? *declared - std::min(*declared, skip) : keep)));
  std::array<char, 64 * 1024> scratch;
  while (body.seen < skip) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), skip - body.seen));
    auto got = read_some(answer, scratch.data(), want);
    if (!got) return failed<CutBody>(std::move(got.error()));
    if (*got == 0) return body;
    body.seen += *got;
  }
  while (body.data.size() < keep) {
    const std::size_t held = body.data.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadStep, keep - held));
    body.data.resize(held + want);
    auto got = read_some(answer, reinterpret_cast<char*>(body.data.data() + held), want);
    if (!got) return failed<CutBody>(std::move(got.error()));
    body.data.resize(held + *got);
    if (*got == 0) return body;
    body.seen += *got;
  }
  // Whether the body ends here decides between keeping the connection and closing it.
  auto more = read_some(answer, scratch.data(), 1);
  if (!more) return failed<CutBody>(std::move(more.error()));
  if (*more != 0) answer.close_connection();
  return body;
}

// The first byte of a Content-Range ("bytes 100-199/1000"); none when it names none.
std::optional<std::uint64_t> range_start(std::string_view range) {
  const auto slash = range.find('/');
  std::string_view span = range.substr(0, slash);
  constexpr std::string_view kUnit = "bytes";
  if (span.substr(0, kUnit.size()) == kUnit) span.remove_prefix(kUnit.size());
  const auto dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_header_number(span.substr(0, dash));
}

// The whole content's size stated after the last "/" of a Content-Range.
std::optional<std::uint64_t> range_total(std::string_view range) {
  const auto slash = range.rfind('/');
  return parse_header_number(slash == std::string_view::npos ? range : range.substr(slash + 1));
}

ClientError revision_changed(std::string_view etag, const protocol::Revision& expected) {
  protocol::ApiError error;
  error.code = ErrorCode::Conflict;
  error.message = "revisione cambiata durante lo scaricamento (ETag " + std::string(etag) +
                  ", attesa " + expected.text() + ")";
  return ClientError::api(std::move(error));
}

ApiResult<DownloadedContent> read_content(transport::Response& answer,
                                          const DownloadRequest& request) {
  DownloadedContent content;
  if (const auto digest = printable_header(answer.header("X-Content-SHA256"))) {
    // Compared with a lower-case digest; a server writing capitals means the same content.
    content.sha256 = platform::ascii::to_lower(*digest);
  }
  if (const auto etag = answer.header("ETag"); printable_header(etag)) {
    if (protocol::normalize_etag(*etag) != request.revision.text()) {
      return failed<DownloadedContent>(revision_changed(*etag, request.revision));
    }
  }
  const auto range = printable_header(answer.header("Content-Range"));
  const std::uint64_t wanted = request.size - std::min(request.size, request.offset);
  const std::uint64_t keep = std::min(wanted, kMaxDownloadBytes);
  if (answer.status() == 206) {
    if (!range) return failed<DownloadedContent>(ClientError::protocol("Content-Range mancante"));
    const auto total = range_total(*range);
    // Bytes from anywhere but the offset asked for would land at the wrong place in the file.
    if (!total || range_start(*range) != request.offset) {
      return failed<DownloadedContent>(ClientError::protocol("Content-Range non valido"));
    }
    auto body = read_cut(answer, 0, keep);
    if (!body) return failed<DownloadedContent>(std::move(body.error()));
    content.total_size = *total;
    content.data = std::move(body->data);
    return content;
  }
  // A whole-content answer: the bytes before the offset are dropped as they arrive.
  const auto declared = parse_upload_offset(answer, "Content-Length");
  auto body = read_cut(answer, request.offset, keep);
  if (!body) return failed<DownloadedContent>(std::move(body.error()));
  content.total_size = declared ? *declared : body->seen;
  content.data = std::move(body->data);
  return content;
}

}  // namespace

ApiResult<protocol::UploadSession> SpaceClient::open_upload(
    const protocol::UploadOpenRequest& request, const std::string& idempotency_key) {
  auto root = guard_space();
  if (!root) return failed<protocol::UploadSession>(std::move(root.error()));
  auto value =
      send_reading_json(RequestKind::post_json(request.to_json_value(*root)),
                        space_path({"uploads"}), {}, {{"Idempotency-Key", idempotency_key}});
  if (!value) return failed<protocol::UploadSession>(std::move(value.error()));
  return decoded(protocol::UploadSession::from_value(std::move(*value)));
}

ApiResult<std::uint64_t> SpaceClient::upload_offset(const protocol::UploadId& upload_id) {
  auto answer = send_authorized(RequestKind::head(), upload_path(upload_id), {},
                                {{"Tus-Resumable", kTusVersion}});
  if (!answer) return failed<std::uint64_t>(std::move(answer.error()));
  if (is_success(*answer)) return offset_of(*answer);
  ClientError error = read_response(*answer);
  // A session the server no longer knows, whichever way it says so.
  if (error.kind() == ClientError::Kind::Api &&
      (error.api_error().code == ErrorCode::NotFound ||
       error.api_error().code == ErrorCode::CursorExpired)) {
    protocol::ApiError gone;
    gone.code = ErrorCode::UploadNotFound;
    return failed<std::uint64_t>(ClientError::api(std::move(gone)));
  }
  return failed<std::uint64_t>(std::move(error));
}

ApiResult<std::uint64_t> SpaceClient::upload_chunk(const protocol::UploadId& upload_id,
                                                   std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
  auto answer = send_authorized(RequestKind::patch_bytes(bytes), upload_path(upload_id), {},
                                {{"Tus-Resumable", kTusVersion},
                                 {"Upload-Offset", std::to_string(offset)},
                                 {"Content-Type", "application/offset+octet-stream"}});
  if (!answer) return failed<std::uint64_t>(std::move(answer.error()));
  if (!is_success(*answer)) return failed<std::uint64_t>(read_response(*answer));
  return offset_of(*answer);
}

ApiResult<protocol::Entry> SpaceClient::commit_upload(const protocol::CommitRequest& request,
                                                      const std::string& idempotency_key) {
  auto root = guard_space();
  if (!root) return failed<protocol::Entry>(std::move(root.error()));
  auto value = send_reading_json(RequestKind::post_json(request.to_json_value(*root)),
                                 upload_path(request.upload_id, {"commit"}), {},
                                 {{"Idempotency-Key", idempotency_key}});
  if (!value) return failed<protocol::Entry>(std::move(value.error()));
  return read_entry_response(std::move(*value));
}

ApiResult<protocol::Entry> SpaceClient::direct_upload(
    const protocol::DirectUploadMetadata& metadata, std::span<const std::uint8_t> bytes,
    const std::string& idempotency_key) {
  auto root = guard_space();
  if (!root) return failed<protocol::Entry>(std::move(root.error()));
  auto value = send_reading_json(
      RequestKind::post_bytes(bytes), space_path({"uploads", "direct"}), {},
      {{"Idempotency-Key", idempotency_key},
       {std::string(protocol::kUploadMetadataHeader), metadata.header_value(*root)},
       {"Content-Type", "application/octet-stream"}});
  if (!value) return failed<protocol::Entry>(std::move(value.error()));
  return read_entry_response(std::move(*value));
}

ApiResult<DownloadedContent> SpaceClient::download_content(const DownloadRequest& request) {
  HeaderPairs headers = {{"If-Match", quoted(request.revision.text())}};
  if (request.offset < request.size) {
    headers.emplace_back("Range", "bytes=" + std::to_string(request.offset) + "-" +
                                      std::to_string(request.size - 1));
  }
  auto answer = send_authorized(
      RequestKind::get(), space_path({"nodes", request.node_id.text(), "content"}), {}, headers);
  if (!answer) return failed<DownloadedContent>(std::move(answer.error()));
  if (!is_success(*answer)) return failed<DownloadedContent>(read_response(*answer));
  return read_content(*answer, request);
}

}  // namespace http
