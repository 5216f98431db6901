/*
 * Builds the surroundings in which tests start the service: a configuration pointing at the test
 * account's server and folders, a callback that records events, and views of what the service left
 * behind. The callback and the reader of the events share one record under its mutex, so events
 * may arrive from other threads while a test reads. The log is opened in the constructor, before a
 * test can start anything that writes to it.
 */
#include "testing/service_start_world.h"

#include <fstream>
#include <utility>

#include "platform/check.h"
#include "service/logfile.h"
#include "service/root/ownership.h"
#include "service/state/folder_names.h"
#include "testing/log_lines.h"

namespace test_support {

ServiceStartWorld::ServiceStartWorld(ArchiveServerOptions options) : account(std::move(options)) {
  CHECK(service::logfile::init(logs().string()).has_value(), "the test's log opens");
}

service::ServiceConfig ServiceStartWorld::config() const {
  service::ServiceConfig config;
  config.keychain_service = std::string(kKeychainService);
  config.server_url = account.server->typed_url();
  config.local_root = root().string();
  config.data_dir = data().string();
  config.device.device_id = SignedInAccount::kDevice;
  config.device.name = "portatile";
  config.device.os_version = "Debian 12";
  config.device.client_version = std::string(kClientVersion);
  config.folder_names = service::FolderNames::default_();
  config.network_fingerprint = [] { return std::optional<std::string>("eth0=192.0.2.1"); };
  // Short real waits: the fleet's channel waits on the machine's clock.
  config.timings = service::FleetTimings::standard(nullptr);
  // These override the standard values set just above, so that a test sees several rounds without
  // long waits.
  config.timings.interval_ms = 200;
  config.timings.jitter_ms = 50;
  config.timings.full_scan_limited_ms = 1000;
  config.client_environment = account.test.environment;
  return config;
}

service::EventCallback ServiceStartWorld::events() const {
  // The callback keeps its own copy of the record handle rather than a pointer to this object.
  return std::make_shared<const std::function<void(service::ServiceEvent)>>(
      [record = record_](service::ServiceEvent event) {
        const std::lock_guard lock(record->events_mutex);
        record->events.push_back(std::move(event));
      });
}

// Returns a copy made under the lock, so a test can walk it while further events arrive.
std::vector<service::ServiceEvent> ServiceStartWorld::received() const {
  const std::lock_guard lock(record_->events_mutex);
  return record_->events;
}

std::vector<std::string> ServiceStartWorld::lines() const { return log_lines_in(logs()); }

service::state::Binding ServiceStartWorld::binding(const service::ServiceConfig& config,
                                                   std::string_view email) {
  return service::state::Binding::for_root(config.server_url, email, config.local_root);
}

std::filesystem::path ServiceStartWorld::state_folder(const service::ServiceConfig& config,
                                                      std::string_view email) {
  return service::state_folder(config.data_dir, binding(config, email));
}

// Linux cuts thread names to 15 characters, so a longer `name` never matches. If the listing
// cannot be opened, the count is 0.
std::size_t ServiceStartWorld::threads_named(std::string_view name) {
  std::size_t found = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ended since the listing has no name to read.
    if (std::getline(comm, line) && line == name) ++found;
  }
  return found;
}

}  // namespace test_support
