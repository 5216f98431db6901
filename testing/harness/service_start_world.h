// A whole service for tests, started through `service::start` against the loopback archive
// server: the signed-in account with its server and session store, a scratch data folder, synced
// root and log, the client environment that trusts the test CA, short fleet timings, and a
// callback that records every `ServiceEvent`. The fleet is the real one on the machine's clocks.
//
// Owned by the test's thread; the event record has its own mutex, since the fleet thread calls
// the callback. A handle started on the world must be dropped before the world.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "service/run/service_config.h"
#include "service/service_event.h"
#include "service/state/markers.h"
#include "testing/harness/loopback_service_world.h"
#include "testing/harness/signed_in_account.h"
#include "testing/fs/sqlite_fault.h"

namespace test_support {

class ServiceStartWorld {
 public:
  static constexpr std::string_view kClientVersion = TestDevice::kClientVersion;
  static constexpr std::string_view kKeychainService = TestDevice::kKeychainService;

  explicit ServiceStartWorld(ArchiveServerOptions options = {});

  // First, so that the folders outlive the server and the handle.
  ScratchDir scratch;
  SignedInAccount account;

  std::filesystem::path data() const { return scratch / "dati"; }
  std::filesystem::path root() const { return scratch / "Velucarta"; }
  std::filesystem::path logs() const { return scratch / "log"; }

  // A start of the account on this world's folders and server.
  service::ServiceConfig config() const;
  service::EventCallback events() const;
  std::vector<service::ServiceEvent> received() const;
  std::vector<std::string> lines() const;

  // The binding the service of `config` holds for the account `email`, and its state folder.
  static service::state::Binding binding(const service::ServiceConfig& config,
                                         std::string_view email = SignedInAccount::kEmail);
  static std::filesystem::path state_folder(const service::ServiceConfig& config,
                                            std::string_view email = SignedInAccount::kEmail);

  // The threads of this process that carry `name`.
  static std::size_t threads_named(std::string_view name);

 private:
  ServiceEventRecord record_;
};

}  // namespace test_support
