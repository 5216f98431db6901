// The system's proxy configuration on a Linux desktop: GNOME's stored proxy settings, and for
// their automatic mode libproxy (which runs the PAC script or WPAD). Mode "none" or no settings
// schema: nothing configured. Mode "manual": the configured HTTP, HTTPS and SOCKS proxies as a
// proxy list for the target's scheme, or DIRECT for a host the settings exempt. Mode "auto":
// libproxy's answer for the URL.
//
// The stored proxy user name and password are not used: proxies from the system settings carry
// no credentials.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/proxy/decide.h"
#include "platform/net/desktop_proxy.h"

namespace http::proxy {

// Where the desktop configuration is read from; the real readers by default, others in tests.
struct DesktopProxyReaders {
  std::function<std::optional<platform::desktop_proxy::ProxySettings>()> read_settings =
      platform::desktop_proxy::read_settings;
  std::function<std::optional<std::vector<std::string>>(const std::string& url)> libproxy =
      platform::desktop_proxy::libproxy_proxies;
};

// The system's answer for `url`. Blocks while libproxy runs.
SystemProxyAnswer discover_system_proxy(const Url& url, const DesktopProxyReaders& readers = {});

// One proxy of libproxy's answer: "direct://", an http or https proxy URL, or Unsupported with
// the answer (without user information) as its text.
ProxyEntry entry_from_libproxy(std::string_view answer);

// The manual mode's proxy list text, "http=host:port;https=host:port;socks=host:port", from the
// proxies that have a host and a port.
std::string manual_proxy_list(const platform::desktop_proxy::ProxySettings& settings);

class DesktopSystemProxySource final : public SystemProxySource {
 public:
  explicit DesktopSystemProxySource(DesktopProxyReaders readers = {})
      : readers_(std::move(readers)) {}
  SystemProxyAnswer discover(const Url& url) const override {
    return discover_system_proxy(url, readers_);
  }

 private:
  DesktopProxyReaders readers_;
};

}  // namespace http::proxy
