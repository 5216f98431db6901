// Services that start, against the loopback archive server through the real client, with the
// real fleet on its thread: what the fleet was handed shows in what it does (the markers it
// recognises, the store it opens, the warning it logs at the watch limit), and what the front
// end reads right after the start.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/fs/posix_fd.h"
#include "service/branding/logo_cache.h"
#include "service/root/root_lock.h"
#include "service/run/start.h"
#include "service/state/markers.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/fake_credential_store.h"
#include "testing/harness/service_start_world.h"

namespace service {
namespace {
namespace run_start_tsan_test {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::FakeCredentialStore;
using test_support::ServiceStartWorld;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing_support::IsOk;

constexpr std::chrono::seconds kPatience{60};

// The position of the first line equal to `line`; the line count when there is none.
std::size_t position(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// A loopback port nobody listens on: bound, read and closed again.
int closed_port() {
  platform::std_fs::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

TEST(StartedService, HoldsTheRootForTheNormalisedAccountAndHandsTheFleetWhatTheServerSaid) {
  ServiceStartWorld w;
  protocol::ServerInfo info = w.account.sign_in.server_info();
  info.features.emplace_back("direct_upload");
  info.upload.direct_endpoint = "/uploads/direct/";
  info.upload.direct_max_size = 500;
  info.account_settings_url = "https://archivio.example/impostazioni";
  w.account.sign_in.set_server_info(info);

  // The session's e-mail as a user may have typed it; markers and bindings hold it normalised.
  protocol::StoredCredentials session = w.account.session;
  session.account_email = " Anna@Example.TEST ";
  auto store = std::make_shared<FakeCredentialStore>(session);
  ServiceConfig config = w.config();
  const state::RootMarker account{config.server_url, "anna@example.test"};
  fs::create_directories(w.root() / "Spazi");
  ASSERT_THAT(
      state::RootMarker::write(account, (w.root() / "Spazi").string(), state::kWorkspacesMarker),
      IsOk());

  auto started = start(config, store, w.events());
  ASSERT_THAT(started, IsOk());
  std::optional<ServiceHandle> running(std::move(*started));
  const ServiceHandle& handle = *running;

  // The start line, then the direct-upload rule's line, then the fleet's opening, which found
  // the workspaces folder by this account's marker.
  const std::string start_line = "INFO servizio avviato: versione 2.3.4, archivio " +
                                 config.server_url + ", dispositivo dev-anna";
  const std::vector<std::string> lines = w.lines();
  EXPECT_LT(position(lines, start_line),
            position(lines, "INFO caricamento diretto fino a 500 byte"));
  EXPECT_LT(position(lines, "INFO caricamento diretto fino a 500 byte"),
            position(lines, "INFO cartella degli spazi riconosciuta: Spazi"));
  EXPECT_LT(position(lines, "INFO cartella degli spazi riconosciuta: Spazi"), lines.size());

  EXPECT_EQ(state::FolderOwner::read(config.local_root),
            (state::FolderOwner{config.server_url, "anna@example.test"}));
  const fs::path state_folder = ServiceStartWorld::state_folder(config, session.account_email);
  EXPECT_TRUE(fs::is_regular_file(state_folder / "stato.db"));
  EXPECT_TRUE(fs::is_regular_file(state_folder / "binding.json"));

  EXPECT_EQ(handle.email(), session.account_email);
  EXPECT_EQ(handle.local_root(), config.local_root);
  EXPECT_EQ(handle.server_url(), config.server_url);
  EXPECT_EQ(handle.keychain_service(), ServiceStartWorld::kKeychainService);
  EXPECT_EQ(handle.trash_limits(), info.trash_limits_if_supported());
  ASSERT_NE(handle.client(), nullptr);
  EXPECT_EQ(handle.client()->api().wipe_support(), http::ApiClient::WipeSupport::Supported);
  EXPECT_EQ(handle.status_snapshot().account_settings_url, info.account_settings_url);
  // The thread names itself as it begins.
  EXPECT_TRUE(
      eventually([] { return ServiceStartWorld::threads_named("motore") == 1; }, kPatience));

  // A second service on the same account and root finds it held.
  auto second = start(config, store, w.events());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, ServiceErrorKind::AlreadyRunning);

  running.reset();
  EXPECT_EQ(ServiceStartWorld::threads_named("motore"), 0u);
  EXPECT_THAT(
      open_local_root(config.data_dir, ServiceStartWorld::binding(config, "anna@example.test")),
      IsOk());
}

TEST(StartedService, AnUnreachableServerStillStartsAndARootNeverUsedIsMade) {
  ServiceStartWorld w;
  const int port = closed_port();
  ASSERT_NE(port, 0);
  ServiceConfig config = w.config();
  config.server_url = "https://127.0.0.1:" + std::to_string(port);
  config.local_root = (w.scratch / "casa" / "documenti" / "Velucarta").string();
  for (const bool dark : {false, true}) {
    const branding::SavedLogo saved{config.server_url, test_support::SignedInAccount::kEmail,
                                    dark ? "scuro-7" : "chiaro-7", "image/png"};
    const std::vector<std::uint8_t> image = {0x89, 'P', 'N', 'G'};
    ASSERT_THAT(branding::save_logo(config.data_dir, dark, saved, image), IsOk());
  }

  auto started = start(config, w.account.store, w.events());
  ASSERT_THAT(started, IsOk());

  EXPECT_TRUE(fs::is_directory(config.local_root));
  const StatusView status = started->status_snapshot();
  // The state bring-up puts in, or already the fleet's word that the server is out of reach.
  EXPECT_TRUE(status.state.is<engine::SyncState::Syncing>() ||
              status.state.is<engine::SyncState::Offline>());
  EXPECT_EQ(status.account_kind, AccountKind::Unknown);
  EXPECT_EQ(status.account_settings_url, std::nullopt);
  EXPECT_EQ(status.logo, "chiaro-7");
  EXPECT_EQ(status.logo_dark, "scuro-7");
  EXPECT_EQ(started->trash_limits(), std::nullopt);
  EXPECT_EQ(started->client()->api().wipe_support(), http::ApiClient::WipeSupport::Unknown);

  const std::vector<std::string> lines = w.lines();
  EXPECT_THAT(lines, Contains("INFO servizio avviato: versione 2.3.4, archivio " +
                              config.server_url + ", dispositivo dev-anna"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("caricamento diretto"))));
}

// Watches that reach the system's limit: when the watcher is made, or on the root's folder.
class LimitedCalls final : public platform::WatchSyscalls {
 public:
  explicit LimitedCalls(bool at_init) : at_init_(at_init) {}
  int init(int flags) const override { return at_init_ ? -EMFILE : WatchSyscalls::init(flags); }
  int add_watch(int inotify, const char* path, std::uint32_t mask) const override {
    return at_init_ ? WatchSyscalls::add_watch(inotify, path, mask) : -ENOSPC;
  }

 private:
  const bool at_init_;
};

TEST(StartedService, ReachingTheWatchLimitStillStartsAndTellsTheFleet) {
  for (const bool at_init : {true, false}) {
    SCOPED_TRACE(at_init ? "no inotify instance left" : "no watch left");
    ServiceStartWorld w;
    const LimitedCalls calls(at_init);
    ServiceConfig config = w.config();
    config.watch_syscalls = &calls;

    auto started = start(config, w.account.store, w.events());
    ASSERT_THAT(started, IsOk());
    EXPECT_TRUE(
        eventually([&] { return started->status_snapshot().local_watch_limited; }, kPatience));
    EXPECT_THAT(w.lines(), Contains("AVVISO osservatore della cartella al limite (inotify): "
                                    "scansione completa ogni minuto"));
  }
}

}  // namespace run_start_tsan_test
}  // namespace
}  // namespace service
