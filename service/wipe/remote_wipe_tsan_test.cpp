// The wipe stops the fleet thread and the record's keychain calls run on workers: threads meet.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "service/wipe/remote_wipe.h"
#include "testing/expected_matchers.h"
#include "testing/fake_keychain.h"
#include "testing/fake_sync_api.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/harness/signed_in_account.h"

namespace {
namespace wipe_remote_wipe_tsan_test {

using platform::std_fs::test::ScratchDir;
using service::Pending;
using service::PendingAccess;
using service::WipeConfirmation;
using test_support::ApiOp;
using test_support::FakeKeychain;
using testing_support::IsOk;

// Saves a confirmation record, plays the server's answer and checks what is left of it. The
// fixture's record is half a file in a scratch data folder and half a token in a fake keychain;
// confirm_pending_wipe works from those two alone, while confirm_wipe_now gets the outcome of a
// wipe that has just run. Tests then compare the answer, the log lines, the file, the token and
// the calls the fake API counted. The last two tests run the whole wipe on a service handle, the
// final one against a loopback server, where a confirmation ends the session.
constexpr const char* kApp = "com.velucarta.Velucarta";
// The manual clock starts at this Unix second and does not run by itself, so the ages in the tests
// are exact to the second.
constexpr std::uint64_t kNow = 1'700'000'000;

// Top-level names only. A folder that cannot be opened gives an empty set, because the error_code
// constructor then yields the end iterator instead of throwing.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// An answer of the server itself, as opposed to a network or protocol failure. Only the code is
// set; the other fields keep their defaults.
protocol::ClientError server_error(protocol::ErrorCode code) {
  protocol::ApiError error;
  error.code = code;
  return protocol::ClientError::api(error);
}

class Confirmation : public ::testing::Test {
 protected:
  // The log goes to a folder of its own, so wiping or listing a data folder never touches it. A
  // fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(service::logfile::init(logs_.path())); }
  std::vector<std::string> log() const { return test_support::log_lines_in(logs_.path()); }

  // Built anew on each call, but over the same folder, keychain and clock, so what one call saves
  // the next one finds.
  PendingAccess access() const {
    return PendingAccess{data_.path(), kApp, keychain_, clock_, std::chrono::milliseconds(300)};
  }
  // The values come back in the assertions: the URL in made_for_, the device and token in the
  // store, and {7, 2} as the report sent. Only the creation time varies between tests.
  Pending record(std::uint64_t created) const {
    return Pending{"https://archivio.example", "dev-1", "tok-segreto", "ab12", {7, 2}, created};
  }
  std::optional<std::string> file() const { return data_.read(".~sync-wipe-pending.json"); }
  // The token's half of the record. It is checked apart from file(), since clearing one half and
  // leaving the other would otherwise go unseen.
  std::optional<std::string> token() const { return keychain_->entry(kApp, "wipe-pending"); }

  // A client maker over the fake that keeps the store it was given.
  service::WipeClientMaker maker() {
    // The lambda holds `this`, so it must not outlive the fixture. It hands out the same fake each
    // time, which is why call counts run on from one confirmation to the next.
    return [this](const std::string& url, std::shared_ptr<protocol::CredentialStore> store)
               -> std::expected<http::SyncApiHandle, protocol::ClientError> {
      made_for_ = url;
      store_ = std::move(store);
      return http::SyncApiHandle(api_);
    };
  }

  ScratchDir logs_;
  ScratchDir data_;
  std::shared_ptr<FakeKeychain> keychain_ = std::make_shared<FakeKeychain>();
  // Declared before the model and the fake API because their initialisers dereference it; members
  // are initialised in declaration order.
  std::shared_ptr<test_support::ManualClock> clock_ =
      std::make_shared<test_support::ManualClock>(0, kNow);
  test_support::ArchiveModel model_{*clock_};
  std::shared_ptr<test_support::FakeSyncApi> api_ =
      test_support::FakeSyncApi::create(model_, *clock_);
  std::string made_for_;
  std::shared_ptr<protocol::CredentialStore> store_;
};

TEST_F(Confirmation, LaterSendsARecordUpToThirtyDaysOldFromItsDeviceCredentials) {
  struct Case {
    const char* what;
    std::uint64_t created;
    WipeConfirmation expected;
    std::vector<std::string> lines;
  };
  // The limit is 30 * 86'400 = 2'592'000 seconds and is inclusive: that age is still sent,
  // 2'592'001 is dropped. The future date guards the subtraction: kNow minus a later time would
  // wrap round in unsigned arithmetic to a huge age and drop a record that should be sent.
  const Case cases[] = {
      {"exactly 30 days old",
       kNow - 2'592'000,
       WipeConfirmation::Finished,
       {"INFO cancellazione a distanza confermata al server"}},
      {"made in the future",
       kNow + 3'600,
       WipeConfirmation::Finished,
       {"INFO cancellazione a distanza confermata al server"}},
      {"a second older than 30 days",
       kNow - 2'592'001,
       WipeConfirmation::Dropped,
       {"AVVISO conferma della cancellazione a distanza non inviata in 30 giorni: abbandonata"}},
  };
  // The log file is removed at the start of each round, so log() holds that case's line alone.
  for (const Case& c : cases) {
    ::unlink((logs_ / "velucarta.log").c_str());
    ASSERT_THAT(Pending::save(access(), record(c.created)), IsOk());
    // The fake's counter spans the whole test, so each case is judged by the difference from here.
    const std::size_t sent_before = api_->hooks().count_of(ApiOp::ConfirmWipeDone);
    EXPECT_EQ(service::confirm_pending_wipe(access(), maker()), c.expected) << c.what;
    EXPECT_EQ(log(), c.lines) << c.what;
    EXPECT_EQ(file(), std::nullopt) << c.what;
    EXPECT_EQ(token(), std::nullopt) << c.what;
    const bool sent = c.expected == WipeConfirmation::Finished;
    EXPECT_EQ(api_->hooks().count_of(ApiOp::ConfirmWipeDone) - sent_before, sent ? 1u : 0u)
        << c.what;
    // A dropped record made no call, so the last one listed would belong to an earlier case.
    if (sent) {
      EXPECT_EQ(api_->hooks().calls_of(ApiOp::ConfirmWipeDone).back().wipe_done,
                (protocol::WipeDoneReport{7, 2}));
      EXPECT_EQ(made_for_, "https://archivio.example");
      // The store still gives the token although its keychain entry is already gone, so it holds
      // the token itself. The two empty strings are fields for which the record has no value.
      EXPECT_EQ(store_->load(), (protocol::StoredCredentials{"https://archivio.example", "",
                                                             "dev-1", "", "tok-segreto"}));
    }
  }
  // The last case ended its record too, so a further call finds none and answers without an error.
  EXPECT_EQ(service::confirm_pending_wipe(access(), maker()), WipeConfirmation::NothingPending);
}

TEST_F(Confirmation, LaterDropsAnUnreadableRecordUnsent) {
  // Well-formed JSON, but with no creation time, so the record's age cannot be told. The token is
  // put in the keychain as well, to show that dropping the record clears both halves.
  data_.write(".~sync-wipe-pending.json",
              R"({"server_url":"u","device_id":"d","refresh_fingerprint":"f",)"
              R"("report":{"removed_files":1,"errors":0}})");
  keychain_->put(kApp, "wipe-pending", "tok");
  EXPECT_EQ(service::confirm_pending_wipe(access(), maker()), WipeConfirmation::Dropped);
  EXPECT_EQ(log(), std::vector<std::string>{
                       "AVVISO conferma della cancellazione a distanza illeggibile: abbandonata"});
  EXPECT_EQ(file(), std::nullopt);
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_EQ(api_->hooks().count_of(ApiOp::ConfirmWipeDone), 0u);
}

TEST_F(Confirmation, LaterKeepsTheRecordAsItWasAfterAPassingFailure) {
  // Failures that say nothing final about the wipe: no connection, a locked keychain, a bad
  // certificate, a body that is not the API's, or a server that is busy or unwell for now.
  const std::vector<protocol::ClientError> passing{
      protocol::ClientError::network("timeout"),
      protocol::ClientError::keychain("locked"),
      protocol::ClientError::protocol("tls: certificate verify failed"),
      protocol::ClientError::protocol("json: expected value at line 1 column 1"),
      server_error(protocol::ErrorCode::FileNotAvailable),
      server_error(protocol::ErrorCode::FileTemporarilyUnavailable),
      server_error(protocol::ErrorCode::RateLimited),
      server_error(protocol::ErrorCode::Maintenance),
      server_error(protocol::ErrorCode::Internal),
  };
  // Saved once, before the loop: each round works on what the previous one left, so a record
  // damaged or removed by one failure would show in the next.
  ASSERT_THAT(Pending::save(access(), record(kNow)), IsOk());
  const std::optional<std::string> text = file();
  for (const protocol::ClientError& error : passing) {
    api_->hooks().clear_faults();
    // clear_faults leaves the call count alone, so the fault has to name the next call by its
    // running number: with three calls counted so far, nth is 4.
    api_->hooks().add_fault({.op = ApiOp::ConfirmWipeDone,
                             .error = error,
                             .nth = api_->hooks().count_of(ApiOp::ConfirmWipeDone) + 1});
    EXPECT_EQ(service::confirm_pending_wipe(access(), maker()), WipeConfirmation::RetryLater)
        << error.text();
    // The text is compared whole, so a retry may not even renew the creation time; otherwise the
    // 30 days would never run out.
    EXPECT_EQ(file(), text) << error.text();
    EXPECT_EQ(token(), "tok-segreto") << error.text();
  }
  // A keychain that does not answer about the token keeps it too, and nothing is sent.
  keychain_->never_return_next(FakeKeychain::Op::Read);
  // Taken after the loop's calls, so an equal count below shows that nothing was sent without the
  // token.
  const std::size_t sent = api_->hooks().count_of(ApiOp::ConfirmWipeDone);
  EXPECT_EQ(service::confirm_pending_wipe(access(), maker()), WipeConfirmation::RetryLater);
  EXPECT_EQ(api_->hooks().count_of(ApiOp::ConfirmWipeDone), sent);
  EXPECT_EQ(file(), text);
  // The log is not cleared in this test, so this covers the loop and the silent keychain together:
  // a later attempt that will be retried writes no line, unlike confirm_wipe_now.
  EXPECT_TRUE(log().empty());
}

TEST_F(Confirmation, AFinalRefusalEndsTheRecordWithItsReason) {
  ASSERT_THAT(Pending::save(access(), record(kNow)), IsOk());
  api_->hooks().add_fault({.op = ApiOp::ConfirmWipeDone,
                           .error = server_error(protocol::ErrorCode::WipeWindowExpired)});
  // A refusal that no retry can change counts as Finished, not Dropped: the server has answered.
  // Dropped is for records given up without sending.
  EXPECT_EQ(service::confirm_pending_wipe(access(), maker()), WipeConfirmation::Finished);
  EXPECT_EQ(log(), std::vector<std::string>{"AVVISO conferma della cancellazione a distanza "
                                            "rifiutata: Some(WipeWindowExpired)"});
  EXPECT_EQ(file(), std::nullopt);
  EXPECT_EQ(token(), std::nullopt);
}

TEST_F(Confirmation, NowSettlesOrKeepsTheRecordByTheAnswer) {
  struct Case {
    const char* what;
    std::optional<protocol::ClientError> fault;
    bool failed;
    bool kept;
    std::string line;
  };
  // A final refusal is not a failure to the caller: `failed` is false and the record goes, as when
  // accepted. Only answers worth another try return an error, and those keep both halves.
  const Case cases[] = {
      {"accepted", std::nullopt, false, false,
       "INFO cancellazione a distanza confermata al server"},
      {"refused for good", server_error(protocol::ErrorCode::WipeNotRequested), false, false,
       "AVVISO conferma della cancellazione a distanza rifiutata: Some(WipeNotRequested)"},
      {"a captive portal's page", protocol::ClientError::protocol("json: not an object"), true,
       true, "AVVISO conferma della cancellazione a distanza non riuscita: si riprova"},
      {"maintenance", server_error(protocol::ErrorCode::Maintenance), true, true,
       "AVVISO conferma della cancellazione a distanza non riuscita: si riprova"},
  };
  for (const Case& c : cases) {
    ::unlink((logs_ / "velucarta.log").c_str());
    // Saved again in each round, since the accepted and refused cases remove it.
    ASSERT_THAT(Pending::save(access(), record(kNow)), IsOk());
    api_->hooks().clear_faults();
    if (c.fault) {
      api_->hooks().add_fault({.op = ApiOp::ConfirmWipeDone,
                               .error = *c.fault,
                               .nth = api_->hooks().count_of(ApiOp::ConfirmWipeDone) + 1});
    }
    // The counts come from the outcome here, not from the saved record; both say 7 and 2.
    const auto answer =
        service::confirm_wipe_now(service::WipeOutcome{access(), api_, nullptr, 7, 2});
    EXPECT_EQ(answer.has_value(), !c.failed) << c.what;
    if (c.failed) {
      EXPECT_EQ(answer.error(), service::map_client_error(*c.fault)) << c.what;
    }
    EXPECT_EQ(file().has_value(), c.kept) << c.what;
    EXPECT_EQ(token().has_value(), c.kept) << c.what;
    EXPECT_EQ(log(), std::vector<std::string>{c.line}) << c.what;
    // Holds for the failing cases too: the fake notes a call and its body even when it answers
    // with a fault.
    EXPECT_EQ(api_->hooks().calls_of(ApiOp::ConfirmWipeDone).back().wipe_done,
              (protocol::WipeDoneReport{7, 2}));
  }
}

// The handle of a running service whose root holds the account's files.
struct WipedService {
  // The service starts first, as its handle gives the two paths. They are copied into strings
  // because the wipe later consumes the handle. Three files at depths 0, 1 and 2 make the removal
  // go through nested folders.
  explicit WipedService(test_support::TestServiceOptions options) : service(std::move(options)) {
    root = service.handle->local_root();
    data = service.handle->data_dir();
    const std::string_view files[] = {"a.txt", "docs/b.txt", "docs/deep/c.txt"};
    for (std::string_view file : files) {
      std::filesystem::create_directories(
          std::filesystem::path(root + "/" + std::string(file)).parent_path());
      // The temporary stream closes at the end of the statement, so the content is written before
      // the wipe begins.
      std::ofstream(root + "/" + std::string(file)) << "contenuto";
    }
    std::filesystem::create_directories(data + "/EBWebView/Default");
    std::filesystem::create_directories(data + "/logs");
    std::ofstream(data + "/prima-scelta.json") << "{}";
  }
  service::WipeScope scope(const std::shared_ptr<FakeKeychain>& keychain,
                           const std::shared_ptr<platform::Clock>& clock) const {
    service::WipeScope scope;
    // The data folder is passed whole, with no exception named: that EBWebView survives in it is
    // the wipe's own doing, while the cache folder is emptied entirely.
    scope.app_folders = {data};
    scope.clear_folders = {cache.path()};
    scope.keychain = keychain;
    scope.clock = clock;
    scope.keychain_limit = std::chrono::milliseconds(2000);
    return scope;
  }

  ScratchDir cache;
  test_support::TestService service;
  std::string root;
  std::string data;
};

// With no client there is no account session, and the wipe then leaves no record behind; the
// loopback test passes one to get the record.
test_support::TestServiceOptions locked_root(http::SyncApiHandle api,
                                             std::shared_ptr<http::SpaceClient> client = nullptr) {
  test_support::TestServiceOptions options;
  options.lock_root = true;
  options.api = std::move(api);
  options.client = std::move(client);
  return options;
}

TEST_F(Confirmation, TheWipeStopsTheServiceAndLeavesOnlyTheWebViewData) {
  WipedService w(locked_root(api_));
  // A shared pointer of its own, so the fleet can still be asked after the wipe has consumed the
  // handle.
  const std::shared_ptr<test_support::RecordingFleet> fleet = w.service.fleet;
  const std::string cache_file = w.cache / "pagina.bin";
  std::ofstream(cache_file) << "x";

  service::WipeOutcome outcome =
      std::move(*w.service.handle).execute_remote_wipe(w.scope(keychain_, clock_));

  EXPECT_TRUE(fleet->took_shutdown());
  // a.txt, b.txt and c.txt. The folders docs and docs/deep, the owner marker and the contents of
  // the data and cache folders are not counted.
  EXPECT_EQ(outcome.removed, 3u);
  EXPECT_EQ(outcome.errors, 0u);
  EXPECT_EQ(outcome.api, api_);
  EXPECT_EQ(outcome.record.data_dir, w.data);
  EXPECT_TRUE(names_in(w.root).empty()) << "files and marker gone";
  // Without the account's client there is no session to keep a record of.
  EXPECT_EQ(names_in(w.data), std::set<std::string>{"EBWebView"});
  EXPECT_TRUE(std::filesystem::exists(w.data + "/EBWebView/Default"));
  EXPECT_TRUE(names_in(w.cache.path()).empty());
  EXPECT_EQ(log(), std::vector<std::string>{
                       "AVVISO cancellazione a distanza eseguita: 3 file cancellati, 0 errori"});
  // No record means no token to put away either.
  EXPECT_EQ(keychain_->calls(FakeKeychain::Op::Write), 0u);
}

TEST(RemoteWipeRoad, TheLoopbackServerGetsTheCountsAndTheSessionIsForgotten) {
  ScratchDir logs;
  ASSERT_TRUE(service::logfile::init(logs.path()));
  test_support::SignedInAccount account;
  std::shared_ptr<http::SpaceClient> client = account.personal_client();
  // The same client serves as API and as the account's client, so this wipe has a session to
  // record and later to forget.
  test_support::TestServiceOptions options = locked_root(client, client);
  options.server_url = account.server->typed_url();
  options.email = test_support::SignedInAccount::kEmail;
  account.sign_in.request_wipe(test_support::SignedInAccount::kDevice);
  WipedService w(std::move(options));
  auto keychain = std::make_shared<FakeKeychain>();
  std::shared_ptr<platform::Clock> clock = account.test.clock;

  service::WipeOutcome outcome =
      std::move(*w.service.handle).execute_remote_wipe(w.scope(keychain, clock));
  // The state between wipe and confirmation: the record's file and token are already in place, so
  // a process that stopped here could still confirm later.
  EXPECT_EQ(names_in(w.data),
            (std::set<std::string>{"EBWebView", std::string(service::kPendingWipeFile)}));
  EXPECT_EQ(keychain->entry(kApp, "wipe-pending"), account.tokens.access_token);
  // Copied out first, because the next call takes the outcome by move.
  const PendingAccess record = outcome.record;
  ASSERT_THAT(service::confirm_wipe_now(std::move(outcome)), IsOk());

  // The reports on the server are the proof of acceptance: confirm_wipe_now also succeeds on a
  // final refusal.
  EXPECT_EQ(account.model.wipe_done_reports(), (std::vector<protocol::WipeDoneReport>{{3, 0}}));
  EXPECT_FALSE(service::wipe_pending_exists(record.data_dir));
  EXPECT_EQ(keychain->entry(kApp, "wipe-pending"), std::nullopt);
  EXPECT_EQ(account.store->load(), std::nullopt) << "the wiped session is forgotten";

  // Later, from the record alone, through a client of its own: another device of the account,
  // since the first one's sessions ended with its confirmation.
  const protocol::TokenPair other =
      account.sign_in.issue_tokens(test_support::SignedInAccount::kEmail, "dev-altro");
  account.sign_in.request_wipe("dev-altro");
  // The report {5, 1} differs from the first one, so the two cannot be confused below, and the
  // current time makes the record's age zero.
  ASSERT_THAT(Pending::save(record, Pending{account.session.server_url,
                                            "dev-altro",
                                            other.access_token,
                                            "ab12",
                                            {5, 1},
                                            clock->unix_secs()}),
              IsOk());
  const auto make_client = [&](const std::string& url,
                               std::shared_ptr<protocol::CredentialStore> store)
      -> std::expected<http::SyncApiHandle, protocol::ClientError> {
    // A real client around the store it is handed, so the request is authorised by the record's
    // token and nothing else from the first session.
    auto made = http::ApiClient::new_(url, http::core_test::test_config(), std::move(store),
                                      account.test.environment);
    if (!made) return std::unexpected(made.error());
    return http::SyncApiHandle(std::move(*made));
  };
  EXPECT_EQ(service::confirm_pending_wipe(record, make_client), WipeConfirmation::Finished);
  // Finished alone would also fit a refusal; the second entry, after the first, shows that the
  // server took the report.
  EXPECT_EQ(account.model.wipe_done_reports(),
            (std::vector<protocol::WipeDoneReport>{{3, 0}, {5, 1}}));
}

}  // namespace wipe_remote_wipe_tsan_test
}  // namespace
