/*
 * Builds the input for a service start from one signed-in account and its scratch folders, then
 * reads back what the service left: recorded events, log lines, state folder and threads.
 */
#include "testing/harness/service_start_world.h"

#include <utility>

#include "platform/check.h"
#include "service/logfile.h"
#include "service/root/ownership.h"
#include "testing/log_lines.h"

namespace test_support {

ServiceStartWorld::ServiceStartWorld(ArchiveServerOptions options) : account(std::move(options)) {
  // Opens the log in the folder that `lines()` reads, so it must be set up before a service starts
  // and writes there.
  CHECK(service::logfile::init(logs().string()).has_value(), "the test's log opens");
}

service::ServiceConfig ServiceStartWorld::config() const {
  service::ServiceConfig config =
      application_config(account.server->typed_url(), root(), data(), SignedInAccount::kDevice,
                         account.test.environment);
  // Short real waits: the fleet's channel waits on the machine's clock.
  config.timings.interval_ms = 200;
  config.timings.jitter_ms = 50;
  config.timings.full_scan_limited_ms = 1000;
  return config;
}

service::EventCallback ServiceStartWorld::events() const { return record_.callback(); }

std::vector<service::ServiceEvent> ServiceStartWorld::received() const { return record_.events(); }

std::vector<std::string> ServiceStartWorld::lines() const { return log_lines_in(logs()); }

service::state::Binding ServiceStartWorld::binding(const service::ServiceConfig& config,
                                                   std::string_view email) {
  // The data folder plays no part in the binding: two configs that differ only in `data_dir` get
  // equal arguments here, and `state_folder` alone tells them apart.
  return service::state::Binding::for_root(config.server_url, email, config.local_root);
}

std::filesystem::path ServiceStartWorld::state_folder(const service::ServiceConfig& config,
                                                      std::string_view email) {
  return service::state_folder(config.data_dir, binding(config, email));
}

std::size_t ServiceStartWorld::threads_named(std::string_view name) {
  // The namespace qualifier is needed: a bare `threads_named` would find this member first and
  // call itself without end.
  return test_support::threads_named(name);
}

}  // namespace test_support
