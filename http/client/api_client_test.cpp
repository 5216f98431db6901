/*
 * Checks how the account client hands out, refreshes, saves and deletes a session, against a
 * scripted server, a store that can fail on demand and a clock that the test moves. A test first
 * shapes the SignedInAccount, then makes the client from it, calls the client, and judges the
 * result by the errors returned and by counts of requests, keychain reads, saves and deletions.
 * Refreshes started by hand go through `lock_refresh` and then `refresh_session` with the run it
 * gave. That run holds a non-recursive mutex, so it must be gone before the same thread takes the
 * refresh lock again.
 */
#include "http/client/api_client.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/harness/signed_in_account.h"

namespace http {
namespace {
namespace client_api_client_test {

using protocol::ClientError;
using protocol::ErrorCode;
using protocol::StoredCredentials;
using test_support::ScriptedAnswer;
using test_support::SignedInAccount;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::IsApiError;
using testing_support::IsErrorThat;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;

// The server's key for a refresh, method then path; the same string scripts the answers and counts
// the requests, so the two cannot drift apart.
constexpr const char* kRefreshRoute = "POST auth/refresh";

// With the default empty body the client has no server message to pass on and builds its own from
// the status, as in "HTTP 429".
ScriptedAnswer status_answer(int status, std::string body = {}) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// No text the client made may carry a token of the session.
void expect_no_secret(const ClientError& error, const StoredCredentials& session) {
  // Looks at the error's text as a whole, so a token copied into any part of it is caught. An
  // absent access token is skipped because there is nothing to search for.
  const std::string text = error.text();
  EXPECT_THAT(text, Not(HasSubstr(session.refresh_token)));
  if (session.access_token) {
    EXPECT_THAT(text, Not(HasSubstr(*session.access_token)));
  }
}

// The stored session as a sign-in that never received an access token leaves it.
void store_without_access_token(SignedInAccount& account) {
  // Edits a copy, so `account.session` keeps the old access token for later comparisons. Call it
  // before the client's first load: after that the client works from its own copy and would not
  // see the change.
  StoredCredentials without = account.session;
  without.access_token.reset();
  account.store->write_keychain_as_other_process(without);
}

TEST(ApiClientSession, NoStoredSessionIsAnErrorAndDeletesNothing) {
  SignedInAccount account;
  account.store->write_keychain_as_other_process(std::nullopt);
  const auto api = account.client();

  // The epoch is read as an argument, so before the call starts, which is the order
  // `ensure_fresh_token` asks for.
  const auto token = api->ensure_fresh_token(api->refresh_epoch());
  EXPECT_THAT(token, IsApiError(ErrorCode::InvalidRefreshToken));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().api_error().message, "nessuna credenziale salvata");
  // An origin ties an error to a server answer. This one was made by the client, so it must have
  // none, although its code is the one a refused refresh token gives.
  EXPECT_FALSE(token.error().api_error().origin.has_value());
  EXPECT_EQ(account.store->deletes(), 0u);
  EXPECT_TRUE(account.server->requests().empty());
}

TEST(ApiClientSession, AnUnreadableKeychainIsAKeychainError) {
  SignedInAccount account;
  account.store->set_keychain_read_failure("portachiavi bloccato");
  const auto api = account.client();
  EXPECT_THAT(api->load_credentials(), IsErrorThat(ClientError::keychain("portachiavi bloccato")));
  // Nothing was held: the next load asks the store again.
  account.store->set_keychain_read_failure(std::nullopt);
  EXPECT_THAT(api->load_credentials(), IsOkAndHolds(account.session));
  // The failed read counts too: one refused, one that succeeded.
  EXPECT_EQ(account.store->keychain_reads(), 2u);
}

TEST(ApiClientSession, TheStoredAccessTokenIsUsedAsItIs) {
  SignedInAccount account;
  const auto api = account.client();
  // Epoch 0 is the value before any run has finished, so it is a valid reading for a new client.
  EXPECT_THAT(api->ensure_fresh_token(0), IsOkAndHolds(account.tokens.access_token));
  EXPECT_THAT(api->ensure_fresh_token(0), IsOkAndHolds(account.tokens.access_token));
  EXPECT_TRUE(account.server->requests().empty());
  // Two calls but one read: the second was served from memory.
  EXPECT_EQ(account.store->keychain_reads(), 1u);
}

TEST(ApiClientSession, ASessionWithoutAccessTokenRefreshesBeforeItsFirstRequest) {
  SignedInAccount account;
  store_without_access_token(account);
  const auto api = account.client();

  const auto token = api->ensure_fresh_token(api->refresh_epoch());
  ASSERT_THAT(token, IsOk());
  EXPECT_NE(*token, account.tokens.access_token);
  // `authorize` asks the sign-in double directly and adds nothing to the server's request list,
  // which is why that list can still be checked for exactly one entry below.
  EXPECT_THAT(account.sign_in.authorize(*token), IsOk());
  EXPECT_EQ(account.server->count(kRefreshRoute), 1u);
  EXPECT_EQ(api->refresh_epoch(), 1u);

  // The refresh's session is saved whole: the rotated refresh token and the new access token.
  const auto saved = account.store->keychain_entry();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->access_token, *token);
  // The server replaces the refresh token at each use. Had the old one been saved, the next
  // refresh would be refused and the session lost.
  EXPECT_NE(saved->refresh_token, account.session.refresh_token);
  EXPECT_EQ(saved->device_id, account.session.device_id);
  EXPECT_EQ(saved->account_email, account.session.account_email);
  // The copy in memory and the keychain entry must agree after a refresh, or a restart would go on
  // with different tokens.
  EXPECT_THAT(api->load_credentials(), IsOkAndHolds(*saved));

  // The request carried the refresh token in the landed body.
  const auto requests = account.server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, protocol::RefreshRequest{account.session.refresh_token}.serialize());
}

TEST(ApiClientSession, ARefusedTokenIsRefreshedOnceAndTheNewOneServesLaterCallers) {
  SignedInAccount account;
  const auto api = account.client();
  const std::uint64_t epoch = api->refresh_epoch();
  const auto stale = api->ensure_fresh_token(epoch);
  ASSERT_THAT(stale, IsOk());
  // Only the server's side changes; the client still holds the token and learns of the expiry from
  // its caller, through `stale_token`.
  account.expire_access_token();
  ASSERT_THAT(account.sign_in.authorize(*stale), IsApiError(ErrorCode::TokenExpired));

  std::string fresh;
  {
    // The inner scope frees the refresh lock at its end. Without it the second `lock_refresh`
    // below would wait on this same thread for ever.
    RefreshRun run = api->lock_refresh();
    const auto got = api->refresh_session(run, *stale, epoch);
    ASSERT_THAT(got, IsOk());
    fresh = *got;
  }
  EXPECT_THAT(account.sign_in.authorize(fresh), IsOk());
  // A caller that was refused the same stale token finds the new one without a request.
  {
    RefreshRun run = api->lock_refresh();
    // The epoch is now 1 while the caller still brings 0, but the run succeeded and left no
    // failure. The cached token differs from the stale one, so it is returned at once.
    EXPECT_THAT(api->refresh_session(run, *stale, epoch), IsOkAndHolds(fresh));
  }
  EXPECT_THAT(api->ensure_fresh_token(api->refresh_epoch()), IsOkAndHolds(fresh));
  EXPECT_EQ(account.server->count(kRefreshRoute), 1u);
  EXPECT_EQ(api->refresh_epoch(), 1u);
}

// What a refresh run makes of a server that answers every attempt the same way.
struct FailingCase {
  const char* name;
  ScriptedAnswer answer;
  // Requests expected in one run: 6 is the first attempt plus one for each of the five retry
  // deadlines, 1 means no retry.
  std::size_t attempts;
  ClientError expected;
};

protocol::ApiError api_error(ErrorCode code, std::string message, std::uint16_t status) {
  protocol::ApiError error;
  error.code = code;
  error.message = std::move(message);
  // Records the HTTP status the error came from, as the client does for errors it reads from an
  // answer.
  error.set_origin_http_status(status);
  return error;
}

TEST(ApiClientRefresh, EachFailureIsRetriedOnTheScheduleOrNotAtAll) {
  protocol::ApiError limited = api_error(ErrorCode::RateLimited, "HTTP 429", 429);
  ScriptedAnswer own_message = status_answer(
      503, R"({"error": {"code": "maintenance", "message": "manutenzione programmata"}})");
  // The final error code does not decide the retries. A 502 without a body and a 503 with its own
  // message both end as Maintenance, yet the first is tried 6 times and the second once.
  const std::vector<FailingCase> cases = {
      {"500 without a body", status_answer(500), 6,
       ClientError::network("refresh_server_error: Internal HTTP 500")},
      {"502 without a body", status_answer(502), 6,
       ClientError::api(api_error(ErrorCode::Maintenance, "HTTP 502", 502))},
      {"an answer of no meaning", status_answer(418), 6,
       ClientError::network("refresh_server_error: risposta 418 non conforme")},
      {"429", status_answer(429), 1, ClientError::api(limited)},
      {"maintenance with its own message", own_message, 1,
       ClientError::api(api_error(ErrorCode::Maintenance, "manutenzione programmata", 503))},
  };
  for (const FailingCase& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    // A sleep moves the test clock forward instead of waiting, so a run of 45 seconds takes no
    // real time and the next deadline is measured from the new reading.
    account.test.clock->set_auto_advance(true);
    // The 0 sets no limit on how often the answer is given; a positive number, as in the
    // waiting-callers test below, limits it to that many requests.
    account.server->script(kRefreshRoute, 0, c.answer);
    const auto api = account.client();
    const std::uint64_t epoch = api->refresh_epoch();
    RefreshRun run = api->lock_refresh();
    // No stale token: this client has not cached one yet, so nothing can be returned early and the
    // run starts from the stored refresh token.
    const auto got = api->refresh_session(run, std::nullopt, epoch);

    EXPECT_THAT(got, IsErrorThat(c.expected));
    EXPECT_EQ(account.server->count(kRefreshRoute), c.attempts);
    // Scripted answers take no time on this clock, so the sleeps are the gaps between deadlines:
    // 2, then 5 - 2 = 3, 12 - 5 = 7, 25 - 12 = 13 and 45 - 25 = 20 seconds.
    if (c.attempts == 6) {
      // Deadlines 2, 5, 12, 25 and 45 s after the first attempt started.
      EXPECT_THAT(account.test.clock->sleeps(), ElementsAre(2000, 3000, 7000, 13000, 20000));
    } else {
      EXPECT_TRUE(account.test.clock->sleeps().empty());
    }
    EXPECT_EQ(run.last_failure(), std::optional<ClientError>(c.expected));
    // A server in trouble signs nobody out.
    EXPECT_EQ(account.store->deletes(), 0u);
    // Loading while the run is held is allowed: the session mutex comes after the refresh lock in
    // the locking order.
    EXPECT_THAT(api->load_credentials(), IsOkAndHolds(account.session));
    if (!got) expect_no_secret(got.error(), account.session);
  }
}

// A clock whose reading jumps by each attempt's duration once the server has seen it, so that a
// test can say how long each refresh attempt took.
class AttemptClock final : public platform::Clock {
 public:
  // Keeps references to the clock and the server, so the account that owns them must outlive the
  // use of this one.
  AttemptClock(platform::Clock& inner, const test_support::ArchiveServer& server,
               std::vector<std::uint64_t> durations)
      : inner_(inner), server_(server), durations_(std::move(durations)) {}
  std::uint64_t now_ms() override {
    // Attempts beyond the list add no time. The reading is worked out anew from the request count,
    // so asking several times between two attempts does not add a duration twice.
    const std::size_t seen = std::min(server_.count(kRefreshRoute), durations_.size());
    std::uint64_t taken = 0;
    for (std::size_t i = 0; i < seen; ++i) taken += durations_[i];
    return inner_.now_ms() + taken;
  }
  std::uint64_t unix_secs() override { return inner_.unix_secs(); }
  // Sleeps go to the inner clock, which records them and moves itself on; the test reads them from
  // there.
  void sleep(std::uint64_t ms) override { inner_.sleep(ms); }

 private:
  platform::Clock& inner_;
  const test_support::ArchiveServer& server_;
  const std::vector<std::uint64_t> durations_;
};

TEST(ApiClientRefresh, NoAttemptStartsOnceTheRunHasLastedFiftyFiveSeconds) {
  struct SlowCase {
    std::vector<std::uint64_t> durations;
    std::size_t attempts;
    std::vector<std::uint64_t> sleeps;
  };
  // Worked through: 50,000 + 6,000 = 56,000 ms is past 54,999, so two attempts. 50,000 + 4,000 =
  // 54,000 still allows a third, which ends at 55,001. In the last case the reading is 32,000
  // after three attempts, the fourth and fifth start at once as their deadlines have passed, and
  // the sixth waits 45,000 - 32,000 = 13,000.
  const std::vector<SlowCase> cases = {
      // The second deadline has passed: the next attempt starts at once, and none after it.
      {{50'000, 6'000}, 2, {}},
      {{50'000, 4'000, 1'001}, 3, {}},
      // 54,999 ms is still within the run.
      {{50'000, 4'999}, 6, {}},
      // After a slow start, only the last deadline is still ahead.
      {{30'000, 1'000, 1'000}, 6, {13'000}},
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.durations));
    SignedInAccount account;
    account.test.clock->set_auto_advance(true);
    auto clock = std::make_shared<AttemptClock>(*account.test.clock, *account.server, c.durations);
    // Must come before `account.client()`: the client takes its clock from the environment when it
    // is made and keeps that one.
    account.test.environment.clock = clock;
    account.server->script(kRefreshRoute, 0, status_answer(500));
    const auto api = account.client();
    RefreshRun run = api->lock_refresh();
    EXPECT_THAT(api->refresh_session(run, std::nullopt, 0),
                IsErrorThat(ClientError::network("refresh_server_error: Internal HTTP 500")));
    EXPECT_EQ(account.server->count(kRefreshRoute), c.attempts);
    EXPECT_EQ(account.test.clock->sleeps(), c.sleeps);
  }
}

TEST(ApiClientRefresh, AFailedRunIsGivenToCallersThatWaitedBehindItAndALaterCallerTriesAgain) {
  SignedInAccount account;
  const auto api = account.client();
  const std::uint64_t before = api->refresh_epoch();
  const auto stale = api->ensure_fresh_token(before);
  ASSERT_THAT(stale, IsOk());
  // Limited to one request, so the server answers normally again when the later caller tries.
  account.server->script(kRefreshRoute, 1, status_answer(429));

  // One run is kept for the whole test. Passing an old or a new epoch to it stands for callers
  // that queued before or after the failure, with no threads needed.
  RefreshRun run = api->lock_refresh();
  EXPECT_THAT(api->refresh_session(run, *stale, before), IsApiError(ErrorCode::RateLimited));
  // A caller that read the epoch before that run ended.
  EXPECT_THAT(api->refresh_session(run, *stale, before), IsApiError(ErrorCode::RateLimited));
  EXPECT_EQ(account.server->count(kRefreshRoute), 1u);
  EXPECT_EQ(api->refresh_epoch(), before + 1);
  // One that starts now tries again, and succeeds.
  const auto fresh = api->refresh_session(run, *stale, api->refresh_epoch());
  ASSERT_THAT(fresh, IsOk());
  EXPECT_EQ(account.server->count(kRefreshRoute), 2u);
  EXPECT_EQ(run.last_failure(), std::nullopt);
  EXPECT_THAT(account.sign_in.authorize(*fresh), IsOk());
}

TEST(ApiClientRefresh, ANewerKeychainSessionFromAnotherProcessIsRefreshedInsteadOfDeleted) {
  SignedInAccount account;
  const auto api = account.client();
  // Puts the old session into the client's memory first. Otherwise its first load would read the
  // newer entry and no refusal would happen.
  ASSERT_THAT(api->load_credentials(), IsOkAndHolds(account.session));
  // Another process on the same keychain entry refreshed: the server rotated our refresh token.
  const auto theirs = account.sign_in.refresh({account.session.refresh_token});
  ASSERT_THAT(theirs, IsOk());
  account.store->write_keychain_as_other_process(StoredCredentials::from_token_pair(
      account.session.server_url, SignedInAccount::kEmail, *theirs));

  RefreshRun run = api->lock_refresh();
  const auto fresh = api->refresh_session(run, account.session.access_token, 0);
  ASSERT_THAT(fresh, IsOk());
  EXPECT_THAT(account.sign_in.authorize(*fresh), IsOk());
  // The first request carries the old refresh token and is refused, the second carries the one
  // found in the keychain.
  EXPECT_EQ(account.server->count(kRefreshRoute), 2u);
  EXPECT_EQ(account.store->deletes(), 0u);
  const auto saved = account.store->keychain_entry();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->access_token, *fresh);
  // That second refresh rotated the token again, so the entry must hold neither our old token nor
  // the other process's; the last line proves that the saved one still works.
  EXPECT_NE(saved->refresh_token, theirs->refresh_token);
  EXPECT_THAT(account.sign_in.refresh({saved->refresh_token}), IsOk());
}

TEST(ApiClientRefresh, ARefusalWithNoNewerSessionDeletesTheSession) {
  struct RefusalCase {
    const char* name;
    bool newer_in_keychain;  // a newer session the memory-only client must not look for
    bool memory_only;
  };
  for (const RefusalCase c : {RefusalCase{"no newer token", false, false},
                              RefusalCase{"held only in memory", true, true}}) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    const auto api = account.client();
    StoredCredentials ended = account.session;
    // A refresh token the sign-in double never issued, so the server refuses it.
    ended.refresh_token = "rt-ended";
    // Set before the save below, since the client notes at the moment of saving whether the
    // session stayed in memory.
    if (c.memory_only) account.store->set_saves_stay_in_memory(true);
    api->store_credentials(ended);
    ASSERT_EQ(api->credentials_memory_only(), c.memory_only);
    ASSERT_THAT(api->load_credentials(), IsOk());
    // This entry holds a refresh token that still works. If the client looked there, the refresh
    // would succeed and the expected refusal would not appear.
    if (c.newer_in_keychain) account.store->write_keychain_as_other_process(account.session);
    const std::size_t reads = account.store->keychain_reads();

    RefreshRun run = api->lock_refresh();
    const auto got = api->refresh_session(run, ended.access_token, 0);
    EXPECT_THAT(got, IsApiError(ErrorCode::InvalidRefreshToken));
    EXPECT_EQ(account.store->deletes(), 1u);
    // One more read to look for a newer session after the refusal, none when the session was held
    // only in memory.
    EXPECT_EQ(account.store->keychain_reads(), reads + (c.memory_only ? 0 : 1));
    EXPECT_EQ(account.server->count(kRefreshRoute), 1u);
    EXPECT_FALSE(api->credentials_memory_only());
    // The deletion also empties the entry that the other process wrote in the memory-only case.
    EXPECT_FALSE(account.store->keychain_entry().has_value());
    if (!got) expect_no_secret(got.error(), ended);
  }
}

TEST(ApiClientRefresh, AKeychainThatCannotBeReadAfterARefusalKeepsTheSession) {
  SignedInAccount account;
  const auto api = account.client();
  StoredCredentials ended = account.session;
  ended.refresh_token = "rt-ended";
  api->store_credentials(ended);
  ASSERT_THAT(api->load_credentials(), IsOk());
  // Set only after the session is in memory, so the read that fails is the check after the refusal
  // and not the first load.
  account.store->set_keychain_read_failure("portachiavi bloccato");
  RefreshRun run = api->lock_refresh();
  EXPECT_THAT(api->refresh_session(run, std::nullopt, 0),
              IsErrorThat(ClientError::keychain("portachiavi bloccato")));
  // With the keychain unreadable nobody can tell whether a newer session is there, so the session
  // stays and the caller gets the keychain error in place of the refusal.
  EXPECT_EQ(account.store->deletes(), 0u);
}

TEST(ApiClientRefresh, ADeviceRevokedRefusalDeletesTheSession) {
  SignedInAccount account;
  const auto api = account.client();
  account.sign_in.revoke_device(SignedInAccount::kDevice);
  {
    RefreshRun run = api->lock_refresh();
    EXPECT_THAT(api->refresh_session(run, account.session.access_token, 0),
                IsApiError(ErrorCode::DeviceRevoked));
  }
  EXPECT_EQ(account.store->deletes(), 1u);
  // The revoked answer belonged to the finished run. This caller starts after it and finds no
  // session, so it gets the error for a missing one.
  EXPECT_THAT(api->ensure_fresh_token(api->refresh_epoch()),
              IsApiError(ErrorCode::InvalidRefreshToken));
}

TEST(ApiClientWipe, ADeviceWipeRefusalDependsOnTheServersSupport) {
  struct WipeCase {
    const char* name;
    bool device_wipe_flag;
    bool device_wipe_feature;
    bool server_info_fails;
    ErrorCode code;
    // Whether the client should have recorded the wipe; true only where support was confirmed.
    bool requested;
    ApiClient::WipeSupport support;
  };
  const std::vector<WipeCase> cases = {
      {"no support", false, false, false, ErrorCode::Unknown, false,
       ApiClient::WipeSupport::NotSupported},
      {"the flag", true, false, false, ErrorCode::DeviceWipe, true,
       ApiClient::WipeSupport::Supported},
      {"the feature", false, true, false, ErrorCode::DeviceWipe, true,
       ApiClient::WipeSupport::Supported},
      {"no server information", true, true, true, ErrorCode::Unknown, false,
       ApiClient::WipeSupport::Unknown},
  };
  for (const WipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SignedInAccount account;
    protocol::ServerInfo info = account.sign_in.server_info();
    info.device_wipe = c.device_wipe_flag;
    // Removes the feature from the default information first, so a row has it only when it asks
    // for it and the flag and the feature are tested apart.
    std::erase(info.features, std::string(protocol::server_feature::kDeviceWipe));
    if (c.device_wipe_feature) info.features.emplace_back(protocol::server_feature::kDeviceWipe);
    account.sign_in.set_server_info(info);
    // The flag and the feature are both set in this row, yet a failed question must leave support
    // unknown and the wipe unrecorded.
    if (c.server_info_fails) account.server->script("GET server-info", 0, status_answer(500));
    account.server->script(
        kRefreshRoute, 0,
        status_answer(403, R"({"error": {"code": "device_wipe", "message": "cancellazione"}})"));
    const auto api = account.client();

    RefreshRun run = api->lock_refresh();
    const auto got = api->refresh_session(run, std::nullopt, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got, IsApiError(c.code));
    const auto& origin = got.error().api_error().origin;
    ASSERT_TRUE(origin.has_value());
    // The raw code is kept only where the code was changed to unknown, so the server's original
    // word is not lost; an unchanged error has no need of it.
    EXPECT_EQ(origin->raw_code, c.code == ErrorCode::Unknown
                                    ? std::optional<std::string>("device_wipe")
                                    : std::nullopt);
    EXPECT_EQ(api->wipe_requested(), c.requested);
    EXPECT_EQ(api->wipe_support(), c.support);
    EXPECT_EQ(account.server->count("GET server-info"), 1u);
    // Even a confirmed wipe is only flagged here; the session stays in the store.
    EXPECT_EQ(account.store->deletes(), 0u);
  }
}

TEST(ApiClientWipe, AKnownSupportAsksNoServerInformation) {
  SignedInAccount account;
  const auto api = account.client();
  protocol::ApiError wipe;
  wipe.code = ErrorCode::DeviceWipe;
  // A later call replaces the earlier answer, so the same client can be taken through both
  // outcomes in turn.
  api->set_wipe_support(false);
  EXPECT_THAT(api->check_wipe_request(ClientError::api(wipe)), IsApiError(ErrorCode::Unknown));
  EXPECT_FALSE(api->wipe_requested());
  api->set_wipe_support(true);
  EXPECT_THAT(api->check_wipe_request(ClientError::api(wipe)), IsApiError(ErrorCode::DeviceWipe));
  EXPECT_TRUE(api->wipe_requested());
  // Errors other than a wipe refusal pass through unchanged, even with support known.
  EXPECT_EQ(api->check_wipe_request(ClientError::network("x")), ClientError::network("x"));
  EXPECT_EQ(account.server->count("GET server-info"), 0u);
}

TEST(ApiClientKeychain, ASessionKeptOnlyInMemoryIsSavedAgainAfterThirtySeconds) {
  SignedInAccount account;
  const auto api = account.client();
  account.store->set_saves_stay_in_memory(true);
  ASSERT_THAT(api->load_credentials(), IsOk());
  api->store_credentials(account.session);
  EXPECT_TRUE(api->credentials_memory_only());
  EXPECT_EQ(account.store->saves(), 1u);

  api->retry_keychain_save();
  account.test.clock->advance(29'999);
  api->retry_keychain_save();
  EXPECT_EQ(account.store->saves(), 1u);
  // The limit is inclusive: at 29,999 ms nothing is saved, at exactly 30,000 the session is.
  account.test.clock->advance(1);
  api->retry_keychain_save();
  EXPECT_EQ(account.store->saves(), 2u);
  // Still refused: the next try waits another interval.
  api->retry_keychain_save();
  EXPECT_EQ(account.store->saves(), 2u);

  account.store->set_saves_stay_in_memory(false);
  account.test.clock->advance(30'000);
  api->retry_keychain_save();
  EXPECT_EQ(account.store->saves(), 3u);
  // Three saves but one keychain write: the first two stayed in memory.
  EXPECT_EQ(account.store->keychain_writes(), 1u);
  EXPECT_FALSE(api->credentials_memory_only());
  // Twice the interval passes, yet nothing is saved: once a save has reached the keychain there is
  // nothing left to catch up.
  account.test.clock->advance(60'000);
  api->retry_keychain_save();
  EXPECT_EQ(account.store->saves(), 3u);
}

TEST(ApiClientSession, TheSnapshotCarriesTheFreshestTokenAndForgettingDeletesEverywhere) {
  SignedInAccount account;
  store_without_access_token(account);
  const auto api = account.client();
  // The refreshed session now stays in memory, so the token in the snapshot cannot have come from
  // the keychain entry, which was written without one.
  account.store->set_saves_stay_in_memory(true);
  const auto token = api->ensure_fresh_token(0);
  ASSERT_THAT(token, IsOk());

  const auto snapshot = api->session_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->access_token, *token);
  EXPECT_EQ(snapshot->device_id, account.session.device_id);
  EXPECT_TRUE(api->credentials_memory_only());

  // Takes the refresh lock itself, so no RefreshRun may be alive in this thread at this point.
  api->forget_session();
  EXPECT_EQ(account.store->deletes(), 1u);
  EXPECT_FALSE(api->credentials_memory_only());
  // Both the session copy and the cached access token must be gone; either one left behind would
  // let a signed-out account go on sending requests.
  EXPECT_FALSE(api->session_snapshot().has_value());
  EXPECT_THAT(api->ensure_fresh_token(api->refresh_epoch()),
              IsApiError(ErrorCode::InvalidRefreshToken));
}

TEST(ApiClientSession, AnAddressTheCoreRefusesIsItsError) {
  SignedInAccount account;
  // The address is judged while the client is being made, so the caller gets an error value and no
  // client object.
  auto made = ApiClient::create("ftp://archive.test", core_test::test_config(), account.store,
                                account.test.environment);
  EXPECT_THAT(made, IsErrorThat(ClientError::protocol("insecure: serve https")));
}

}  // namespace client_api_client_test
}  // namespace
}  // namespace http
