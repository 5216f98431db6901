/*
 * Feeds hand-built client errors and file errors to the mapping functions and checks the views
 * that come back. Where a whole view is compared, data that slipped into a member of another kind
 * would fail the test too; the checks on single members name those that must stay empty. Rules
 * with several edges are tested from a table, and the input is printed on a failure.
 */
#include "service/error_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace service {
namespace {
namespace error_view_test {

using protocol::ApiError;
using protocol::ClientError;
using protocol::ErrorCode;

// The default message is there to be dropped: the legal acceptance test passes it along and
// expects no message in the view.
ApiError api(ErrorCode code, std::string message = "m") {
  ApiError error;
  error.code = code;
  error.message = std::move(message);
  return error;
}

TEST(MapClientError, TextFailuresByTheirLeadingBytes) {
  struct Case {
    ClientError error;
    ServiceErrorKind kind;
  };
  // Near misses mark the edges of the prefixes: `proxy_auth_require` is one letter short and stays
  // Network, while `TLS:` in capitals and a bare `tl` are not taken for TLS failures and end as
  // Internal.
  const Case cases[] = {
      {ClientError::network("proxy_auth_required: Basic realm"), ServiceErrorKind::ProxyAuthRequired},
      {ClientError::network("proxy_auth_require"), ServiceErrorKind::Network},
      {ClientError::network("Operation timeout after 15000 ms"), ServiceErrorKind::Network},
      {ClientError::network(""), ServiceErrorKind::Network},
      {ClientError::protocol("tls: certificate verify failed"), ServiceErrorKind::Tls},
      {ClientError::protocol("TLS: certificate verify failed"), ServiceErrorKind::Internal},
      {ClientError::protocol("tl"), ServiceErrorKind::Internal},
      {ClientError::protocol("insecure: serve https"), ServiceErrorKind::InsecureUrl},
      {ClientError::protocol("indirizzo non valido"), ServiceErrorKind::InvalidUrl},
      {ClientError::protocol("indirizzo: segmento di percorso non valido"),
       ServiceErrorKind::InvalidUrl},
      {ClientError::protocol("json: expected a value at 1:1"), ServiceErrorKind::Internal},
      {ClientError::keychain("no Secret Service"), ServiceErrorKind::KeychainUnavailable},
  };
  for (const Case& c : cases) {
    // `c` is const, so the mapping gets a copy and `c.error.text()` can still be printed.
    const ServiceErrorView view = map_client_error(c.error);
    EXPECT_EQ(view, ServiceErrorView::of(c.kind)) << c.error.text();
  }
}

TEST(MapClientError, ServerErrorCarriesCodeRetryAndOrigin) {
  ApiError error = api(ErrorCode::RateLimited, "troppe richieste");
  error.retry_after_s = 30;
  error.set_origin_http_status(429);
  // A rate limit does not pass the address on, so `expected` has no `url`; the comparison also
  // requires `message` and `raw_code` to be empty.
  error.set_origin_url("https://archivio.example/x");
  const ServiceErrorView view = map_client_error(ClientError::api(error));
  ASSERT_EQ(view.kind, ServiceErrorKind::Server);
  ServerErrorView expected;
  expected.code = ErrorCode::RateLimited;
  expected.retry_after_s = 30;
  expected.http_status = 429;
  EXPECT_EQ(view.server, expected);
}

TEST(MapClientError, LegalAcceptanceKeepsOnlyAPlainHttpsUrl) {
  // Outer spaces are trimmed; plain http, a missing host and a user name before the host each cost
  // the link, but the view stays a Server view.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"https://archivio.example/legale", "https://archivio.example/legale"},
      {" https://archivio.example/legale ", "https://archivio.example/legale"},
      {"http://archivio.example/legale", std::nullopt},
      {"https:///legale", std::nullopt},
      {"https://utente@archivio.example/", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [url, kept] : cases) {
    ApiError error = api(ErrorCode::LegalAcceptanceRequired);
    if (url) error.set_origin_url(*url);
    const ServiceErrorView view = map_client_error(ClientError::api(error));
    ASSERT_EQ(view.kind, ServiceErrorKind::Server);
    EXPECT_EQ(view.server->url, kept) << url.value_or("(none)");
    EXPECT_EQ(view.server->message, std::nullopt);
  }
}

TEST(MapClientError, UnknownCodeCarriesCleanedMessageAndRawCodeKnownOnesNeither) {
  ApiError unknown = api(ErrorCode::Unknown, "  quota   del gruppo\tesaurita ");
  unknown.set_origin_raw_code("group_quota");
  unknown.set_origin_url("https://archivio.example/");
  const ServiceErrorView view = map_client_error(ClientError::api(unknown));
  ASSERT_EQ(view.kind, ServiceErrorKind::Server);
  EXPECT_EQ(view.server->message, unknown.user_message());
  // The literal pins the cleaning itself, which the comparison with `user_message()` cannot: outer
  // white space goes, and inner runs, the tab included, become one space.
  EXPECT_THAT(view.server->message, ::testing::Optional(std::string("quota del gruppo esaurita")));
  EXPECT_EQ(view.server->raw_code, "group_quota");
  EXPECT_EQ(view.server->url, std::nullopt);

  // An HTML page as message is no message.
  EXPECT_EQ(map_client_error(ClientError::api(api(ErrorCode::Unknown, "<html>"))).server->message,
            std::nullopt);

  // A known code, given both a message and an address, keeps neither.
  ApiError forbidden = api(ErrorCode::Forbidden, "vietato");
  forbidden.set_origin_url("https://archivio.example/");
  const ServiceErrorView known = map_client_error(ClientError::api(forbidden));
  ASSERT_EQ(known.kind, ServiceErrorKind::Server);
  EXPECT_EQ(known.server->message, std::nullopt);
  EXPECT_EQ(known.server->url, std::nullopt);
  EXPECT_EQ(known.server->code, ErrorCode::Forbidden);
}

TEST(MapClientError, ClientTooOldCarriesTheMinimumVersionOrNothing) {
  ApiError with = api(ErrorCode::ClientTooOld);
  with.min_version = "2.0.0";
  EXPECT_EQ(map_client_error(ClientError::api(with)), ServiceErrorView::client_too_old("2.0.0"));
  // No version from the server gives an empty string, still under the ClientTooOld kind.
  EXPECT_EQ(map_client_error(ClientError::api(api(ErrorCode::ClientTooOld))),
            ServiceErrorView::client_too_old(""));
}

TEST(MapClientError, ArchiveMovedCarriesTheCheckedNewBase) {
  // The three trailing slashes go while the path stays; plain http is refused and gives the same
  // empty address as no record at all.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"https://nuovo.example/base///", "https://nuovo.example/base"},
      {"https://nuovo.example", "https://nuovo.example"},
      {"http://nuovo.example", ""},
      {std::nullopt, ""},
  };
  for (const auto& [new_base, expected] : cases) {
    ApiError error = api(ErrorCode::ArchiveMoved);
    if (new_base) error.moved = protocol::ArchiveMoved{*new_base};
    EXPECT_EQ(map_client_error(ClientError::api(error)), ServiceErrorView::archive_moved(expected))
        << new_base.value_or("(no record)");
  }
}

TEST(DiscardIoError, EveryLocalFailureIsInternalWithoutItsText) {
  // The texts differ, one quoting a path and one empty, yet each view must equal the bare Internal
  // one.
  for (const platform::FsError& error :
       {platform::FsError{"Permission denied (os error 13): /home/anna/Velucarta",
                          platform::FsErrorKind::PermissionDenied},
        platform::FsError{"", platform::FsErrorKind::NoSpace},
        platform::FsError{"x", platform::FsErrorKind::Other}}) {
    EXPECT_EQ(discard_io_error(error), ServiceErrorView::of(ServiceErrorKind::Internal))
        << error.message;
  }
}

// Names pair with enumerators by position, so the checks at the end of the list notice a name
// missing or added further up.
TEST(ServiceErrorKind, WireNamesInDeclarationOrder) {
  EXPECT_EQ(ServiceErrorKind(ServiceErrorKind::InvalidUrl).wire_name(), "invalid_url");
  EXPECT_EQ(ServiceErrorKind(ServiceErrorKind::NotVelucarta).wire_name(), "not_velucarta");
  EXPECT_EQ(ServiceErrorKind(ServiceErrorKind::BrowserLoginFailed).wire_name(),
            "browser_login_failed");
  EXPECT_EQ(ServiceErrorKind(ServiceErrorKind::Internal).wire_name(), "internal");
  EXPECT_EQ(ServiceErrorKind::kVariantCount, 25u);
}

}  // namespace error_view_test
}  // namespace
}  // namespace service
