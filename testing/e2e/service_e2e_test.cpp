// The service end to end as a new user meets it: the real sign-in operations, the real keychain
// on a private session bus (each case runs through scripts/with-keyring), the real
// `service::start` over HTTPS on loopback, the real root, stores, fleet and watcher. Each wait is
// bounded by VELUCARTA_E2E_WAIT_SECONDS.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/local_scan.h"
#include "http/client/api_client.h"
#include "platform/keychain/keychain.h"
#include "platform/text/render.h"
#include "service/branding/logo_cache.h"
#include "service/keychain/keychain_store.h"
#include "service/root/ownership.h"
#include "service/root/root_lock.h"
#include "service/run/start.h"
#include "service/service_shared.h"
#include "service/signin/client_profile.h"
#include "service/signin/sign_in.h"
#include "service/signout/logout.h"
#include "service/state/markers.h"
#include "service/trash/trash_context.h"
#include "service/web_view_folder.h"
#include "service/wipe/pending.h"
#include "service/wipe/remote_wipe.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/harness/loopback_service_world.h"
#include "testing/harness/outside_world.h"

namespace test_support {
namespace {
namespace e2e_service_e2e_test {

namespace fs = std::filesystem;
using testing::IsEmpty;
using testing_support::IsOk;

constexpr const char* kContentRoute = "GET nodes/{id}/content";

// The fleet-wide state the service last reported, the one the tray shows.
engine::SyncState fleet_state(const service::ServiceHandle& handle) {
  return handle.shared()->with([](service::SharedState& s) { return s.state; });
}

// The personal member's own state in the status's rows; none before the fleet's first report.
std::optional<engine::SyncState> personal_state(const service::ServiceHandle& handle) {
  for (const service::PerimeterView& row : handle.status_snapshot().perimeters) {
    if (row.perimeter == "personal") return row.state;
  }
  return std::nullopt;
}

// Whether the service reported, for the fleet as a whole, that it has nothing left to do.
bool reported_idle(const ServiceEventRecord& record) {
  for (const service::ServiceEvent& event : record.events()) {
    if (event.perimeter) continue;
    const auto* engine_event = std::get_if<engine::EngineEvent>(&event.payload);
    if (engine_event == nullptr) continue;
    const auto* changed = engine_event->get_if<engine::EngineEvent::StateChanged>();
    if (changed != nullptr && changed->state.is<engine::SyncState::Idle>()) return true;
  }
  return false;
}

bool wipe_asked(const ServiceEventRecord& record) {
  for (const service::ServiceEvent& event : record.events()) {
    const auto* notice = std::get_if<service::NoticeView>(&event.payload);
    if (notice != nullptr && notice->is<service::NoticeView::DeviceWipeRequested>()) return true;
  }
  return false;
}

// `open_local_root` in a forked process: the wire name of its error, "held" when it got the
// root, "" when the child gave no answer within the bound.
std::string open_root_elsewhere(const std::string& data_dir,
                                const service::state::Binding& binding) {
  int answer_pipe[2];
  if (::pipe(answer_pipe) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer_pipe[0]);
    const auto lock = service::open_local_root(data_dir, binding);
    const std::string answer = lock ? "held" : std::string(lock.error().kind.wire_name());
    (void)!::write(answer_pipe[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(answer_pipe[1]);
  std::string answer;
  if (child > 0) {
    const auto until = std::chrono::steady_clock::now() + e2e_wait_limit();
    pollfd ready{answer_pipe[0], POLLIN, 0};
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char bytes[64];
      const ssize_t got = ::read(answer_pipe[0], bytes, sizeof bytes);
      if (got <= 0) break;
      answer.append(bytes, static_cast<std::size_t>(got));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(answer_pipe[0]);
  return answer;
}

// The files below `top`, links not followed, whose bytes hold `needle`.
std::vector<std::string> files_holding(const fs::path& top, std::string_view needle) {
  std::vector<std::string> found;
  for (const auto& [path, entry] : walk_tree(top)) {
    if (entry.kind != 'f') continue;
    if (read_whole_file(top / path).find(needle) != std::string::npos) found.push_back(path);
  }
  return found;
}

std::vector<std::string> paths_below(const fs::path& top) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : walk_tree(top)) paths.push_back(path);
  return paths;
}

// What a wipe of the root removes and counts: every file and link, the owner marker aside.
std::uint64_t removable_in(const fs::path& root) {
  std::uint64_t count = 0;
  for (const auto& [path, entry] : walk_tree(root)) {
    count += entry.kind != 'd' && path != service::state::kOwnerMarker;
  }
  return count;
}

// The desktop keychain's entry of a wipe awaiting its confirmation; "" when it cannot be read.
std::optional<std::string> wipe_secret() {
  platform::OsKeychain keychain;
  auto secret = keychain.read_secret(TestDevice::kKeychainService, service::kPendingWipeUser);
  if (!secret) return "";
  return *secret;
}

// A new user's world: the account with its password, a personal space of a few files and
// folders, nothing signed in yet.
class NewUser {
 public:
  NewUser() {
    const protocol::NodeId root(w.model.personal_root_id());
    EXPECT_TRUE(w.model.put_file(personal, root, "benvenuto.txt", Content::text("ciao")));
    const auto ideas = w.model.put_folder(personal, root, "Progetti");
    EXPECT_TRUE(ideas.has_value());
    if (ideas) {
      EXPECT_TRUE(w.model.put_file(personal, ideas->id, "idea.txt", Content::text("un'idea")));
    }
  }

  LoopbackServiceWorld w;
  const http::Space personal = http::Space::personal();
  const service::ServiceConfig config = w.config();
  const std::string url = w.server->typed_url();
  // The session the application would keep: the desktop's keychain.
  const std::shared_ptr<protocol::CredentialStore> keychain = service::keychain::open_store(
      std::string(TestDevice::kKeychainService), url, LoopbackServiceWorld::kEmail);

  bool seeded_files_arrived() const {
    return read_whole_file(w.root() / "benvenuto.txt") == "ciao" &&
           read_whole_file(w.root() / "Progetti" / "idea.txt") == "un'idea";
  }

  service::state::Binding binding() const {
    return service::state::Binding::for_root(url, LoopbackServiceWorld::kEmail, config.local_root);
  }
  fs::path state_folder() const { return service::state_folder(config.data_dir, binding()); }

  std::size_t count(std::string_view route, std::size_t from = 0) const {
    const auto requests = w.server->requests();
    std::size_t n = 0;
    for (std::size_t i = from; i < requests.size(); ++i) n += requests[i].route == route;
    return n;
  }

  // A store of the session opened afresh, as the next run of the application opens it.
  std::optional<protocol::StoredCredentials> session_in_keychain() const {
    return service::keychain::open_store(std::string(TestDevice::kKeychainService), url,
                                         LoopbackServiceWorld::kEmail)
        ->load();
  }

  // What the application hands to the wipe: its own data folder and the user's home.
  service::WipeScope wipe_scope() const {
    service::WipeScope scope;
    scope.app_folders = {config.data_dir};
    scope.home = w.home().string();
    return scope;
  }

  // The client a later run of the application confirms a wipe with, from the record alone.
  service::WipeClientMaker confirming_client() const {
    return [device = config.device, environment = w.client.environment](
               const std::string& server_url, std::shared_ptr<protocol::CredentialStore> store)
               -> std::expected<http::SyncApiHandle, protocol::ClientError> {
      auto made = http::ApiClient::new_(server_url, service::client_profile(device),
                                        std::move(store), environment);
      if (!made) return std::unexpected(std::move(made.error()));
      return http::SyncApiHandle(std::move(*made));
    };
  }

  // Drops the handle on a thread of its own, as the application stops, within the bound.
  static void stop(std::optional<service::ServiceHandle>& handle) {
    auto stopped = std::async(std::launch::async, [&] { handle.reset(); });
    EXPECT_EQ(stopped.wait_for(e2e_wait_limit()), std::future_status::ready);
    stopped.wait();
  }
};

// The sign-in screens' road, then the start: a supported server, the session in the keychain,
// the empty root accepted, the root held and filled, the account shown.
void sign_in_and_start(NewUser& u, const ServiceEventRecord& record,
                       std::optional<service::ServiceHandle>& handle) {
  const auto checked = service::check_server(u.url, u.w.client.environment);
  ASSERT_THAT(checked, IsOk());
  EXPECT_TRUE(checked->client_supported);

  const auto logged =
      service::login(u.url, LoopbackServiceWorld::kEmail, LoopbackServiceWorld::kPassword,
                     u.config.device, u.keychain, u.w.client.environment);
  ASSERT_THAT(logged, IsOk());
  ASSERT_NE(logged->logged_in(), nullptr);
  const auto stored = u.keychain->load();
  ASSERT_TRUE(stored.has_value()) << "the session is in the keychain";
  EXPECT_EQ(stored->account_email, LoopbackServiceWorld::kEmail);

  fs::create_directories(u.config.local_root);
  EXPECT_THAT(service::check_setup_root(u.config.data_dir, u.url, LoopbackServiceWorld::kEmail,
                                        u.config.local_root),
              IsOk());

  auto started = service::start(u.config, u.keychain, record.callback());
  ASSERT_TRUE(started.has_value()) << started.error().kind.wire_name();
  handle.emplace(std::move(*started));
}

// What signing out leaves: the server's session ended, nothing of the account in the keychain,
// the data folder or the root's markers, no file anywhere in the world holding a token; the
// synced files stay.
void expect_signed_out(const NewUser& u, const protocol::StoredCredentials& session) {
  EXPECT_FALSE(u.w.sign_in.device_signed_in(LoopbackServiceWorld::kDevice));
  EXPECT_EQ(u.session_in_keychain(), std::nullopt);
  EXPECT_FALSE(fs::exists(u.state_folder()));
  EXPECT_FALSE(service::binding_exists(u.config.data_dir, u.binding()));
  for (const std::string& path : paths_below(u.config.data_dir)) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_NE(name, service::state::kBindingFile) << path;
    EXPECT_NE(name, "servizio.lock") << path;
    EXPECT_NE(name, "stato.db") << path;
    EXPECT_NE(name, service::branding::kLogoFolder) << path;
  }
  EXPECT_EQ(service::state::FolderOwner::read(u.config.local_root), std::nullopt);
  for (const std::string& path : paths_below(u.w.root())) {
    if (path.find('/') != std::string::npos) continue;
    EXPECT_FALSE(path.starts_with(".~sync-") && path != engine::kStagingFolderName) << path;
  }
  EXPECT_THAT(files_holding(u.w.scratch.path(), session.refresh_token), IsEmpty());
  if (session.access_token) {
    EXPECT_THAT(files_holding(u.w.scratch.path(), *session.access_token), IsEmpty());
  }
  EXPECT_TRUE(u.seeded_files_arrived());
}

// Every case begins as a new user: signed in, the service started on an empty root.
class ServiceEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    sign_in_and_start(u, record, handle);
    started = !HasFatalFailure();
  }

  // The service's log goes with a failure, and on demand (VELUCARTA_E2E_SHOW_LOG=1) with every
  // case: what a user reporting the trouble would send.
  void TearDown() override {
    if (!HasFailure() && std::getenv("VELUCARTA_E2E_SHOW_LOG") == nullptr) return;
    std::string log;
    for (const std::string& line : u.w.lines()) log += line + "\n";
    std::cerr << "--- the service's log ---\n" << log;
  }

  NewUser u;
  const OutsideSnapshot outside = u.w.outside_snapshot();
  const ServiceEventRecord record;
  std::optional<service::ServiceHandle> handle;
  bool started = false;
};

TEST_F(ServiceEndToEnd, AFirstSignInStartsAndFillsTheRoot) {
  if (!started) return;

  EXPECT_EQ(service::state::FolderOwner::read(u.config.local_root),
            (service::state::FolderOwner{u.url, LoopbackServiceWorld::kEmail}));
  EXPECT_TRUE(fs::is_regular_file(u.state_folder() / "binding.json"));
  EXPECT_TRUE(fs::is_regular_file(u.state_folder() / "servizio.lock"));
  EXPECT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  EXPECT_TRUE(
      eventually([&] { return handle->status_snapshot().account.has_value(); }, e2e_wait_limit()));
  EXPECT_THAT(record.threads_other_than("motore"), IsEmpty());
  NewUser::stop(handle);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, WhileRunningBothSidesMeetInTheRoot) {
  if (!started) return;
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  // A second instance of the application, started while this one holds the root.
  EXPECT_EQ(open_root_elsewhere(u.config.data_dir, u.binding()), "already_running");

  // Saved in the root: only the watcher can tell the fleet this soon.
  write_whole_file(u.w.root() / "appunti.txt", "scritti ora");
  EXPECT_TRUE(eventually(
      [&] {
        const auto entry = u.w.model.entry_at(u.personal, "/appunti.txt");
        return entry && entry->sha256 == Content::text("scritti ora").sha256();
      },
      e2e_wait_limit()));
  // Added by another device.
  EXPECT_TRUE(u.w.model.put_file(u.personal, protocol::NodeId(u.w.model.personal_root_id()),
                                 "da-altrove.txt", Content::text("dal telefono")));
  EXPECT_TRUE(
      eventually([&] { return read_whole_file(u.w.root() / "da-altrove.txt") == "dal telefono"; },
                 e2e_wait_limit()));

  // The events name the synced items by their paths below the root; the last one follows the
  // file onto the disk.
  const auto synced = [&] {
    std::set<std::string> paths;
    for (const service::ServiceEvent& event : record.events()) {
      const auto* engine_event = std::get_if<engine::EngineEvent>(&event.payload);
      if (engine_event == nullptr) continue;
      if (const auto* item = engine_event->get_if<engine::EngineEvent::ItemSynced>()) {
        paths.insert(item->path);
      }
    }
    return paths;
  };
  const std::set<std::string> expected = {"Progetti", "benvenuto.txt", "Progetti/idea.txt",
                                          "appunti.txt", "da-altrove.txt"};
  EXPECT_TRUE(eventually([&] { return synced() == expected; }, e2e_wait_limit()));
  EXPECT_EQ(synced(), expected);
  NewUser::stop(handle);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, ARestartFreesTheRootAndDownloadsNothingAgain) {
  if (!started) return;
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  ASSERT_GT(u.count(kContentRoute), 0u);
  NewUser::stop(handle);
  {
    // Nothing holds the root once the handle is gone.
    auto held = service::open_local_root(u.config.data_dir, u.binding());
    EXPECT_THAT(held, IsOk());
  }

  const std::size_t mark = u.w.server->requests().size();
  const ServiceEventRecord again;
  auto started = service::start(u.config, u.keychain, again.callback());
  ASSERT_TRUE(started.has_value()) << started.error().kind.wire_name();
  handle.emplace(std::move(*started));
  // The same state folder and store: the first cycle reads the feed and fetches nothing. Its
  // end shows in the next turn's look at the server's cursor, which only an idle loop makes.
  std::optional<std::size_t> feed_read;
  EXPECT_TRUE(eventually(
      [&] {
        const auto requests = u.w.server->requests();
        for (std::size_t i = feed_read.value_or(mark); i < requests.size(); ++i) {
          if (!feed_read && requests[i].route == "GET changes") feed_read = i;
          if (feed_read && i > *feed_read && requests[i].route == "GET changes/latest") return true;
        }
        return false;
      },
      e2e_wait_limit()));
  EXPECT_EQ(u.count(kContentRoute, mark), 0u);
  EXPECT_TRUE(fs::is_regular_file(u.state_folder() / "stato.db"));
  // Nothing was left to do, and the service says so for the fleet and for the member.
  EXPECT_TRUE(eventually([&] { return reported_idle(again); }, e2e_wait_limit()));
  EXPECT_TRUE(fleet_state(*handle).is<engine::SyncState::Idle>())
      << platform::render::to_text(fleet_state(*handle));
  EXPECT_EQ(personal_state(*handle), engine::SyncState(engine::SyncState::Idle{}));
  NewUser::stop(handle);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, AFileTrashedOnTheServerComesBackWhenRestored) {
  if (!started) return;
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  const auto welcome = u.w.model.entry_at(u.personal, "/benvenuto.txt");
  ASSERT_TRUE(welcome.has_value());
  ASSERT_THAT(u.w.model.trash_as_other(u.personal, welcome->id), IsOk());
  ASSERT_TRUE(
      eventually([&] { return !fs::exists(u.w.root() / "benvenuto.txt"); }, e2e_wait_limit()));

  const std::optional<service::TrashContext> trash = handle->trash_context();
  ASSERT_TRUE(trash.has_value()) << "the loopback server offers a trash";
  const auto page = service::trash_list(*trash, std::nullopt);
  ASSERT_THAT(page, IsOk());
  std::vector<std::string> ids;
  for (const protocol::TrashItem& item : page->items) {
    if (item.name == "benvenuto.txt") ids.push_back(item.id);
  }
  ASSERT_EQ(ids.size(), 1u);
  const auto restored = service::trash_restore(*trash, ids, *u.w.clock);
  ASSERT_THAT(restored, IsOk());
  ASSERT_EQ(restored->size(), 1u);
  EXPECT_EQ((*restored)[0].error, std::nullopt);
  // The restore asks for a sync: the file comes down without waiting for a later turn.
  EXPECT_TRUE(eventually([&] { return read_whole_file(u.w.root() / "benvenuto.txt") == "ciao"; },
                         e2e_wait_limit()));
  NewUser::stop(handle);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, SigningOutWhileRunningLeavesOnlyTheSyncedFiles) {
  if (!started) return;
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  const std::optional<protocol::StoredCredentials> session = u.keychain->load();
  ASSERT_TRUE(session.has_value());

  auto signed_out = std::async(std::launch::async, [&] { return std::move(*handle).logout(); });
  ASSERT_EQ(signed_out.wait_for(e2e_wait_limit()), std::future_status::ready);
  EXPECT_THAT(signed_out.get(), IsOk());
  handle.reset();
  expect_signed_out(u, *session);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, SigningOutAfterAFailedStartLeavesOnlyTheSyncedFiles) {
  if (!started) return;
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  NewUser::stop(handle);
  const std::optional<protocol::StoredCredentials> session = u.keychain->load();
  ASSERT_TRUE(session.has_value());
  {
    // Another instance holds the root: this start fails, and the user signs out instead.
    auto held = service::open_local_root(u.config.data_dir, u.binding());
    ASSERT_THAT(held, IsOk());
    const ServiceEventRecord again;
    auto refused = service::start(u.config, u.keychain, again.callback());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind.wire_name(), "already_running");
  }

  EXPECT_THAT(service::logout_stopped(u.url, u.config.device, u.keychain, u.config.data_dir,
                                      LoopbackServiceWorld::kEmail, u.config.local_root, {},
                                      u.w.client.environment),
              IsOk());
  expect_signed_out(u, *session);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

// Runs until the server's wipe request reaches the application: a link to a folder outside the
// root and the web view's data in place first. What the wipe must remove is counted then.
struct WipeAsked {
  std::uint64_t removable = 0;
  std::optional<protocol::StoredCredentials> session;
};
void run_until_wipe_asked(NewUser& u, const ServiceEventRecord& record,
                          std::optional<service::ServiceHandle>& handle, WipeAsked& asked) {
  ASSERT_TRUE(eventually([&] { return u.seeded_files_arrived(); }, e2e_wait_limit()));
  fs::create_symlink(planted_folder(u.w.outside()), u.w.root() / "collegamento");
  const fs::path web_view = fs::path(u.config.data_dir) / service::kWebViewDataFolder;
  fs::create_directories(web_view);
  write_whole_file(web_view / "Cookies", "c");
  ASSERT_TRUE(fs::exists(web_view / "Cookies"));
  asked.session = u.keychain->load();
  ASSERT_TRUE(asked.session.has_value());

  u.w.sign_in.request_wipe(LoopbackServiceWorld::kDevice);
  ASSERT_TRUE(eventually([&] { return wipe_asked(record); }, e2e_wait_limit()));
  EXPECT_TRUE(handle->status_snapshot().wipe_requested);
  // The loop synchronises nothing more: the root holds what is counted now.
  asked.removable = removable_in(u.w.root());
  EXPECT_GE(asked.removable, 3u) << render_tree(walk_tree(u.w.root()));
}

service::WipeOutcome wipe_on_own_thread(NewUser& u, std::optional<service::ServiceHandle>& handle) {
  auto wiped = std::async(std::launch::async,
                          [&] { return std::move(*handle).execute_remote_wipe(u.wipe_scope()); });
  EXPECT_EQ(wiped.wait_for(e2e_wait_limit()), std::future_status::ready);
  service::WipeOutcome outcome = wiped.get();
  handle.reset();
  return outcome;
}

// What a confirmed wipe leaves: an empty root, the data folder with only the web view's data,
// nothing in the keychain, and the server told exactly what went.
void expect_wiped(const NewUser& u, const WipeAsked& asked) {
  const auto reports = u.w.model.wipe_done_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].removed_files, asked.removable);
  EXPECT_EQ(reports[0].errors, 0u);
  EXPECT_THAT(paths_below(u.w.root()), IsEmpty());
  const std::string web_view(service::kWebViewDataFolder);
  EXPECT_THAT(paths_below(u.config.data_dir),
              testing::ElementsAre(web_view, web_view + "/Cookies"));
  EXPECT_EQ(u.session_in_keychain(), std::nullopt);
  EXPECT_EQ(wipe_secret(), std::nullopt);
  EXPECT_FALSE(service::wipe_pending_exists(u.config.data_dir));
  EXPECT_THAT(files_holding(u.w.scratch.path(), asked.session->refresh_token), IsEmpty());
}

TEST_F(ServiceEndToEnd, ARemoteWipeEmptiesTheRootAndIsConfirmedAtOnce) {
  if (!started) return;
  WipeAsked asked;
  run_until_wipe_asked(u, record, handle, asked);
  if (HasFatalFailure()) return;

  service::WipeOutcome outcome = wipe_on_own_thread(u, handle);
  EXPECT_EQ(outcome.removed, asked.removable);
  EXPECT_EQ(outcome.errors, 0u);
  EXPECT_THAT(service::confirm_wipe_now(std::move(outcome)), IsOk());
  expect_wiped(u, asked);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

TEST_F(ServiceEndToEnd, AWipeConfirmationPutOffByTheServerIsSentLaterFromItsRecord) {
  if (!started) return;
  WipeAsked asked;
  run_until_wipe_asked(u, record, handle, asked);
  if (HasFatalFailure()) return;

  ScriptedAnswer maintenance;
  maintenance.status = 503;
  maintenance.body = R"({"error":{"code":"maintenance","message":"manutenzione"}})";
  u.w.server->script("POST device/wipe-done", 0, maintenance);
  EXPECT_FALSE(service::confirm_wipe_now(wipe_on_own_thread(u, handle)).has_value());
  EXPECT_TRUE(service::wipe_pending_exists(u.config.data_dir));
  EXPECT_NE(wipe_secret(), std::nullopt) << "the record's token waits in the keychain";
  EXPECT_THAT(u.w.model.wipe_done_reports(), IsEmpty());

  // A later run of the application, from the record alone.
  const auto confirm_later = [&] {
    return service::confirm_pending_wipe(
        service::PendingAccess::desktop(u.config.data_dir,
                                        std::string(TestDevice::kKeychainService)),
        u.confirming_client());
  };
  EXPECT_EQ(confirm_later(), service::WipeConfirmation::RetryLater);
  EXPECT_TRUE(service::wipe_pending_exists(u.config.data_dir));
  u.w.server->clear_scripts();
  EXPECT_EQ(confirm_later(), service::WipeConfirmation::Finished);
  expect_wiped(u, asked);
  EXPECT_EQ(confirm_later(), service::WipeConfirmation::NothingPending);
  EXPECT_THAT(outside.changes(), IsEmpty());
}

}  // namespace e2e_service_e2e_test
}  // namespace
}  // namespace test_support
