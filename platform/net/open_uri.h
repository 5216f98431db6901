// Hands a URI to the desktop: the application GIO has as the default handler of its scheme,
// else xdg-open. Nothing is ever passed through a shell, and the caller never waits for the
// opened program. Checking what may be opened is the caller's.
#pragma once

#include <expected>
#include <string>

namespace platform {

struct OpenUriError {
  std::string message;  // GIO's or the system's words; never the URI itself
};

// GIO's g_app_info_launch_default_for_uri; when GIO has no handler for the scheme, "xdg-open"
// from PATH with the URI as its one argument, reaped by a detached waiter. Success means the
// program was started, not that it shows the page.
[[nodiscard]] std::expected<void, OpenUriError> open_uri(const std::string& uri);

}  // namespace platform
