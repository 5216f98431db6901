#include "service/run/start.h"

namespace service {

// Bring-up is not in place yet: no service can start.
std::expected<ServiceHandle, ServiceErrorView> start(ServiceConfig /*config*/,
                                                     std::shared_ptr<protocol::CredentialStore>,
                                                     EventCallback) {
  return std::unexpected(ServiceErrorView::of(ServiceErrorKind::Internal));
}

std::optional<std::string> network_fingerprint() { return std::nullopt; }

}  // namespace service
