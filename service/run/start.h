// Bringing the synchronisation service up for the configured account: the one way the
// application gets a running service. Blocks until the service runs or has failed; a failed
// start leaves nothing running.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "protocol/credentials.h"
#include "service/error_view.h"
#include "service/run/service_config.h"
#include "service/run/service_handle.h"
#include "service/service_event.h"

namespace service {

[[nodiscard]] std::expected<ServiceHandle, ServiceErrorView> start(
    ServiceConfig config, std::shared_ptr<protocol::CredentialStore> store, EventCallback events);

// What tells the machine's network apart: the application stores it as the configuration's
// `network_fingerprint`. None when the interfaces cannot be read.
std::optional<std::string> network_fingerprint();

}  // namespace service
