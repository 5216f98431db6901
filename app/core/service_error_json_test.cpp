/*
 * Pins the exact JSON the page receives for service errors. Each case pairs an error with its
 * expected text; the object form goes through expect_golden, and the first test also compares the
 * serialised text. Together the tests cover server errors with and without their data, the two
 * other kinds that carry a member, and the kinds that are written bare. A change to a wire name or
 * to the set of members shows up here as a failed comparison.
 */
#include "app/core/service_error_json.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/golden_json.h"

namespace app::view {
namespace {
namespace core_service_error_json_test {

using service::ServerErrorView;
using service::ServiceErrorKind;
using service::ServiceErrorView;
using ::test_support::expect_golden;

// Wraps the data as a server error, to keep the rows of the table short.
ServiceErrorView server(ServerErrorView data) {
  return ServiceErrorView::server_error(std::move(data));
}

TEST(ServiceErrorJson, GoldenErrors) {
  // Sets a URL and a status but no delay, so the golden text must hold a null retry_after_s beside
  // the two optional members.
  ServerErrorView legal;
  legal.code = protocol::ErrorCode::LegalAcceptanceRequired;
  legal.url = "https://archivio.example/termini";
  legal.http_status = 403;
  ServerErrorView unknown;
  // The name is not one the protocol knows, so the code is written as unknown and raw_code alone
  // keeps what the server sent.
  unknown.code = protocol::ErrorCode::match_wire_name("piano_scaduto");
  unknown.message = "Il piano \"Base\" è scaduto";
  unknown.raw_code = "piano_scaduto";
  unknown.http_status = 402;
  ServerErrorView limited;
  limited.code = protocol::ErrorCode::RateLimited;
  // Leaves http_status unset: the delay appears as the number 30 and no status member follows it.
  limited.retry_after_s = 30;

  // The last row starts from an I/O error whose text holds a local path; its golden text is the
  // bare internal kind, so neither message nor path may reach the page.
  const std::vector<std::pair<ServiceErrorView, std::string>> cases = {
      {server({protocol::ErrorCode::Internal, {}, {}, {}, {}, {}}),
       R"({"kind":"server","code":"internal","retry_after_s":null})"},
      {server(limited), R"({"kind":"server","code":"rate_limited","retry_after_s":30})"},
      {server(legal),
       R"({"kind":"server","code":"legal_acceptance_required","retry_after_s":null,"url":"https://archivio.example/termini","http_status":403})"},
      {server(unknown),
       R"({"kind":"server","code":"unknown","retry_after_s":null,"message":"Il piano \"Base\" è scaduto","raw_code":"piano_scaduto","http_status":402})"},
      {ServiceErrorView::client_too_old(""), R"({"kind":"client_too_old","min_version":""})"},
      {ServiceErrorView::client_too_old("1.9.0"),
       R"({"kind":"client_too_old","min_version":"1.9.0"})"},
      {ServiceErrorView::archive_moved(""), R"({"kind":"archive_moved","new_url":""})"},
      {ServiceErrorView::archive_moved("https://nuovo.example"),
       R"({"kind":"archive_moved","new_url":"https://nuovo.example"})"},
      {service::discard_io_error({"Permission denied (os error 13): /home/anna/Velucarta",
                                  platform::FsErrorKind::PermissionDenied}),
       R"({"kind":"internal"})"},
  };
  for (const auto& [error, golden] : cases) {
    // The golden text is passed a second time as the label, so a failure names its own case.
    expect_golden(write_service_error(error), golden, golden);
    // A plain string comparison, so member order, spacing and unescaped letters such as è have to
    // match too.
    EXPECT_EQ(write_service_error_text(error), golden);
  }
}

// A server kind that lost its data on the way is still the object the page expects.
TEST(ServiceErrorJson, ServerKindWithoutItsDataWritesTheRequiredMembers) {
  // Setting the kind by hand leaves the server data empty, which makes the writer fall back to a
  // default ServerErrorView; its code is written as unknown and its delay as null.
  ServiceErrorView error;
  error.kind = ServiceErrorKind::Server;
  expect_golden(write_service_error(error),
                R"({"kind":"server","code":"unknown","retry_after_s":null})", "no data");
}

TEST(ServiceErrorJson, KindsWithoutData) {
  // Server, ClientTooOld and ArchiveMoved are left out, since they write further members and are
  // covered by the tests above. A new kind without data belongs in this list.
  const std::vector<std::pair<ServiceErrorKind, std::string>> cases = {
      {ServiceErrorKind::InvalidUrl, R"({"kind":"invalid_url"})"},
      {ServiceErrorKind::InsecureUrl, R"({"kind":"insecure_url"})"},
      {ServiceErrorKind::Tls, R"({"kind":"tls"})"},
      {ServiceErrorKind::Network, R"({"kind":"network"})"},
      {ServiceErrorKind::ServerNotResponding, R"({"kind":"server_not_responding"})"},
      {ServiceErrorKind::ServerNotSupported, R"({"kind":"server_not_supported"})"},
      {ServiceErrorKind::ServerTooOld, R"({"kind":"server_too_old"})"},
      {ServiceErrorKind::NotVelucarta, R"({"kind":"not_velucarta"})"},
      {ServiceErrorKind::FolderNotEmpty, R"({"kind":"folder_not_empty"})"},
      {ServiceErrorKind::ServerForbidden, R"({"kind":"server_forbidden"})"},
      {ServiceErrorKind::Keychain, R"({"kind":"keychain"})"},
      {ServiceErrorKind::LocalFolder, R"({"kind":"local_folder"})"},
      {ServiceErrorKind::ProxyAuthRequired, R"({"kind":"proxy_auth_required"})"},
      {ServiceErrorKind::FolderInUse, R"({"kind":"folder_in_use"})"},
      {ServiceErrorKind::FolderUnknownOwner, R"({"kind":"folder_unknown_owner"})"},
      {ServiceErrorKind::AlreadyRunning, R"({"kind":"already_running"})"},
      {ServiceErrorKind::LoginRequired, R"({"kind":"login_required"})"},
      {ServiceErrorKind::KeychainUnavailable, R"({"kind":"keychain_unavailable"})"},
      {ServiceErrorKind::BrowserLoginTimeout, R"({"kind":"browser_login_timeout"})"},
      {ServiceErrorKind::BrowserLoginCancelled, R"({"kind":"browser_login_cancelled"})"},
      {ServiceErrorKind::BrowserLoginFailed, R"({"kind":"browser_login_failed"})"},
      {ServiceErrorKind::Internal, R"({"kind":"internal"})"},
  };
  for (const auto& [kind, golden] : cases) {
    expect_golden(write_service_error(ServiceErrorView::of(kind)), golden, golden);
  }
}

}  // namespace core_service_error_json_test
}  // namespace
}  // namespace app::view
