/*
 * Tests what the client's operations have in common: sending with a token that is refreshed and
 * retried once, finding a space's root id, and keeping tokens out of error texts and proxy logs.
 * It also covers the conditional ransomware list, reports and sign-out. Each test signs in to a
 * fresh loopback account, takes a client from it, and scripts an answer or changes the server's
 * state before the call under test. It then compares the result with the requests the server
 * captured and, where the session matters, with what the session store still holds.
 */
#include "http/client/space_client.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/proxy/decide.h"
#include "testing/expected_matchers.h"
#include "testing/harness/signed_in_account.h"
#include "testing/wire_json.h"

namespace http {
namespace {
namespace client_space_client_test {

using protocol::ClientError;
using protocol::ErrorCode;
using test_support::CapturedRequest;
using test_support::ScriptedAnswer;
using test_support::SignedInAccount;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsNull;
using testing::Not;
using testing::NotNull;
using testing_support::IsApiError;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

// Routes as the server names them; the same text selects a script, a count and a captured request.
constexpr const char* kAccount = "GET account";
constexpr const char* kRefresh = "POST auth/refresh";

ScriptedAnswer scripted(int status, std::string body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers = std::move(headers);
  return answer;
}

// Keeps the order of arrival, so ElementsAre on the result checks the sequence of requests and not
// just which ones were made.
std::vector<std::string> routes_of(const std::vector<CapturedRequest>& requests) {
  std::vector<std::string> routes;
  for (const auto& request : requests) routes.push_back(request.route);
  return routes;
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

// guard_space and cached_root_id are reached through the concrete class, while the factory methods
// return the interface's handle. The reference is valid only while a handle keeps the client
// alive, and a client of another type would throw std::bad_cast.
SpaceClient& as_space(const SyncApiHandle& handle) { return dynamic_cast<SpaceClient&>(*handle); }

TEST(SendAuthorized, AnExpiredTokenIsRefreshedOnceAndTheRequestRepeatedWithTheNewOne) {
  SignedInAccount account;
  const auto client = account.personal_client();
  account.expire_access_token();

  EXPECT_THAT(client->account(), IsOk());
  const auto requests = account.server->requests();
  // The rejected read, one refresh, then the same read again; the caller sees only the final
  // success.
  EXPECT_THAT(routes_of(requests), ElementsAre(kAccount, kRefresh, kAccount));
  // Taken after the call, so it holds the refreshed token, while account.tokens still has the pair
  // from sign-in. The first request must carry the old token and the repeat the new one.
  const auto fresh = client->api().session_snapshot();
  ASSERT_TRUE(fresh.has_value() && fresh->access_token.has_value());
  EXPECT_EQ(requests[0].header("Authorization"), bearer(account.tokens.access_token));
  EXPECT_EQ(requests[2].header("Authorization"), bearer(*fresh->access_token));
  EXPECT_NE(*fresh->access_token, account.tokens.access_token);
  // Later requests carry the new token straight away.
  EXPECT_THAT(client->account(), IsOk());
  EXPECT_EQ(account.server->count(kRefresh), 1u);
  // Two reads from the first call and one from the second, with no further refresh.
  EXPECT_EQ(account.server->count(kAccount), 3u);
}

TEST(SendAuthorized, ASecondRejectionGoesBackToTheOperation) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // This one script answers both the first read and its repeat with 401, so the refresh succeeds
  // but does not help.
  account.server->script(kAccount, 0, scripted(401));
  EXPECT_THAT(client->account(), IsApiError(ErrorCode::Unauthenticated));
  // The client stops after one repeat: two reads, one refresh, and the second 401 goes to the
  // caller. The stored session survives.
  EXPECT_EQ(account.server->count(kAccount), 2u);
  EXPECT_EQ(account.server->count(kRefresh), 1u);
  EXPECT_EQ(account.store->deletes(), 0u);
}

TEST(SendAuthorized, ARejectionThatIsNotAboutTheTokenIsReturnedWithoutARefresh) {
  // A rejection and the error code that the caller must get from it.
  struct RejectionCase {
    const char* name;
    ScriptedAnswer answer;
    ErrorCode code;
  };
  // The code may come in the JSON body or in the X-Error-Code header. Both answers have status
  // 401, so it is the code and not the status that rules out a refresh.
  const std::vector<RejectionCase> cases = {
      {"invalid credentials in the body",
       scripted(401, R"({"error": {"code": "invalid_credentials", "message": "no"}})"),
       ErrorCode::InvalidCredentials},
      {"device_revoked in the header", scripted(401, "", {{"X-Error-Code", "device_revoked"}}),
       ErrorCode::DeviceRevoked},
  };
  for (const RejectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const auto client = account.personal_client();
    account.server->script(kAccount, 0, c.answer);
    EXPECT_THAT(client->account(), IsApiError(c.code));
    EXPECT_EQ(account.server->count(kAccount), 1u);
    EXPECT_EQ(account.server->count(kRefresh), 0u);
    EXPECT_EQ(account.store->deletes(), 0u);
  }
}

TEST(SendAuthorized, ARevokedDeviceDeletesTheStoredSession) {
  SignedInAccount account;
  const auto client = account.personal_client();
  account.sign_in.revoke_device(SignedInAccount::kDevice);
  EXPECT_THAT(client->account(), IsApiError(ErrorCode::DeviceRevoked));
  // Unlike the scripted device_revoked answer in the test above, which leaves the store alone, a
  // device revoked on the server costs the client its stored session.
  EXPECT_EQ(account.store->deletes(), 1u);
  EXPECT_FALSE(account.store->keychain_entry().has_value());
  // With no session left nothing more is sent.
  EXPECT_THAT(client->account(), IsApiError(ErrorCode::InvalidRefreshToken));
  // Still one read: the second call failed on the missing session before anything was sent.
  EXPECT_EQ(account.server->count(kAccount), 1u);
}

TEST(SendAuthorized, AWipeAnswerSetsTheWipeFlagOnAServerThatSupportsIt) {
  SignedInAccount account;
  const auto client = account.personal_client();
  account.sign_in.request_wipe(SignedInAccount::kDevice);
  EXPECT_THAT(client->account(), IsApiError(ErrorCode::DeviceWipe));
  // The wipe is recorded as a flag on the client's api. The session is not deleted by it, as the
  // last check shows.
  EXPECT_TRUE(client->api().wipe_requested());
  EXPECT_EQ(client->api().wipe_support(), ApiClient::WipeSupport::Supported);
  EXPECT_EQ(account.store->deletes(), 0u);
}

TEST(SendAuthorized, WithoutASessionNothingIsSent) {
  SignedInAccount account;
  // The stored session is removed before the client is created, so the client never has a token to
  // send.
  account.store->write_keychain_as_other_process(std::nullopt);
  const auto client = account.personal_client();
  EXPECT_THAT(client->account(), IsApiError(ErrorCode::InvalidRefreshToken));
  EXPECT_THAT(client->workspaces(), IsApiError(ErrorCode::InvalidRefreshToken));
  EXPECT_TRUE(account.server->requests().empty());
}

TEST(SendAuthorized, ARefusedPathSegmentSendsNothing) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // An empty segment would leave a hole in the path, and "." and ".." are resolved away in a URL,
  // so each could make the request reach another address. for_workspace accepts them; the refusal
  // comes when the path is built.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(client->for_workspace(id)->latest_cursor(),
                IsErrorThat(ClientError::protocol("indirizzo: segmento di percorso non valido")));
  }
  EXPECT_TRUE(account.server->requests().empty());
}

TEST(SpaceGuard, APersonalClientReadsTheAccountOnceForItsRootId) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // Creating the client looks nothing up; the root id is fetched when first needed.
  EXPECT_EQ(client->cached_root_id(), std::nullopt);
  EXPECT_THAT(client->guard_space(), IsOkAndHolds(account.model.personal_root_id()));
  EXPECT_THAT(client->guard_space(), IsOkAndHolds(account.model.personal_root_id()));
  // Two lookups, one account read: the second is answered from the root id kept by the first.
  EXPECT_EQ(account.server->count(kAccount), 1u);
  // Every account read still goes out, and keeps the root id current.
  EXPECT_THAT(client->account(), IsOk());
  EXPECT_EQ(account.server->count(kAccount), 2u);
}

TEST(SpaceGuard, AWorkspaceNoLongerListedFailsWithoutSendingAndAListedOneReadsTheListOnce) {
  SignedInAccount account;
  account.model.add_workspace({.id = "w1", .name = "Progetti", .root_id = "w1-root"});
  const auto client = account.personal_client();

  // The client for "w2" is created without complaint, and its first lookup finds the workspace
  // missing from the list.
  auto missing = as_space(client->for_workspace("w2")).guard_space();
  EXPECT_THAT(missing, IsApiError(ErrorCode::WorkspaceAccessRevoked));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().api_error().message, "spazio di lavoro non più nell'elenco");
  // The client made this error itself from the list it read, so no origin is set on it.
  EXPECT_FALSE(missing.error().api_error().origin.has_value());
  EXPECT_THAT(routes_of(account.server->requests()), ElementsAre("GET workspaces"));

  auto listed = client->for_workspace("w1");
  EXPECT_THAT(as_space(listed).guard_space(), IsOkAndHolds(std::string("w1-root")));
  EXPECT_THAT(as_space(listed).guard_space(), IsOkAndHolds(std::string("w1-root")));
  // One list read was for "w2" and one for "w1". The second lookup on "w1" used its kept root id
  // and sent nothing.
  EXPECT_EQ(account.server->count("GET workspaces"), 2u);
  // An account read on a workspace client leaves its root id alone.
  EXPECT_THAT(listed->account(), IsOk());
  // The account's root id belongs to the personal space. Storing it here would make the workspace
  // client complete entries with the wrong parent.
  EXPECT_EQ(as_space(listed).cached_root_id(), "w1-root");
}

TEST(SpaceGuard, OfTwoWorkspacesWithTheSameIdTheFirstCounts) {
  SignedInAccount account;
  account.model.add_workspace({.id = "w1", .name = "Primo", .root_id = "r-first"});
  auto listed = account.model.workspaces();
  ASSERT_THAT(listed, IsOk());
  // A copy that differs only in its root id, so the result shows which of the two entries was
  // used.
  protocol::WorkspaceInfo second = listed->front();
  second.root_id = "r-second";
  // The answer is written by hand to hold the same id twice, with r-first ahead of r-second.
  nlohmann::ordered_json body = {{"workspaces", nlohmann::ordered_json::array()}};
  body["workspaces"].push_back(test_support::wire_json(listed->front()));
  body["workspaces"].push_back(test_support::wire_json(second));
  account.server->script("GET workspaces", 0, scripted(200, body.dump()));
  const auto client = account.personal_client();
  EXPECT_THAT(as_space(client->for_workspace("w1")).guard_space(),
              IsOkAndHolds(std::string("r-first")));
}

TEST(SpaceGuard, SharesAndThePleskBackupFolderAreRootedAtZeroUnderTheirPrefixes) {
  SignedInAccount account;
  account.model.add_share("0042", "Contratti", true);
  account.model.add_plesk_backup();
  const auto client = account.personal_client();

  // A share id must be made of digits only: empty text, a letter, a sign or a space each give a
  // null handle instead of a client that fails later.
  for (const char* refused : {"", "12a", "-5", " 42", "4 2"}) {
    SCOPED_TRACE(refused);
    EXPECT_THAT(client->for_shared(refused), IsNull());
  }
  const auto share = client->for_shared("0042");
  ASSERT_THAT(share, NotNull());
  const auto plesk = client->for_plesk_backup();
  // The root "0" is fixed for both kinds of space, so the lookup succeeds without a request, as
  // the empty request list confirms.
  EXPECT_THAT(as_space(share).guard_space(), IsOkAndHolds(std::string("0")));
  EXPECT_THAT(as_space(plesk).guard_space(), IsOkAndHolds(std::string("0")));
  EXPECT_TRUE(account.server->requests().empty());

  EXPECT_THAT(share->latest_cursor(), IsOk());
  EXPECT_THAT(plesk->latest_cursor(), IsOk());
  const auto requests = account.server->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The id is kept as text: 0042 must not be shortened to 42 in the path.
  EXPECT_EQ(requests[0].target, "/api/sync/v1/shared/0042/changes/latest");
  EXPECT_EQ(requests[1].target, "/api/sync/v1/plesk-backup/changes/latest");
}

// The ransomware list's conditional fetch, one answer of the server each.
TEST(RansomwareList, TheEtagIsSentAsGivenAndKeptOnlyWhenUsable) {
  // The tag sent, the server's answer, whether the list counts as unchanged, and the tag the
  // result must hold.
  struct EtagCase {
    const char* name;
    std::optional<std::string> sent;
    ScriptedAnswer answer;
    bool unchanged;
    std::optional<std::string> kept;
  };
  const std::string weak = "W/\"lista-7\"";
  // The body is deliberately not JSON: a 304 must succeed without its body being parsed.
  ScriptedAnswer not_modified = scripted(304, "{ not json", {{"ETag", weak}});
  auto listed_with = [](std::string etag) {
    ScriptedAnswer answer;  // the server's own list, with the ETag replaced
    answer.headers = {{"ETag", std::move(etag)}};
    return answer;
  };
  // The weak tag must go out with its W/ prefix and quotes intact, and a 304 gives no tag back
  // even though the answer has one. Otherwise surrounding blanks and tabs are trimmed, 200 bytes
  // are kept and 201 are not, and a tag that is blank or has bytes beyond ASCII is dropped. A
  // dropped tag does not fail the call: the list is still returned.
  const std::vector<EtagCase> cases = {
      {"a weak tag, 304", weak, not_modified, true, std::nullopt},
      {"blanks around", std::nullopt, listed_with("  \"v1\"\t"), false, "\"v1\""},
      {"200 bytes", std::nullopt, listed_with(std::string(200, 'e')), false, std::string(200, 'e')},
      {"201 bytes", std::nullopt, listed_with(std::string(201, 'e')), false, std::nullopt},
      {"only blanks", std::nullopt, listed_with("   "), false, std::nullopt},
      {"a byte beyond ASCII", std::nullopt, listed_with("\"v\xC3\xA8\""), false, std::nullopt},
  };
  for (const EtagCase& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const auto client = account.personal_client();
    account.server->script("GET ransomware-list", 0, c.answer);
    const auto got = client->ransomware_list_if_changed(c.sent);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->unchanged(), c.unchanged);
    EXPECT_EQ(got->etag, c.kept);
    // The list is read only when it changed, since an unchanged result brings none.
    if (!c.unchanged) {
      EXPECT_THAT(account.model.ransomware_list(), IsOkAndHolds(*got->list));
    }
    const auto requests = account.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // With no tag given, the header must be absent altogether.
    EXPECT_EQ(requests[0].header("If-None-Match"), c.sent);
  }
}

TEST(RansomwareList, AnErrorDropsTheEtag) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // The answer has a usable tag, but a 503 becomes a plain error, which leaves the caller no tag
  // to store for a list it never got.
  account.server->script("GET ransomware-list", 0, scripted(503, "", {{"ETag", "\"v1\""}}));
  EXPECT_THAT(client->ransomware_list_if_changed(std::nullopt), IsApiError(ErrorCode::Maintenance));
}

TEST(Logout, AFailedSignOutStillDeletesTheSession) {
  // A way for the sign-out to end: with a scripted answer, with the server stopped, or with
  // neither, in which case it succeeds.
  struct LogoutCase {
    const char* name;
    bool stop_server;
    std::optional<ScriptedAnswer> answer;
  };
  const std::vector<LogoutCase> cases = {
      {"the server answers 500", false, scripted(500)},
      {"the server is gone", true, std::nullopt},
      {"the server signs out", false, std::nullopt},
  };
  for (const LogoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const auto client = account.personal_client();
    if (c.answer) account.server->script("POST auth/logout", 0, *c.answer);
    // Stopped before the client keeps a connection: the server would wait for it to close.
    if (c.stop_server) account.server->stop();
    const auto got = client->logout();
    // The caller still learns how the request went: a network error, the server's error, or
    // success.
    if (c.stop_server) {
      EXPECT_THAT(got,
                  IsErrorThat(testing::Property(&ClientError::kind, ClientError::Kind::Network)));
    } else if (c.answer) {
      EXPECT_THAT(got, IsApiError(ErrorCode::Internal));
    } else {
      EXPECT_THAT(got, IsOk());
      EXPECT_FALSE(account.sign_in.device_signed_in(SignedInAccount::kDevice));
    }
    // The same in all three cases: the session is deleted exactly once and the client holds none,
    // whatever the server answered.
    EXPECT_EQ(account.store->deletes(), 1u);
    EXPECT_FALSE(client->api().session_snapshot().has_value());
  }
}

TEST(Reports, TheBodiesGoOutCompactWithSortedMembers) {
  SignedInAccount account;
  const auto client = account.personal_client();
  // Only some fields are set; decision, direction and kind in the expected body come from the
  // report's defaults.
  protocol::MassChangeReport report;
  report.report_id = "mc-1";
  report.count = 120;
  report.window_s = 300;
  report.sample_paths = {"Docs/à.txt"};
  EXPECT_THAT(client->report_mass_change(report), IsOk());
  EXPECT_THAT(client->logout(), IsOk());
  const auto requests = account.server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"count":120,"decision":"pending","direction":"upload","kind":"delete",)"
            R"("report_id":"mc-1","sample_paths":["Docs/à.txt"],"window_s":300})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
  // A sign-out sends an empty JSON object, not an empty body.
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(account.model.mass_change_reports(), std::vector<protocol::MassChangeReport>{report});
}

// Authorised requests failing every way: no text the client gives, and no line the proxy
// layer logs, holds a token.
TEST(Secrets, NoFailureTextHoldsAToken) {
  std::vector<std::string> logged;
  // The hook is shared by the whole process and refers to the local vector, so it must be removed
  // before this test returns.
  proxy::set_log_hook([&](const std::string& line) { logged.push_back(line); });
  std::vector<ClientError> errors;
  std::vector<std::string> secrets;
  // Generic because the calls return different result types. Successes are passed over without
  // notice, which is why the number of errors is checked later.
  auto collect = [&](auto result) {
    if (!result) errors.push_back(result.error());
  };
  {
    SignedInAccount account;  // the transport fails
    const auto client = account.personal_client();
    secrets.push_back(account.tokens.access_token);
    secrets.push_back(account.tokens.refresh_token);
    // Stopped before the first call, so both the read and the sign-out fail in the transport.
    account.server->stop();
    collect(client->account());
    collect(client->logout());
  }
  {
    SignedInAccount account;  // 401 twice, then a revoked device
    const auto client = account.personal_client();
    secrets.push_back(account.tokens.access_token);
    secrets.push_back(account.tokens.refresh_token);
    account.server->script(kAccount, 0, scripted(401));
    collect(client->account());
    // The refresh between the two 401 answers issued a new pair of tokens, which must be looked
    // for as well as the pair from sign-in.
    if (auto snapshot = client->api().session_snapshot()) {
      secrets.push_back(*snapshot->access_token);
      secrets.push_back(snapshot->refresh_token);
    }
    // The script is cleared so that the following failure comes from the revoked device and not
    // from a prepared 401.
    account.server->clear_scripts();
    account.sign_in.revoke_device(SignedInAccount::kDevice);
    collect(client->workspaces());
  }
  {
    SignedInAccount account;  // a refused refresh
    const auto client = account.personal_client();
    secrets.push_back(account.tokens.access_token);
    secrets.push_back(account.tokens.refresh_token);
    account.server->script(kAccount, 0, scripted(401));
    // The refresh itself is refused here, so the error comes from the request that carried the
    // refresh token.
    account.server->script(kRefresh, 0,
                           scripted(400, R"({"error": {"code": "invalid_refresh_token"}})"));
    collect(client->account());
  }
  {
    SignedInAccount account;  // 403 with the wipe, and a refresh the server keeps failing
    // The clock moves by itself, so waiting on it does not hold up the test while the refresh
    // keeps failing.
    account.test.clock->set_auto_advance(true);
    const auto client = account.personal_client();
    secrets.push_back(account.tokens.access_token);
    secrets.push_back(account.tokens.refresh_token);
    account.sign_in.request_wipe(SignedInAccount::kDevice);
    collect(client->shared_folders());
    account.server->script(kAccount, 0, scripted(401));
    account.server->script(kRefresh, 0, scripted(500, "<html>errore</html>"));
    collect(client->account());
  }
  // Removed ahead of the assertion below, which returns from the test when it fails and would
  // leave the hook pointing at a dead vector.
  proxy::set_log_hook(nullptr);
  // The four accounts make seven calls: two, two, one and two. Each must have failed, or a failure
  // path went unchecked.
  ASSERT_GE(errors.size(), 7u);
  for (const ClientError& error : errors) {
    // Every error is compared with the tokens of all four accounts, not just those of its own.
    for (const std::string& secret : secrets) {
      EXPECT_THAT(error.text(), Not(HasSubstr(secret)));
    }
  }
  for (const std::string& line : logged) {
    for (const std::string& secret : secrets) EXPECT_THAT(line, Not(HasSubstr(secret)));
  }
}

}  // namespace client_space_client_test
}  // namespace
}  // namespace http
