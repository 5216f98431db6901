/*
 * Sends the sign-in requests that need no access token and decides whether an address serves a
 * usable API. The sign-in calls serialize their record and pass it to post_reading, which sends it
 * through send_plain and gives the answer to a reader; the GET calls use send_plain directly.
 * probe_server combines the smaller steps: probe_get fetches, read_probe_error maps refusals,
 * check_discovery_answer judges the description, and the page markers decide what is left. Nothing
 * is stored here between calls; the shared state is in the HttpCore passed in.
 */
#include "http/core/sign_in_requests.h"

#include <array>

#include "http/core/answers.h"
#include "platform/check.h"
#include "platform/text/unicode.h"
#include "protocol/api_error.h"
#include "protocol/json_value/parse.h"

namespace http {
namespace {

using protocol::ClientError;
using protocol::ErrorCode;
using transport::Method;

// Entries must be lower case, because they are searched for in lower-cased text; one with a
// capital letter would never match.
constexpr std::array<std::string_view, 4> kProductMarkers{"--be-primary", "quindara", "velucarta",
                                                          "velu carta"};

template <typename T>
std::expected<T, ClientError> sign_in_failed(ClientError error) {
  return std::expected<T, ClientError>(std::unexpect, std::move(error));
}

// Use it for fixed words only. A refused segment ends in the CHECK, not in an error the caller can
// handle.
std::string endpoint(const HttpCore& core, std::initializer_list<std::string_view> segments) {
  auto url = core.endpoint_url(segments);
  // The segments here are fixed words, which the rule never refuses.
  CHECK(url.has_value(), "a fixed endpoint was refused");
  return std::move(*url);
}

// Sends one request without a token. `body` (empty for none) must outlive the answer's reading.
std::expected<transport::Response, ClientError> send_plain(HttpCore& core, Method method,
                                                           std::string url,
                                                           const std::string& body) {
  transport::Request request;
  request.method = method;
  request.url = std::move(url);
  request.headers = {{"Accept", "application/json"},
                     {"Accept-Language", core.config().language},
                     {"X-Client-Version", core.config().client_version}};
  // Content-Type is appended last, so the three common headers keep their order. A GET leaves the
  // request's body unset.
  if (method == Method::Post) {
    request.headers.emplace_back("Content-Type", std::string(kJsonContentType));
    request.body = body;
  }
  return core.send(request);
}

// POSTs `body` to auth/`action` and reads the answer with `read`.
template <typename Read>
auto post_reading(HttpCore& core, std::string_view action, const std::string& body, Read read)
    -> decltype(read(std::declval<transport::Response&>())) {
  using Result = decltype(read(std::declval<transport::Response&>()));
  auto answer = send_plain(core, Method::Post, endpoint(core, {"auth", action}), body);
  // Building Result this way requires read to return a std::expected whose error is a ClientError.
  if (!answer) return Result(std::unexpect, std::move(answer.error()));
  return read(*answer);
}

// The text with each byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const std::size_t start = offset;
    // On success offset has moved past the sequence, and the bytes from start are copied
    // unchanged. On failure scanning resumes one byte after start, so the bytes FF FE before a
    // word become two replacement characters and the word survives.
    if (platform::unicode::next_code_point(bytes, offset)) {
      out.append(bytes.substr(start, offset - start));
    } else {
      out += "\xEF\xBF\xBD";
      offset = start + 1;
    }
  }
  return out;
}

ProbeError classify_page(std::string_view body) {
  if (looks_like_product_page(body)) return {ProbeError::ProductPage{}};
  return {ProbeError::NotArchive{}};
}

}  // namespace

std::expected<protocol::LoginResponse, ClientError> password_login(
    HttpCore& core, const protocol::LoginRequest& request) {
  // The serialized string is a temporary that lives until the end of this statement, so it
  // outlasts both the sending and the reading inside post_reading.
  return post_reading(core, "login", request.serialize(), read_login_response);
}

std::expected<protocol::TokenPair, ClientError> send_two_factor_code(
    HttpCore& core, const protocol::TwoFactorRequest& request) {
  return post_reading(core, "2fa", request.serialize(), read_token_pair);
}

std::expected<protocol::TokenPair, ClientError> exchange_login_code(
    HttpCore& core, const protocol::ExchangeRequest& request) {
  // This answer has a reader of its own because tokens may come with or without a "result" tag. A
  // second-step answer is not accepted here and becomes a protocol error starting with "json: ".
  return post_reading(
      core, "exchange", request.serialize(),
      [](transport::Response& answer) -> std::expected<protocol::TokenPair, ClientError> {
        auto value = read_json_response(answer);
        if (!value) return sign_in_failed<protocol::TokenPair>(std::move(value.error()));
        auto tokens = protocol::exchange_answer_from_value(std::move(*value));
        if (!tokens) {
          return sign_in_failed<protocol::TokenPair>(
              ClientError::protocol("json: " + tokens.error().message()));
        }
        return std::move(*tokens);
      });
}

std::expected<protocol::TokenPair, ClientError> refresh_tokens(
    HttpCore& core, const protocol::RefreshRequest& request) {
  return post_reading(core, "refresh", request.serialize(), read_token_pair);
}

std::expected<protocol::ServerInfo, ClientError> fetch_server_info(HttpCore& core) {
  // The empty body is a temporary that is gone before the answer is read. That is harmless,
  // because a GET never puts it into the request.
  auto answer = send_plain(core, Method::Get, endpoint(core, {"server-info"}), {});
  if (!answer) return sign_in_failed<protocol::ServerInfo>(std::move(answer.error()));
  return read_server_info(*answer);
}

std::expected<ProbeAnswer, ClientError> probe_get(HttpCore& core, const std::string& url) {
  auto answer = send_plain(core, Method::Get, url, {});
  if (!answer) return sign_in_failed<ProbeAnswer>(std::move(answer.error()));
  ProbeAnswer probe;
  probe.status = answer->status();
  // A body that cannot be read is not a failure: it stays empty, and the caller still gets the
  // status to classify.
  if (auto body = answer->read_all(kProbePageLimit)) probe.body = std::move(*body);
  return probe;
}

ClientError read_probe_error(std::uint16_t status, std::string_view body) {
  auto value = protocol::json_value::parse_body(body);
  if (value) {
    // An error record in the body takes precedence over the status, since it can be more precise:
    // a 403 may say ip_not_allowed.
    if (auto error = protocol::ApiError::from_error_body(*value)) {
      error->set_origin_http_status(status);
      return ClientError::api(std::move(*error));
    }
  }
  // Without such a record the status decides, helped by the JSON value if the body parsed. An
  // empty 503 becomes Maintenance with the message "HTTP 503".
  const auto code = ErrorCode::from_http_status(status, value ? &*value : nullptr);
  if (!code) return ClientError::protocol("risposta " + std::to_string(status) + " non conforme");
  protocol::ApiError error;
  error.code = *code;
  error.message = "HTTP " + std::to_string(status);
  error.set_origin_http_status(status);
  return ClientError::api(std::move(error));
}

std::expected<protocol::ServerInfo, ProbeError> check_discovery_answer(std::uint16_t status,
                                                                       std::string_view body) {
  if (status < 200 || status > 299) return std::unexpected(classify_page(body));
  auto value = protocol::json_value::parse_body(body);
  if (!value || !value->is_object()) return std::unexpected(classify_page(body));
  // The api_version key is the dividing line. Without it the body is judged as an ordinary page;
  // with it, every later mismatch is UnsupportedApi.
  const auto version = value->find("api_version");
  if (version == value->end()) return std::unexpected(classify_page(body));
  // Only the string "1" passes; the number 1 is refused as well.
  if (!version->is_string() || version->get_ref<const std::string&>() != "1") {
    return std::unexpected(ProbeError{ProbeError::UnsupportedApi{}});
  }
  // This moves the parsed value away, so version must not be used after this line.
  auto info = protocol::ServerInfo::from_value(std::move(*value));
  if (!info || !protocol::features_include_tus(info->features)) {
    return std::unexpected(ProbeError{ProbeError::UnsupportedApi{}});
  }
  return std::move(*info);
}

bool looks_like_product_page(std::string_view body) {
  const std::string text = platform::unicode::to_lower(lossy_utf8(body));
  for (const std::string_view marker : kProductMarkers) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::expected<protocol::ServerInfo, ProbeError> probe_server(HttpCore& core) {
  auto first = probe_get(core, endpoint(core, {"server-info"}));
  if (!first) return std::unexpected(ProbeError{ProbeError::Client{std::move(first.error())}});
  const std::uint16_t status = first->status;
  // A 403 counts as a Client error only when the body gives a code more precise than Forbidden or
  // Unknown.
  if (status == 403) {
    ClientError error = read_probe_error(status, first->body);
    if (error.kind() == ClientError::Kind::Api && error.api_error().code != ErrorCode::Forbidden &&
        error.api_error().code != ErrorCode::Unknown) {
      return std::unexpected(ProbeError{ProbeError::Client{std::move(error)}});
    }
    return std::unexpected(ProbeError{ProbeError::Forbidden{}});
  }
  // These statuses are kept as errors with their own code, and the typed page is not asked.
  if (status == 426 || status == 429 || status >= 500) {
    return std::unexpected(ProbeError{ProbeError::Client{read_probe_error(status, first->body)}});
  }
  auto info = check_discovery_answer(status, first->body);
  // Only NotArchive leads to a second request; a usable description, a product page or an
  // unsupported API is already final.
  if (info || !info.error().is<ProbeError::NotArchive>()) return info;

  // Nothing at the API: the page of the address as typed may still be the product's.
  std::string path = core.base_url().path();
  // Removes the API part to get back to the typed address: /base/api/sync/v1 becomes /base. For an
  // address without a path nothing remains, and "/" is used.
  if (path.ends_with(kApiPath)) path.resize(path.size() - kApiPath.size());
  if (path.empty()) path = "/";
  auto page = probe_get(core, core.base_url().origin() + path);
  // The first request did get an answer, so a failure here means NotArchive and not a Client
  // error.
  if (!page) return std::unexpected(ProbeError{ProbeError::NotArchive{}});
  // The status of this page is ignored; only its text counts.
  return std::unexpected(classify_page(page->body));
}

}  // namespace http
