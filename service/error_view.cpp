/*
 * Sorts a client failure by its kind first and, for an API error, by the server's code. The views
 * come out of the static factories below, so a kind and the data that belongs to it are set
 * together. Network and protocol failures are told apart by tests on their detail, which is then
 * left behind; only API errors hand data on to the view.
 */
#include "service/error_view.h"

#include <utility>

#include "platform/check.h"
#include "protocol/web_url.h"

namespace service {
namespace {

bool begins_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

ServiceErrorView map_api_error(protocol::ApiError error) {
  using protocol::ErrorCode;
  if (error.code == ErrorCode::ClientTooOld) {
    return ServiceErrorView::client_too_old(std::move(error.min_version).value_or(""));
  }
  if (error.code == ErrorCode::ArchiveMoved) {
    std::optional<std::string> url;
    // No record of the move and an address the check refuses both leave `url` empty, and the view
    // then carries an empty string.
    if (error.moved) url = protocol::checked_web_base_url(error.moved->new_base_url);
    return ServiceErrorView::archive_moved(std::move(url).value_or(""));
  }
  ServerErrorView server;
  server.code = error.code;
  server.retry_after_s = error.retry_after_s;
  // An address that came with any other code is left out of the view.
  if (error.code == ErrorCode::LegalAcceptanceRequired) {
    server.url = protocol::checked_optional_web_url(error);
  }
  if (error.code == ErrorCode::Unknown) server.message = error.user_message();
  if (error.origin) {
    server.raw_code = std::move(error.origin->raw_code);
    server.http_status = error.origin->http_status;
  }
  return ServiceErrorView::server_error(std::move(server));
}

}  // namespace

ServiceErrorView ServiceErrorView::of(ServiceErrorKind kind) {
  // A view of one of these three kinds built here would lack the data its kind promises; each has
  // a factory of its own.
  CHECK(kind != ServiceErrorKind::Server && kind != ServiceErrorKind::ClientTooOld &&
            kind != ServiceErrorKind::ArchiveMoved,
        "an error view of a kind with data is built without it");
  ServiceErrorView view;
  view.kind = kind;
  return view;
}

ServiceErrorView ServiceErrorView::server_error(ServerErrorView server) {
  ServiceErrorView view;
  view.kind = ServiceErrorKind::Server;
  view.server = std::move(server);
  return view;
}

ServiceErrorView ServiceErrorView::client_too_old(std::string min_version) {
  ServiceErrorView view;
  view.kind = ServiceErrorKind::ClientTooOld;
  view.min_version = std::move(min_version);
  return view;
}

ServiceErrorView ServiceErrorView::archive_moved(std::string new_url) {
  ServiceErrorView view;
  view.kind = ServiceErrorKind::ArchiveMoved;
  view.new_url = std::move(new_url);
  return view;
}

ServiceErrorView map_client_error(protocol::ClientError error) {
  using Kind = protocol::ClientError::Kind;
  switch (error.kind()) {
    case Kind::Network:
      return ServiceErrorView::of(begins_with(error.detail(), "proxy_auth_required")
                                      ? ServiceErrorKind::ProxyAuthRequired
                                      : ServiceErrorKind::Network);
    case Kind::Protocol: {
      const std::string& text = error.detail();
      // Asked before the prefixes; a failure that passes none of the three tests ends as Internal,
      // as a JSON parse failure does.
      if (error.is_tls()) return ServiceErrorView::of(ServiceErrorKind::Tls);
      if (begins_with(text, "insecure")) return ServiceErrorView::of(ServiceErrorKind::InsecureUrl);
      if (begins_with(text, "indirizzo")) return ServiceErrorView::of(ServiceErrorKind::InvalidUrl);
      return ServiceErrorView::of(ServiceErrorKind::Internal);
    }
    case Kind::Keychain:
      return ServiceErrorView::of(ServiceErrorKind::KeychainUnavailable);
    case Kind::Api:
      // `error` is this function's own copy, so its API error can be moved on.
      return map_api_error(std::move(error.api_error()));
  }
  CHECK(false, "a client error of no known kind");
  return ServiceErrorView::of(ServiceErrorKind::Internal);
}

ServiceErrorView discard_io_error(platform::FsError /*error*/) {
  return ServiceErrorView::of(ServiceErrorKind::Internal);
}

}  // namespace service
