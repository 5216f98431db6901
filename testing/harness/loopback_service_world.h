// The pieces a test needs to run a whole service as the application runs it, against the
// loopback archive server: a record of the `ServiceEvent`s the callback receives, the
// configuration the application would build for a start, and a world on the machine's clock
// inside one scratch folder.
//
// The world holds the synced root, the data folder, the log, a private `HOME` with
// `XDG_CONFIG_HOME` and `XDG_CACHE_HOME`, a private `XDG_DATA_HOME` (the recycle bin's home), a
// folder outside the root that links inside the root may point to, and one archive and sign-in
// model on the system clock served over HTTPS with the shared test CA.
// It is owned by the test's thread; a handle started on it must be dropped before it. Its
// record is guarded by its own mutex, since the fleet thread calls the callback.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "protocol/credentials.h"
#include "service/run/service_config.h"
#include "service/service_event.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/harness/download_world.h"
#include "testing/fake_credential_store.h"
#include "testing/http_client_env.h"
#include "testing/harness/outside_world.h"
#include "testing/model/sign_in_model.h"
#include "testing/fs/sqlite_fault.h"

namespace test_support {

// Sets an environment variable to a folder, made when missing, for its lifetime; the former
// value comes back afterwards.
class ScopedEnvFolder {
 public:
  ScopedEnvFolder(std::string name, const std::filesystem::path& folder);
  ~ScopedEnvFolder();
  ScopedEnvFolder(const ScopedEnvFolder&) = delete;
  ScopedEnvFolder& operator=(const ScopedEnvFolder&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Every event a service's callback received, with the name of the thread that delivered it.
class ServiceEventRecord {
 public:
  struct Received {
    service::ServiceEvent event;
    std::string thread;  // the delivering thread's name
  };

  service::EventCallback callback() const;
  std::vector<service::ServiceEvent> events() const;
  std::vector<Received> received() const;
  // The delivering threads' names other than `expected`, one line per event; empty when every
  // event came on that thread.
  std::vector<std::string> threads_other_than(std::string_view expected) const;

 private:
  struct State {
    std::mutex events_mutex;  // guards events
    std::vector<Received> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The name of the calling thread, as the system keeps it.
std::string this_thread_name();
// The threads of this process that carry `name`.
std::size_t threads_named(std::string_view name);
// Whether this process holds a file open below `folder`.
bool holds_files_below(const std::filesystem::path& folder);

// How long an end-to-end test waits for one effect: VELUCARTA_E2E_WAIT_SECONDS, with a default
// that fits the slowest tree.
std::chrono::seconds e2e_wait_limit();

// What a start of the application's needs on these folders and this server: the default folder
// names and protection settings, a fixed device and network fingerprint, and the application's
// fleet timings (the caller shortens them).
struct TestDevice {
  static constexpr std::string_view kClientVersion = "2.3.4";
  static constexpr std::string_view kKeychainService = "com.velucarta.prova";
  static constexpr std::string_view kName = "portatile";
};
service::ServiceConfig application_config(const std::string& server_url,
                                          const std::filesystem::path& root,
                                          const std::filesystem::path& data,
                                          const std::string& device_id,
                                          http::ClientEnvironment environment);

class LoopbackServiceWorld {
 public:
  static constexpr const char* kEmail = "anna@example.test";
  static constexpr const char* kPassword = "giusta";
  static constexpr const char* kDevice = "dev-anna";

  explicit LoopbackServiceWorld(ArchiveServerOptions options = {});
  LoopbackServiceWorld(const LoopbackServiceWorld&) = delete;
  LoopbackServiceWorld& operator=(const LoopbackServiceWorld&) = delete;

  // First, so that the folders outlive everything else.
  ScratchDir scratch;
  ScratchDataHome data_home;
  ScopedEnvFolder home_folder{"HOME", home()};
  ScopedEnvFolder config_home{"XDG_CONFIG_HOME", xdg_config()};
  ScopedEnvFolder cache_home{"XDG_CACHE_HOME", xdg_cache()};
  std::shared_ptr<platform::SystemClock> clock = std::make_shared<platform::SystemClock>();
  ArchiveModel model;
  SignInModel sign_in;
  http::core_test::SystemClockEnvironment client;
  std::unique_ptr<ArchiveServer> server;
  // Empty until `issue_session`.
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  ServiceEventRecord record;

  std::filesystem::path root() const { return scratch / "Velucarta"; }
  std::filesystem::path data() const { return scratch / "dati"; }
  std::filesystem::path logs() const { return scratch / "log"; }
  std::filesystem::path xdg_data() const { return scratch / "xdg-dati"; }
  std::filesystem::path home() const { return scratch / "casa"; }
  std::filesystem::path xdg_config() const { return scratch / "xdg-config"; }
  std::filesystem::path xdg_cache() const { return scratch / "xdg-cache"; }
  std::filesystem::path outside() const { return scratch / "fuori"; }
  // The recycle bin's folder of trashed items.
  std::filesystem::path trash_files() const { return xdg_data() / "Trash" / "files"; }

  // The server's session for this device, put into `store`.
  protocol::StoredCredentials issue_session();

  // The application's configuration for a start on this world, with short fleet timings: no
  // jitter, turns every `interval_ms`, and full scans far beyond any test's wait.
  service::ServiceConfig config(std::uint64_t interval_ms = 300) const;

  // What lies in the scratch folder outside the root, the data folder, the log and the home
  // folders, the outside folder included; taken now, compared by `changes()`.
  OutsideSnapshot outside_snapshot() const;

  // The log's lines (level and message).
  std::vector<std::string> lines() const;
};

}  // namespace test_support
