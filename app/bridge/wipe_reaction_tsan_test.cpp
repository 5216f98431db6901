// The reaction runs on a thread of its own, stops the fleet thread, meets a start thread and
// leaves a confirmation thread behind: threads meet.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/lifecycle.h"
#include "app/bridge/wipe_reaction.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/core/seams.h"
#include "app/settings/settings.h"
#include "http/client/api_client.h"
#include "platform/fs/posix_test_support.h"
#include "service/keychain/keychain_store.h"
#include "service/logfile.h"
#include "service/signin/client_profile.h"
#include "service/state/markers.h"
#include "service/wipe/pending.h"
#include "testing/app/bridge_app.h"
#include "testing/app/fake_shell.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/fake_keychain.h"
#include "testing/gate.h"
#include "testing/log_lines.h"
#include "testing/manual_clock.h"
#include "testing/harness/service_handle_fixture.h"
#include "testing/harness/signed_in_account.h"

namespace {
namespace bridge_wipe_reaction_tsan_test {

using app::ServiceSlot;
using platform::std_fs::test::ScratchDir;
using test_support::FakeShell;
using test_support::ShellCall;
using test_support::SignedInAccount;
using test_support::TestService;
using test_support::TestServiceOptions;
using testing_support::IsOk;

// The request as the loopback server counts and scripts it.
constexpr std::string_view kWipeDone = "POST device/wipe-done";
// Also the service name under which the keychain entries of these tests are filed.
const std::string kAppId(app::product::kAppId);

// Builds the server's error envelope around a code: 503 with `maintenance` gives the body
// `{"error":{"code":"maintenance","message":"no"}}`.
test_support::ScriptedAnswer server_error(int status, std::string_view code) {
  test_support::ScriptedAnswer answer;
  answer.status = status;
  answer.body = R"({"error":{"code":")" + std::string(code) + R"(","message":"no"}})";
  return answer;
}

// The loopback server with its account, and an application on a scratch home around it: a real
// settings file, a manual clock that returns from every sleep at once and keeps its length, a
// recording shell, a keychain of the test's own and a later confirmation over the test's trust.
class WipeWorld : public ::testing::Test {
 protected:
  // Besides the call before each test, the retry test calls this again after each of its cases, so
  // every step must bear repetition: it writes the settings, the owner record and the file anew
  // and issues a fresh session.
  void SetUp() override {
    // There are two clocks, the account's and the application's. Both must advance by themselves,
    // or a sleep on the reaction's thread would hold up the test.
    account_.test.clock->set_auto_advance(true);
    clock_->set_auto_advance(true);
    ASSERT_THAT(service::logfile::init(home_ / "logs"), IsOk());
    app::Settings settings;
    settings.server_url = account_.server->typed_url();
    settings.email = SignedInAccount::kEmail;
    settings.local_root = root_.path();
    settings.device_id = SignedInAccount::kDevice;
    ASSERT_THAT(app::Settings::save(app_, settings), IsOk());
    // Written for the same server and email as the settings, so that the root and the configured
    // account agree.
    ASSERT_THAT(service::state::FolderOwner::write(
                    service::state::FolderOwner::for_account(account_.server->typed_url(),
                                                             SignedInAccount::kEmail),
                    root_.path()),
                IsOk());
    root_.write("relazione.txt", "testo");
    // The server orders this device wiped, and the running service holds a session of it.
    account_.sign_in.request_wipe(SignedInAccount::kDevice);
    session_ = protocol::StoredCredentials::from_token_pair(
        account_.server->typed_url(), SignedInAccount::kEmail,
        account_.sign_in.issue_tokens(SignedInAccount::kEmail, SignedInAccount::kDevice));
    account_.store->save(session_);
  }

  // Dereferencing is sound because the fixture names every base folder.
  std::string data_dir() const { return *app_.folders().local_data_dir(); }
  std::string cache_dir() const { return *app_.folders().cache_dir(); }
  bool pending_exists() const { return service::wipe_pending_exists(data_dir()); }
  // The pending record has two halves, one in the data folder and this one in the keychain. The
  // tests check both, since they must appear and vanish together.
  std::optional<std::string> pending_token() {
    return keychain_->entry(kAppId, service::kPendingWipeUser);
  }

  // A service of the signed-in account on the application's data folder and the synced root,
  // talking to the loopback server.
  TestServiceOptions running_options() const {
    // Data folder and root are the application's own, so the wipe acts on the very files the tests
    // look at. A service built without these options has no client and cannot confirm at once.
    TestServiceOptions options;
    options.client = account_.personal_client();
    options.api = options.client;
    options.server_url = account_.server->typed_url();
    options.email = SignedInAccount::kEmail;
    options.keychain_service = kAppId;
    options.data_dir = data_dir();
    options.local_root = root_.path();
    return options;
  }
  // Puts the service in the slot directly, without a start. The handle moves into the slot, while
  // the fixture's `fleet` still shows whether the service was shut down.
  void publish(TestService& service) {
    app_.state().service.with(
        [&](ServiceSlot& slot) { slot.state = ServiceSlot::Running{std::move(*service.handle)}; });
  }
  // As the event pump does with each wipe order: a reaction only when none runs.
  void order_wipe(std::vector<std::thread>& reactions) {
    // `exchange` returns the former value, so of several orders only the one that finds false
    // starts a thread. The flag is set before the thread exists and cleared by the worker as its
    // last step.
    if (!app_.state().wipe_reaction_running.exchange(true)) {
      reactions.emplace_back(app::bridge::device_wipe_worker, app_);
    }
  }
  // Returns only when the reaction is over, later confirmation attempts included, because they run
  // on the same thread. The tests may therefore read the results right away.
  void wipe_now() {
    std::vector<std::thread> reactions;
    order_wipe(reactions);
    for (std::thread& reaction : reactions) reaction.join();
  }
  bool slot_stopped() {
    return app_.state().service.with(
        [](ServiceSlot& slot) { return slot.is<ServiceSlot::Stopped>(); });
  }
  // Polls, so that a caller need not assume that a saved session is in the keychain as soon as the
  // save returns.
  bool eventually_entry(const std::string& user) {
    return test_support::eventually([&] { return keychain_->entry(kAppId, user).has_value(); });
  }
  // A reaction that finds a running service notifies once, so this counts the wipes the user was
  // told of.
  std::size_t notifications() const { return shell_->calls_of("show_translated").size(); }

  // Replaces the application's ways to the outside: starts are scripted, sessions live in the
  // test's keychain, and later confirmations go through the real function with the test's server
  // trust. Only these later attempts pass the last seam; the first one is sent by the wipe itself.
  app::bridge::Seams seams() {
    return app::bridge::Seams{
        .start = start_->start_seam(start_),
        .open_store =
            [keychain = keychain_](std::string service, std::string_view server_url,
                                   std::string_view email) {
              return service::KeychainStore::new_(std::move(service), server_url, email,
                                                  std::chrono::seconds(5), keychain);
            },
        .client_environment = account_.test.environment,
        .wipe_keychain = keychain_,
        .confirm_pending_wipe =
            [this](const std::string& data_dir, const std::optional<protocol::DeviceInfo>& device,
                   const std::string& keychain_service) {
              // Counts attempts begun, including one that throws on the next line.
              ++attempts_;
              // The text must not turn up in the log, where the worker writes a fixed sentence in
              // place of the exception's message.
              if (fault_in_later_attempt_) throw std::runtime_error("tok-segreto");
              // The first confirmation has already had its answer by now, so the server vanishes
              // between that one and the later attempts.
              if (stop_server_before_later_attempts_) account_.server->stop();
              const service::WipeConfirmation outcome = service::confirm_pending_wipe(
                  service::PendingAccess{data_dir, keychain_service, keychain_, clock_},
                  [&](const std::string& url, std::shared_ptr<protocol::CredentialStore> store)
                      -> std::expected<http::SyncApiHandle, protocol::ClientError> {
                    auto made = http::ApiClient::new_(url, service::client_profile(device),
                                                      std::move(store), account_.test.environment);
                    // A client that cannot be made is passed on as an error, which leaves the
                    // outcome to the confirmation and not to this seam.
                    if (!made) return std::unexpected(std::move(made.error()));
                    return http::SyncApiHandle(std::move(*made));
                  });
              // Counts attempts completed. A test that waits for this number knows that the
              // confirmation has finished with the record.
              ++attempts_ended_;
              return outcome;
            }};
  }

  ScratchDir home_;
  ScratchDir root_;
  SignedInAccount account_;
  protocol::StoredCredentials session_;
  std::shared_ptr<test_support::ManualClock> clock_ =
      std::make_shared<test_support::ManualClock>(0, 1'700'000'000);
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<test_support::FakeKeychain> keychain_ =
      std::make_shared<test_support::FakeKeychain>();
  std::shared_ptr<test_support::RecordingStart> start_ =
      std::make_shared<test_support::RecordingStart>();
  // Atomic, since the attempts run on the reaction's or a detached thread while the test's own
  // thread reads and sets these values.
  std::atomic<int> attempts_{0};
  std::atomic<int> attempts_ended_{0};
  std::atomic<bool> stop_server_before_later_attempts_{false};
  std::atomic<bool> fault_in_later_attempt_{false};
  // Stays below the other members: its initialiser calls `seams()`, which copies `start_`,
  // `keychain_` and the account's environment and so needs them constructed.
  app::App app_{app::AppFolders::from(app::FolderEnvironment{home_.path(), home_ / "conf",
                                                             home_ / "data", home_ / "cache"}),
                clock_, shell_, seams()};
};

// The whole path with a confirmation that succeeds at the first sending. Everything the wipe must
// clear is filled beforehand, so that finding it empty means something.
TEST_F(WipeWorld, AWipeForgetsTheAccountTellsTheUserAndIsConfirmed) {
  TestService running(running_options());
  publish(running);
  app_.state().last_state.with([](auto& last) { last = engine::SyncState{}; });
  app_.state().activity.with([](auto& activity) { activity.push_back(app::ActivityEntry{}); });
  app_.state().attention.with([](auto& attention) { attention["a.txt"] = app::ActivityEntry{}; });
  app_.state().web_todos.with([](auto& todos) { todos.push_back(service::WebTodoItem{}); });
  std::filesystem::create_directories(cache_dir());
  std::filesystem::create_directories(data_dir() + "/stati");
  { std::ofstream(cache_dir() + "/pagina.bin") << "x"; }
  { std::ofstream(data_dir() + "/stati/stato.db") << "x"; }

  wipe_now();

  EXPECT_FALSE(app_.state().wipe_reaction_running.load());
  EXPECT_TRUE(running.fleet->took_shutdown());
  EXPECT_TRUE(slot_stopped());
  EXPECT_EQ(app_.state().last_state.with([](auto& last) { return last; }), std::nullopt);
  EXPECT_TRUE(app_.state().activity.with([](auto& activity) { return activity.empty(); }));
  EXPECT_TRUE(app_.state().attention.with([](auto& attention) { return attention.empty(); }));
  EXPECT_TRUE(app_.state().web_todos.with([](auto& todos) { return todos.empty(); }));

  // Forgetting the account takes server, email and root out of the settings but keeps the address
  // as `last_server_url` and marks them as wiped.
  const app::Settings settings = app::Settings::load(app_);
  EXPECT_EQ(settings.server_url, std::nullopt);
  EXPECT_EQ(settings.email, std::nullopt);
  EXPECT_EQ(settings.local_root, std::nullopt);
  EXPECT_EQ(settings.wiped, true);
  EXPECT_EQ(settings.last_server_url, account_.server->typed_url());

  // The exact list in its order: an additional call, or the notification coming before the service
  // change, would fail as well.
  EXPECT_EQ(shell_->calls(), (std::vector<ShellCall>{
                                 {"update_nav_pane_entry", {std::string(FakeShell::kNone)}},
                                 {"emit_all", {"service-changed", std::string(FakeShell::kNone)}},
                                 {"refresh_tray", {}},
                                 {"show_translated", {"notify.device_wiped"}},
                                 {"show_main_window", {}}}));

  // The synced file, the service's state and the cache went; the confirmation carried the count.
  EXPECT_FALSE(std::filesystem::exists(root_ / "relazione.txt"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() + "/stati"));
  EXPECT_FALSE(std::filesystem::exists(cache_dir() + "/pagina.bin"));
  EXPECT_TRUE(std::filesystem::exists(*app_.folders().config_dir() + "/impostazioni.json"));
  EXPECT_EQ(account_.server->count(kWipeDone), 1u);
  EXPECT_EQ(account_.model.wipe_done_reports(), (std::vector<protocol::WipeDoneReport>{{1, 0}}));
  EXPECT_FALSE(pending_exists());
  EXPECT_EQ(pending_token(), std::nullopt);
  // The wipe's own confirmation got through, so the retry never ran and nothing slept.
  EXPECT_EQ(attempts_.load(), 0);
  EXPECT_TRUE(clock_->sleeps().empty());

  // Neither token of the session may appear in any log line.
  for (const std::string& line : test_support::log_lines_in(home_ / "logs")) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(session_.access_token.value_or("?"))));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(session_.refresh_token)));
  }
}

// A refusal for good ends the matter and drops the record. A passing failure leads to one further
// attempt at once and one after each of eight waits, nine in all, and the record stays for the
// next start.
TEST_F(WipeWorld, AConfirmationNotDeliveredIsRetriedForAboutAnHourThenKept) {
  struct Case {
    const char* what;
    test_support::ScriptedAnswer answer;
    bool then_unreachable;
    int later_attempts;
    bool kept;
  };
  // The unreachable case must come last: it stops the server, and nothing here starts it again.
  const Case cases[] = {
      {"refused for good", server_error(409, "wipe_not_requested"), false, 0, false},
      {"in maintenance every time", server_error(503, "maintenance"), false, 9, true},
      {"in maintenance, then unreachable", server_error(503, "maintenance"), true, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's answer, which would otherwise still be scripted.
    account_.server->clear_scripts();
    account_.server->script(std::string(kWipeDone), 0, c.answer);
    stop_server_before_later_attempts_ = c.then_unreachable;
    attempts_ = 0;
    TestService running(running_options());
    publish(running);
    // The clock and the server keep counting across the cases, so only what is added after this
    // point belongs to the current one.
    const std::size_t sleeps_before = clock_->sleeps().size();
    const std::size_t sent_before = account_.server->count(kWipeDone);

    wipe_now();

    EXPECT_EQ(attempts_.load(), c.later_attempts);
    std::vector<std::uint64_t> sleeps = clock_->sleeps();
    sleeps.erase(sleeps.begin(), sleeps.begin() + static_cast<std::ptrdiff_t>(sleeps_before));
    if (c.later_attempts == 0) {
      EXPECT_TRUE(sleeps.empty());
    } else {
      // The waits in milliseconds. They add up to 3,810 seconds, a little over an hour.
      EXPECT_EQ(sleeps, (std::vector<std::uint64_t>{30'000, 60'000, 120'000, 300'000, 600'000,
                                                    900'000, 900'000, 900'000}));
    }
    // With the server stopped the later attempts do not reach it, so its count says nothing. In
    // the other cases it is the first sending plus the later ones: 1 + 0 or 1 + 9.
    if (!c.then_unreachable) {
      EXPECT_EQ(account_.server->count(kWipeDone) - sent_before,
                1u + static_cast<std::size_t>(c.later_attempts));
    }
    EXPECT_EQ(pending_exists(), c.kept);
    EXPECT_EQ(pending_token().has_value(), c.kept);
    EXPECT_FALSE(app_.state().wipe_reaction_running.load());
    // The next case starts from an account in the settings again.
    SetUp();
  }
}

// The reaction finds no running service in the slot, so it only makes the start under way outdated
// and returns. No file, setting or request may be touched.
TEST_F(WipeWorld, AnOrderDuringARestartStopsTheStartAndWipesNothing) {
  test_support::Gate start_held;
  TestService late;
  // The start thread stops inside this answer until the gate opens, so the order is sure to arrive
  // in the middle of a start.
  start_->answer_with([&]() -> std::expected<service::ServiceHandle, service::ServiceErrorView> {
    start_held.pass();
    return std::move(*late.handle);
  });
  app::bridge::restart_service(app_);
  ASSERT_TRUE(start_held.wait_for_held(1, test_support::kGenerousDeadline));
  // The restart itself has made its calls to the shell by now; the reaction must add none.
  const std::size_t calls_before = shell_->calls().size();

  // Returns although the start is still held: the reaction does not wait for it.
  wipe_now();
  EXPECT_TRUE(slot_stopped());
  start_held.open();
  // The start thread drops what came too late, which stops it.
  ASSERT_TRUE(late.fleet->wait_until_ended(test_support::kGenerousDeadline));

  EXPECT_TRUE(slot_stopped());
  EXPECT_FALSE(app_.state().wipe_reaction_running.load());
  EXPECT_EQ(shell_->calls().size(), calls_before);
  EXPECT_EQ(notifications(), 0u);
  EXPECT_TRUE(std::filesystem::exists(root_ / "relazione.txt"));
  EXPECT_EQ(app::Settings::load(app_).email, SignedInAccount::kEmail);
  EXPECT_EQ(account_.server->count(kWipeDone), 0u);
}

// Drives the flag through a full turn: set by the first order, it turns the second away, and once
// the worker has cleared it a third starts a new thread.
TEST_F(WipeWorld, OneReactionRunsAtATimeAndALaterOrderStartsAnother) {
  // Held where the wipe waits for the fleet thread to end.
  TestServiceOptions holding;
  holding.hold_end = true;
  TestService held(std::move(holding));
  publish(held);
  std::vector<std::thread> reactions;
  order_wipe(reactions);
  // Without this wait the first reaction might be over before the second order, which would then
  // rightly start another thread.
  ASSERT_TRUE(held.fleet->end().wait_for_held(1, test_support::kGenerousDeadline));
  order_wipe(reactions);
  EXPECT_EQ(reactions.size(), 1u);
  held.fleet->end().open();
  reactions.front().join();
  EXPECT_EQ(notifications(), 1u);
  EXPECT_FALSE(app_.state().wipe_reaction_running.load());

  TestService next;
  publish(next);
  order_wipe(reactions);
  ASSERT_EQ(reactions.size(), 2u);
  // Each thread must be joined before the vector goes, since destroying a joinable `std::thread`
  // ends the program. The first was joined above.
  reactions.back().join();
  EXPECT_TRUE(next.fleet->took_shutdown());
  EXPECT_EQ(notifications(), 2u);
  EXPECT_FALSE(app_.state().wipe_reaction_running.load());
}

// The exception leaves the retry loop and the reaction, is caught by the worker, and the flag is
// still cleared.
TEST_F(WipeWorld, AFaultInTheReactionIsCaughtAndLetsTheNextOrderIn) {
  // No client: the confirmation cannot go now, and the later attempt throws.
  fault_in_later_attempt_ = true;
  TestService running;
  publish(running);
  wipe_now();
  // One attempt and no more: the exception ends the series instead of counting as a passing
  // failure.
  EXPECT_EQ(attempts_.load(), 1);
  EXPECT_FALSE(app_.state().wipe_reaction_running.load());
  // The user had been told before the fault, because the confirmation is the reaction's last step.
  EXPECT_EQ(notifications(), 1u);
  const std::vector<std::string> lines = test_support::log_lines_in(home_ / "logs");
  EXPECT_THAT(lines,
              ::testing::Contains("ERRORE reazione alla cancellazione a distanza interrotta"));
  for (const std::string& line : lines) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("tok-segreto")));
  }
}

// A pending record is confirmed at start whoever it belongs to, but session and settings are
// forgotten only when it matches the configured account's stored credentials.
TEST_F(WipeWorld, AtStartAPendingRecordOfTheConfiguredAccountForgetsItAndIsConfirmed) {
  const std::string server = account_.server->typed_url();
  account_.sign_in.add_account("bruno@example.test", "giusta");
  account_.sign_in.request_wipe("dev-b");
  const protocol::StoredCredentials other = protocol::StoredCredentials::from_token_pair(
      server, "bruno@example.test", account_.sign_in.issue_tokens("bruno@example.test", "dev-b"));
  struct Case {
    const char* what;
    // A reference, so the table holds no copies. Both sessions outlive it.
    const protocol::StoredCredentials& wiped;
    bool forgets;
  };
  // Another account's first: the store's process-wide cache must hold the session, not its
  // deletion, when the configured account's turn comes.
  const Case cases[] = {
      {"another account's", other, false},
      {"the configured account's", session_, true},
  };
  // The keychain user of a stored session is the server address and the email with a space
  // between.
  const std::string session_user = server + " " + SignedInAccount::kEmail;
  // The configured account's session in the keychain, as its last service left it.
  service::KeychainStore::new_(kAppId, server, SignedInAccount::kEmail, std::chrono::seconds(5),
                               keychain_)
      ->save(session_);
  ASSERT_TRUE(eventually_entry(session_user));
  // Kept for comparison, to show that another account's record leaves the entry exactly as it was.
  const std::optional<std::string> stored = keychain_->entry(kAppId, session_user);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attempts_ended_ = 0;
    const std::size_t sent_before = account_.server->count(kWipeDone);
    // The same folder, keychain and clock as the application's, or the setup step would not find
    // the record saved through it.
    const service::PendingAccess access{data_dir(), kAppId, keychain_, clock_};
    ASSERT_THAT(
        service::Pending::save(access, *service::Pending::from_session(c.wiped, 4, 1, *clock_)),
        IsOk());

    app::bridge::start_at_setup(app_);
    // The confirmation runs on a detached thread that cannot be joined. The wait also keeps the
    // fixture alive while the seam, which holds a pointer to it, is at work.
    ASSERT_TRUE(test_support::eventually([&] { return attempts_ended_.load() == 1; }));

    EXPECT_FALSE(pending_exists());
    EXPECT_EQ(account_.server->count(kWipeDone), sent_before + 1);
    // The reports pile up over the cases: one after the first, two after the second, each with the
    // numbers 4 and 1 saved in the record.
    EXPECT_EQ(account_.model.wipe_done_reports(),
              std::vector<protocol::WipeDoneReport>(sent_before + 1, {4, 1}));
    const app::Settings settings = app::Settings::load(app_);
    // The setup step forgets the account before it starts the confirmation thread, so these values
    // were settled when it returned.
    if (c.forgets) {
      EXPECT_EQ(keychain_->entry(kAppId, session_user), std::nullopt);
      EXPECT_EQ(settings.email, std::nullopt);
      EXPECT_EQ(settings.wiped, true);
      // The start after the setup step finds no account, and starts nothing.
      app::bridge::restart_service(app_);
      EXPECT_TRUE(slot_stopped());
    } else {
      EXPECT_EQ(keychain_->entry(kAppId, session_user), stored);
      EXPECT_EQ(settings.email, SignedInAccount::kEmail);
      EXPECT_EQ(settings.wiped, std::nullopt);
    }
  }
  // No start was ever asked for, neither by the setup step nor by the restart on the forgotten
  // account.
  EXPECT_TRUE(start_->configs().empty());
}

}  // namespace bridge_wipe_reaction_tsan_test
}  // namespace
