// What a test replaces in the application's way to a running service: the start itself, the
// opening of the account's credential store, the environment every server client is built
// with, and what the updates take from the program. The program uses `Seams::system()`: the real
// start, the desktop's keychain and the system's trust.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/updater_setup.h"
#include "http/core/client_config.h"
#include "platform/keychain/keychain.h"
#include "protocol/credentials.h"
#include "service/error_view.h"
#include "service/run/service_config.h"
#include "service/run/service_handle.h"
#include "service/service_event.h"
#include "service/wipe/remote_wipe.h"

namespace app::bridge {

using StartService = std::function<std::expected<service::ServiceHandle, service::ServiceErrorView>(
    service::ServiceConfig, std::shared_ptr<protocol::CredentialStore>, service::EventCallback)>;
// (keychain service name, server URL, e-mail) -> the account's store.
using OpenStore = std::function<std::shared_ptr<protocol::CredentialStore>(
    std::string, std::string_view, std::string_view)>;
// (local data folder, this device, keychain service name) -> how a later attempt ended.
using ConfirmPendingWipe = std::function<service::WipeConfirmation(
    const std::string&, const std::optional<protocol::DeviceInfo>&, const std::string&)>;

struct Seams {
  StartService start;
  OpenStore open_store;
  http::ClientEnvironment client_environment;

  // The remote wipe's: the keychain that keeps the token of a confirmation not yet delivered
  // (none: the desktop's), and the later confirmation from the record alone.
  std::shared_ptr<platform::KeychainBackend> wipe_keychain = nullptr;
  ConfirmPendingWipe confirm_pending_wipe = &service::confirm_remote_wipe;
  // The start, restart and stop (app/bridge/lifecycle.h): how long a start waits for the stop
  // before it; none is the product's limit. Tests give a short one to meet a stop that hangs.
  std::optional<std::chrono::milliseconds> start_waits_for_stop = std::nullopt;
  // How long an installed update waits for the stop before the restart; none is the product's
  // limit. Tests give a short one to meet a stop that hangs.
  std::optional<std::chrono::milliseconds> install_waits_for_stop = std::nullopt;
  // The settings commands' keychain, for the manual proxy's password (none: the desktop's), and
  // how long one of its calls is waited for (none: the keychain's own limit).
  std::shared_ptr<platform::KeychainBackend> settings_keychain = nullptr;
  std::optional<std::chrono::milliseconds> settings_keychain_limit = std::nullopt;
  // The update check's and the updater's: the built-in site, the key packages are verified
  // with, the running copy and the download's limits (app/core/updater_setup.h).
  updates::UpdaterSetup updater = updates::UpdaterSetup::system();

  static Seams system();
};

}  // namespace app::bridge
