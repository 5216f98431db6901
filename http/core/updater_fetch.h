// The plain fetch of the update check: one GET without token, pacing or extra headers, through a
// proxy router of its own, reading at most what the caller allows.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/core/client_config.h"
#include "protocol/client_error.h"

namespace http {

// The body of a 200, nothing for a 404, Network "HTTP N da URL" for any other status. The URL
// is used as given (not trimmed); its scheme follows the rule of the server address.
[[nodiscard]] std::expected<std::optional<std::string>, protocol::ClientError> fetch_for_updater(
    std::string_view url, const HttpClientConfig& config, std::size_t limit);
[[nodiscard]] std::expected<std::optional<std::string>, protocol::ClientError> fetch_for_updater(
    std::string_view url, const HttpClientConfig& config, std::size_t limit,
    const ClientEnvironment& environment);

}  // namespace http
