// What the application hands to `service::start`: built from its settings and its text
// catalogue for every start attempt, and consumed by the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_config.h"
#include "http/core/client_config.h"
#include "platform/watch/dir_watcher.h"
#include "protocol/sign_in.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet_timings.h"
#include "service/state/folder_names.h"

namespace service {

struct ServiceConfig {
  // The personal member's engine settings before the server's capabilities are applied.
  engine::EngineConfig engine;
  // The application identifier, the credential store's service name; the service core only
  // keeps it for the remote wipe's record.
  std::string keychain_service;
  std::string server_url;
  std::string local_root;
  std::string data_dir;
  protocol::DeviceInfo device;
  FolderNames folder_names;
  // The protection settings the fleet receives.
  std::vector<std::string> exclusions;
  std::uint64_t delete_threshold = 10;
  bool confirm_deletes = true;
  NetworkFingerprint network_fingerprint;
  FleetTimings timings;

  // Every client of the service is built with this environment: the system's trust in
  // production; tests (and the demonstration's own certificate authority) set another.
  http::ClientEnvironment client_environment = http::ClientEnvironment::system();
  // The fleet's view of the machine. Bring-up puts the account's own client into it when it
  // holds none; tests set their own clocks, free space or account calls.
  fleet::FleetEnvironment fleet_environment = fleet::FleetEnvironment::system(nullptr);
  // The system calls of the synced root's watcher; tests make it reach the watch limit. Must
  // outlive the service.
  const platform::WatchSyscalls* watch_syscalls = &platform::system_watch_syscalls();
};

}  // namespace service
