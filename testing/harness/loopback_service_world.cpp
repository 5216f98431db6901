/*
 * Sets up what a real service needs to run inside a test's own scratch folder against a local
 * server, and lets the test see what the service did. The world's constructor opens the log, adds
 * the account and plants the outside files; a test then calls issue_session and builds a start
 * with config, and both use the same device id. Events arrive through a callback that appends to a
 * mutex-guarded state shared with the record, and the readers work on copies of it. The thread and
 * open-file helpers read /proc, so they depend on Linux.
 */
#include "testing/harness/loopback_service_world.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include <pthread.h>

#include "platform/check.h"
#include "service/logfile.h"
#include "service/state/folder_names.h"
#include "testing/log_lines.h"
#include "testing/test_ca.h"
#include "testing/wait_limit.h"

namespace test_support {

ScopedEnvFolder::ScopedEnvFolder(std::string name, const std::filesystem::path& folder)
    : name_(std::move(name)) {
  // The value is copied before setenv, because the pointer getenv returns may not survive a change
  // of the variable. A variable that was unset leaves saved_ empty, which the destructor answers
  // with unsetenv rather than with an empty value.
  if (const char* value = std::getenv(name_.c_str())) saved_ = value;
  std::filesystem::create_directories(folder);
  ::setenv(name_.c_str(), folder.c_str(), 1);
}

ScopedEnvFolder::~ScopedEnvFolder() {
  saved_ ? ::setenv(name_.c_str(), saved_->c_str(), 1) : ::unsetenv(name_.c_str());
}

std::string this_thread_name() {
  // Linux limits a thread name to 16 bytes with its terminator, so 32 is ample.
  char name[32] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return "?";
  return name;
}

std::size_t threads_named(std::string_view name) {
  std::size_t found = 0;
  std::error_code error;
  // When the listing cannot be opened, the error code turns the iterator into an end iterator and
  // the count is zero. Linux keeps at most 15 characters of a thread name, so a longer name
  // matches nothing.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ended since the listing has no name to read.
    if (std::getline(comm, line) && line == name) ++found;
  }
  return found;
}

bool holds_files_below(const std::filesystem::path& folder) {
  // The closing slash keeps siblings out: for /tmp/a the prefix /tmp/a/ takes /tmp/a/x but not
  // /tmp/ab/x. The path is made canonical because the links in /proc/self/fd show resolved paths.
  const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;
    // A descriptor can close between the listing and this read, which then sets gone and is passed
    // over. Pipes and sockets read as text like pipe:[7], which cannot start with an absolute
    // path.
    const std::string target = std::filesystem::read_symlink(fd.path(), gone).string();
    if (!gone && target.starts_with(prefix)) return true;
  }
  return false;
}

std::chrono::seconds e2e_wait_limit() { return wait_limit(); }

service::EventCallback ServiceEventRecord::callback() const {
  // The lambda holds the shared state and not the record, so a callback may outlive the record it
  // came from. The thread name is taken on the delivering thread, before the lock.
  return std::make_shared<const std::function<void(service::ServiceEvent)>>(
      [state = state_](service::ServiceEvent event) {
        Received received{std::move(event), this_thread_name()};
        const std::lock_guard lock(state->events_mutex);
        state->events.push_back(std::move(received));
      });
}

std::vector<ServiceEventRecord::Received> ServiceEventRecord::received() const {
  const std::lock_guard lock(state_->events_mutex);
  return state_->events;
}

std::vector<service::ServiceEvent> ServiceEventRecord::events() const {
  std::vector<service::ServiceEvent> out;
  // received() hands back a copy made under the lock, so moving events out of it leaves the record
  // whole.
  for (Received& received : received()) out.push_back(std::move(received.event));
  return out;
}

std::vector<std::string> ServiceEventRecord::threads_other_than(std::string_view expected) const {
  std::vector<std::string> out;
  for (const Received& received : received()) {
    if (received.thread != expected) {
      out.push_back("an event of " + received.event.perimeter.value_or("the fleet") +
                    " came on the thread \"" + received.thread + "\"");
    }
  }
  return out;
}

service::ServiceConfig application_config(const std::string& server_url,
                                          const std::filesystem::path& root,
                                          const std::filesystem::path& data,
                                          const std::string& device_id,
                                          http::ClientEnvironment environment) {
  service::ServiceConfig config;
  config.keychain_service = std::string(TestDevice::kKeychainService);
  config.server_url = server_url;
  config.local_root = root.string();
  config.data_dir = data.string();
  config.device.device_id = device_id;
  config.device.name = std::string(TestDevice::kName);
  config.device.os_version = "Debian 12";
  config.device.client_version = std::string(TestDevice::kClientVersion);
  config.folder_names = service::FolderNames::default_();
  config.network_fingerprint = [] { return std::optional<std::string>("eth0=192.0.2.1"); };
  config.timings = service::FleetTimings::standard(nullptr);
  config.client_environment = std::move(environment);
  return config;
}

LoopbackServiceWorld::LoopbackServiceWorld(ArchiveServerOptions options)
    : data_home(xdg_data()),
      model(*clock),
      sign_in(*clock),
      client(shared_test_ca().ca_pem()),
      server(std::make_unique<ArchiveServer>(model, sign_in, shared_test_ca(), options)) {
  CHECK(service::logfile::init(logs().string()).has_value(), "the test's log opens");
  sign_in.add_account(kEmail, kPassword);
  std::filesystem::create_directories(outside());
  plant_outside(outside());
}

protocol::StoredCredentials LoopbackServiceWorld::issue_session() {
  const protocol::TokenPair tokens = sign_in.issue_tokens(kEmail, kDevice);
  protocol::StoredCredentials session =
      protocol::StoredCredentials::from_token_pair(server->typed_url(), kEmail, tokens);
  // A new store object replaces the old one, so whoever took the pointer before this call still
  // holds the earlier store. Call this before handing store to a service.
  store = std::make_shared<FakeCredentialStore>(session);
  return session;
}

service::ServiceConfig LoopbackServiceWorld::config(std::uint64_t interval_ms) const {
  service::ServiceConfig config =
      application_config(server->typed_url(), root(), data(), kDevice, client.environment);
  config.timings.interval_ms = interval_ms;
  config.timings.jitter_ms = 0;
  // With the default interval of 300 ms the backoff stops growing at 1200 ms.
  config.timings.backoff_cap_ms = 4 * interval_ms;
  // Far beyond any wait: only the watcher can explain a prompt local upload.
  config.timings.full_scan_ms = 24ull * 3600 * 1000;
  config.timings.full_scan_limited_ms = 24ull * 3600 * 1000;
  // The free space the Plesk copy checks is not this machine's to decide.
  config.fleet_environment.free_space = [](const std::string&) {
    // Answers 2^50 bytes for whatever path is asked.
    return platform::FsResult<std::uint64_t>(std::uint64_t{1} << 50);
  };
  return config;
}

OutsideSnapshot LoopbackServiceWorld::outside_snapshot() const {
  const std::vector<std::filesystem::path> own = {
      root().filename(), data().filename(),       logs().filename(),     xdg_data().filename(),
      home().filename(), xdg_config().filename(), xdg_cache().filename()};
  return OutsideSnapshot(scratch.path(), [own](const std::filesystem::path& rel) {
    // Comparing the first component covers whole subtrees: casa/x is left out through casa, while
    // fuori/segreto.txt stays in. The list is captured by value because the snapshot calls this
    // again after the function has returned.
    return std::find(own.begin(), own.end(), *rel.begin()) != own.end();
  });
}

std::vector<std::string> LoopbackServiceWorld::lines() const { return log_lines_in(logs()); }

}  // namespace test_support
