// The account's requests beside the sync operations: the legal-terms status, the organisation
// logo and the web hand-off.
#include <array>
#include <nlohmann/json.hpp>

#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "http/core/answers.h"
#include "http/url.h"
#include "protocol/json_pretty.h"
#include "protocol/trimmed_text.h"

namespace http {
namespace {

using protocol::ClientError;

constexpr std::string_view kHandoffPath = "/api/v1/desktop/web-handoff";
constexpr std::string_view kLogoTooLarge = "logo oltre la dimensione massima";
// Compared whole and case-sensitively with both the error code and the reason of a refusal, so
// either member may carry one.
constexpr std::array<std::string_view, 4> kTwoFactorCodes{"two_factor", "2fa_required",
                                                          "mfa_required", "two_factor_required"};

// The three headers of a request built by hand, in their order.
std::vector<std::pair<std::string, std::string>> bearer_headers(const HttpClientConfig& config,
                                                                const std::string& token) {
  return {{"Authorization", "Bearer " + token},
          {"Accept", "application/json"},
          {"X-Client-Version", config.client_version}};
}

// "required" and "enforced" of the answer's "legal" member; none when it says nothing usable.
std::optional<bool> legal_terms_due(const nlohmann::json& answer) {
  // An absent or malformed "legal" gives no answer, while an explicit null is an answer: nothing
  // is due. Callers must keep the empty result apart from false.
  if (!answer.is_object()) return std::nullopt;
  const auto legal = answer.find("legal");
  if (legal == answer.end()) return std::nullopt;
  if (legal->is_null()) return false;
  if (!legal->is_object()) return std::nullopt;
  const auto required = legal->find("required");
  if (required == legal->end() || !required->is_boolean()) return std::nullopt;
  const auto enforced = legal->find("enforced");
  // A missing or non-boolean "enforced" counts as true, so {"required": true} alone yields true,
  // and only an explicit false turns it off.
  const bool is_enforced =
      enforced == legal->end() || !enforced->is_boolean() || enforced->get<bool>();
  return required->get<bool>() && is_enforced;
}

// A tag we may send back in If-None-Match inside double quotes: a tag we saved is visible
// ASCII without quotes; anything else is not sent, so a damaged record cannot shape the header.
bool sendable_tag(std::string_view tag) {
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, and so
  // below the space, or above '~'.
  for (const char c : tag) {
    if (c < ' ' || c > '~' || c == '"') return false;
  }
  return true;
}

// The member as a text, or its "code" member as a text.
std::optional<std::string> text_or_code(const nlohmann::json& body, const char* name) {
  // Accepts both shapes of a refusal: {"error": "x"} and {"error": {"code": "x"}} each give "x". A
  // member of another type is treated as absent.
  const auto member = body.find(name);
  if (member == body.end()) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  if (member->is_object()) {
    const auto code = member->find("code");
    if (code != member->end() && code->is_string()) return code->get<std::string>();
  }
  return std::nullopt;
}

// A reason the server may add: 1 to 40 ASCII letters, digits or "_". Anything else is dropped,
// so the texts made from it never carry more than such a word.
bool reason_counts(std::string_view reason) {
  if (reason.empty() || reason.size() > 40) return false;
  for (const char c : reason) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_';
    if (!word) return false;
  }
  return true;
}

bool is_two_factor(const std::optional<std::string>& text) {
  if (!text) return false;
  for (const std::string_view code : kTwoFactorCodes) {
    if (*text == code) return true;
  }
  return false;
}

// The order decides when several signs are present. The reason and the two-factor codes are looked
// at before the status, so a 403 with error "handoff_disabled" and reason "2fa_required" becomes
// TwoFactorRequired, not Disabled. A body that is missing or no object leaves both texts empty,
// and the status alone decides.
HandoffError classify_refusal(std::uint16_t status, const std::optional<nlohmann::json>& body) {
  std::optional<std::string> code;
  std::optional<std::string> reason;
  if (body && body->is_object()) {
    code = text_or_code(*body, "error");
    reason = text_or_code(*body, "reason");
  }
  // Must precede the uses below, since Disabled carries the reason onward. The code needs no such
  // filter: it is compared and then dropped.
  if (reason && !reason_counts(*reason)) reason.reset();
  if (reason == "brontel_account") return {HandoffError::ExcludedAccount{}};
  if (is_two_factor(code) || is_two_factor(reason)) return {HandoffError::TwoFactorRequired{}};
  if (status == 403 && code == "handoff_disabled") return {HandoffError::Disabled{reason}};
  if (status == 404) return {HandoffError::NotAvailable{}};
  if (status == 422) return {HandoffError::PageNotAllowed{}};
  return {HandoffError::Http{status}};
}

// The sync API's base with its path moved out of the sync API: under the address the user
// typed, at the hand-off's path.
std::expected<std::string, UrlError> handoff_url(const Url& base) {
  // Trailing slashes go first, or the suffix test would miss the API path. A base path of "/cloud"
  // + kApiPath + "/" shrinks to "/cloud" and ends as "/cloud/api/v1/desktop/web-handoff"; a path
  // without that suffix is kept whole.
  std::string_view path = base.path();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.ends_with(kApiPath)) path.remove_suffix(kApiPath.size());
  auto url = base.with_path_and_query(std::string(path) + std::string(kHandoffPath), std::nullopt);
  if (!url) return std::unexpected(std::move(url.error()));
  return url->text();
}

// T appears only in the return type and cannot be deduced, so callers name it.
template <class T>
std::expected<T, HandoffError> refused(HandoffError error) {
  return std::expected<T, HandoffError>(std::unexpect, std::move(error));
}

}  // namespace

// Every failure, from a missing token to an unreadable body, gives the same empty result, meaning
// that the status is not known. The cached token is used as it stands, with no attempt to renew
// it.
std::optional<bool> ApiClient::legal_status(SpaceClient& /*client*/) {
  std::optional<std::string> token;
  {
    // Held just for the copy, so other users of the token do not wait for the network request
    // below.
    const std::lock_guard lock(token_mutex_);
    token = cached_access_token_;
  }
  if (!token) return std::nullopt;
  auto url = core_->endpoint_url({"legal", "status"});
  if (!url) return std::nullopt;
  transport::Request request;
  request.method = transport::Method::Get;
  request.url = std::move(*url);
  request.headers = bearer_headers(core_->config(), *token);
  auto answer = core_->send(request);
  if (!answer || answer->status() != 200) return std::nullopt;
  const auto body = read_json_body(*answer, kJsonBodyLimit);
  if (!body) return std::nullopt;
  return legal_terms_due(*body);
}

std::expected<LogoFetch, ClientError> ApiClient::download_logo(
    SpaceClient& client, const std::optional<std::string>& saved_etag, bool dark) {
  using Result = std::expected<LogoFetch, ClientError>;
  HeaderPairs headers;
  // Without a usable saved tag the request goes out unconditional and the whole image is fetched
  // again.
  if (saved_etag && sendable_tag(*saved_etag)) {
    headers.emplace_back("If-None-Match", "\"" + *saved_etag + "\"");
  }
  QueryPairs query;
  if (dark) query.emplace_back("variant", "dark");
  const std::string path[] = {"account", "logo"};
  auto answer = client.send_authorized(RequestKind::get(), path, query, headers);
  if (!answer) return Result(std::unexpect, std::move(answer.error()));
  // These two statuses are normal outcomes here and must be picked out before the range check,
  // which would turn them into errors.
  if (answer->status() == 304) return LogoFetch{LogoFetch::NotModified{}};
  if (answer->status() == 404) return LogoFetch{LogoFetch::NoLogo{}};
  if (answer->status() < 200 || answer->status() > 299) {
    return Result(std::unexpect, read_response(*answer));
  }

  LogoFetch::Image image;
  if (const auto type = printable_header(answer->header("Content-Type"))) {
    image.content_type = std::string(*type);
  }
  if (const auto tag = printable_header(answer->header("ETag"))) {
    image.etag = protocol::normalize_etag(*tag);
  }
  // One byte past the limit tells a logo that is too large; nothing after it is read.
  image.bytes.resize(kLogoMaxBytes + 1);
  // A read may return fewer bytes than asked, so each one appends at got. The loop condition keeps
  // the requested length above zero, which is why a count of 0 can be taken as the end of the
  // body.
  std::size_t got = 0;
  while (got < image.bytes.size()) {
    auto n = answer->read(reinterpret_cast<char*>(image.bytes.data()) + got,
                          image.bytes.size() - got);
    if (!n) {
      // An interrupted read delivered nothing and got is unchanged, so the same read is simply
      // repeated.
      if (n.error().kind == protocol::json_text::StreamError::Kind::Interrupted) continue;
      const std::string text =
          answer->body_failure() ? answer->body_failure()->description : n.error().message;
      return Result(std::unexpect, ClientError::network("logo: " + text));
    }
    if (*n == 0) break;
    got += *n;
  }
  // True only when the extra byte was filled: a logo of exactly kLogoMaxBytes passes, one byte
  // more is refused.
  if (got > kLogoMaxBytes) return Result(std::unexpect, ClientError::protocol(std::string(kLogoTooLarge)));
  image.bytes.resize(got);
  return LogoFetch{std::move(image)};
}

std::expected<std::string, HandoffError> ApiClient::web_handoff(SpaceClient& /*client*/,
                                                                std::string_view target,
                                                                std::chrono::milliseconds limit) {
  // Accepts only a path on the site itself: "/account" passes, while "account" and "//host/page",
  // which a browser would read as another host, are refused before any request is made. The empty
  // test comes first because front() needs a character.
  if (target.empty() || target.front() != '/' || target.starts_with("//")) {
    return refused<std::string>({HandoffError::PageNotAllowed{}});
  }
  auto token = ensure_fresh_token(refresh_epoch());
  if (!token) return refused<std::string>({HandoffError::NoSession{}});
  const Url& base = core_->base_url();
  auto url = handoff_url(base);
  if (!url) return refused<std::string>({HandoffError::Http{}});

  std::string body;
  // The object writes into body, so finish() has to run before body is copied into the request.
  protocol::json_pretty::Object object(body, 0);
  protocol::json_pretty::write_text_field(object, "target", target);
  object.finish();
  transport::Request request;
  request.method = transport::Method::Post;
  request.url = std::move(*url);
  request.headers = bearer_headers(core_->config(), *token);
  request.headers.emplace_back("Content-Type", std::string(kJsonContentType));
  request.body = body;
  request.timeout = limit;

  // Not paced: someone is waiting for the page to open.
  const RoutedAgent routed = core_->router().current_agent();
  auto answer = routed.agent->send(request);
  if (!answer) {
    // Passes back the generation obtained together with the agent, so the failure is tied to the
    // agent that sent this request.
    core_->router().report_failure(routed.generation, answer.error());
    const ClientError error = map_transport_error(answer.error());
    // Asked before the kind, so a timeout is reported as Timeout whatever kind it has.
    if (error.is_timeout()) return refused<std::string>({HandoffError::Timeout{}});
    if (error.kind() == ClientError::Kind::Network) {
      return refused<std::string>({HandoffError::Network{}});
    }
    return refused<std::string>({HandoffError::Http{}});
  }
  // An unreadable body is not yet an error: a refusal can still be classified by its status, and
  // only a 200 needs the object.
  std::optional<nlohmann::json> reply;
  if (auto value = read_json_body(*answer, kJsonBodyLimit)) reply = std::move(*value);
  if (answer->status() != 200) return refused<std::string>(classify_refusal(answer->status(), reply));

  if (!reply || !reply->is_object()) return refused<std::string>({HandoffError::InvalidAnswer{}});
  const auto link_text = reply->find("url");
  if (link_text == reply->end() || !link_text->is_string()) {
    return refused<std::string>({HandoffError::InvalidAnswer{}});
  }
  auto link = Url::parse(link_text->get<std::string>());
  if (!link) return refused<std::string>({HandoffError::InvalidAnswer{}});
  // The link must belong to the same site as the configured base. What is returned is the text of
  // the parsed link, the value that was checked, rather than the raw string from the answer.
  if (!same_site(*link, base)) return refused<std::string>({HandoffError::OtherSite{}});
  return link->text();
}

}  // namespace http
