// The bare client that transfer baselines measure our server client against: one libcurl easy
// handle, so one kept-alive connection, that sends exactly the requests it is given with the
// bearer token, and nothing else: no retries, no token refresh, no checks of an answer beyond
// its status, no hashing (the caller hashes what the protocol asks a digest of). The helpers
// below make the archive's requests as the protocol writes them, so that a baseline sends the
// same request sequence as ours. Owned by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "platform/encoding/base64.h"

namespace bench {

class BareClient {
 public:
  // Where an answer's body goes, a piece at a time; none: into Answer::body.
  using Sink = std::function<void(std::span<const char>)>;

  struct Answer {
    long status = 0;  // 0: the request failed on its way
    std::string body;
  };

  // `api_url` is the sync API's root ("https://127.0.0.1:port/api/sync/v1").
  BareClient(std::string api_url, const std::string& ca_file, const std::string& access_token)
      : api_url_(std::move(api_url)), easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &BareClient::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    authorization_ = "Authorization: Bearer " + access_token;
  }
  ~BareClient() { curl_easy_cleanup(easy_); }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // One request to `path` under the API's root; `headers` as "Name: value" lines.
  Answer send(const char* method, std::string_view path, std::span<const std::uint8_t> body,
              const std::vector<std::string>& headers, Sink sink = {}) {
    Answer answer;
    sink_ = sink ? std::move(sink) : [&answer](std::span<const char> piece) {
      answer.body.append(piece.data(), piece.size());
    };
    const std::string url = api_url_ + std::string(path);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method);
    const bool get = std::string_view(method) == "GET";
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, get ? 1L : 0L);
    if (!get) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS,
                       body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_slist* list = curl_slist_append(nullptr, authorization_.c_str());
    list = curl_slist_append(list, "Accept: application/json");
    list = curl_slist_append(list, "Expect:");
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    if (curl_easy_perform(easy_) == CURLE_OK) {
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    sink_ = {};
    return answer;
  }

  // The bytes of a JSON body.
  static std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

 private:
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<BareClient*>(user)->sink_({data, size * count});
    return size * count;
  }

  std::string api_url_;
  CURL* easy_;
  std::string authorization_;
  Sink sink_;
};

// A new file in the space's root, as an upload names its target.
inline nlohmann::json new_file_in_root(const std::string& name) {
  return {{"mode", "new_file"}, {"name", name}, {"parent_id", nullptr}};
}

// A file put into the space's root in one request; true on its 201.
inline bool bare_direct_upload(BareClient& client, const std::string& name,
                               std::span<const std::uint8_t> content, const std::string& sha256,
                               const std::string& idempotency_key) {
  const nlohmann::json metadata = {{"name", name},
                                   {"sha256", sha256},
                                   {"size", content.size()},
                                   {"target", new_file_in_root(name)}};
  const auto answer =
      client.send("POST", "/uploads/direct", content,
                  {"Idempotency-Key: " + idempotency_key,
                   "X-Upload-Metadata: " + platform::base64url_encode_unpadded(metadata.dump()),
                   "Content-Type: application/octet-stream"});
  return answer.status == 201;
}

// A file put into the space's root through an upload session: its opening, the chunks that
// `chunk` gives from an offset (empty: no more), and its commit; true when all succeeded.
inline bool bare_session_upload(
    BareClient& client, const std::string& name, std::uint64_t size, const std::string& sha256,
    const std::function<std::span<const std::uint8_t>(std::uint64_t offset)>& chunk) {
  const nlohmann::json open = {
      {"name", name}, {"parent_id", nullptr}, {"sha256", sha256}, {"size", size}};
  const auto opened =
      client.send("POST", "/uploads", BareClient::bytes(open.dump()),
                  {"Idempotency-Key: open-" + name, "Content-Type: application/json"});
  if (opened.status != 201) return false;
  const auto session = nlohmann::json::parse(opened.body, nullptr, false);
  if (!session.is_object() || !session.contains("upload_id")) return false;
  const std::string id = session["upload_id"].get<std::string>();
  for (std::uint64_t offset = 0; offset < size;) {
    const auto bytes = chunk(offset);
    if (bytes.empty()) return false;
    const auto sent =
        client.send("PATCH", "/uploads/" + id, bytes,
                    {"Tus-Resumable: 1.0.0", "Upload-Offset: " + std::to_string(offset),
                     "Content-Type: application/offset+octet-stream"});
    if (sent.status != 204) return false;
    offset += bytes.size();
  }
  const nlohmann::json commit = {{"target", new_file_in_root(name)}, {"upload_id", id}};
  const auto committed =
      client.send("POST", "/uploads/" + id + "/commit", BareClient::bytes(commit.dump()),
                  {"Idempotency-Key: commit-" + name, "Content-Type: application/json"});
  return committed.status == 200;
}

// The bytes [offset, end) of a file's content at `revision`, into `sink`; true on a 206 (or a
// 200 when the range is the whole content and `end` is none).
inline bool bare_download(BareClient& client, const std::string& node_id,
                          const std::string& revision, std::uint64_t offset,
                          std::optional<std::uint64_t> end, const BareClient::Sink& sink) {
  std::vector<std::string> headers = {"If-Match: \"" + revision + "\""};
  if (end) {
    headers.push_back("Range: bytes=" + std::to_string(offset) + "-" + std::to_string(*end - 1));
  }
  const auto answer = client.send("GET", "/nodes/" + node_id + "/content", {}, headers, sink);
  return answer.status == (end ? 206 : 200);
}

}  // namespace bench
