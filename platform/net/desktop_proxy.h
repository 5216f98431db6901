// The desktop's proxy settings as they are stored, and libproxy's answer for one URL: raw
// texts only, for the server client to turn into its own proxy entries. The settings are GNOME's
// "org.gnome.system.proxy" schema (what the desktop's network panel writes); libproxy runs the
// automatic configuration (a PAC script, WPAD) that the "auto" mode asks for.
//
// GLib reads its settings backend once per process, so what a process reads first is what it
// keeps reading. Both calls block; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::desktop_proxy {

struct HostAndPort {
  std::string host;  // empty when not set
  int port = 0;      // 0 when not set
};

struct ProxySettings {
  std::string mode;            // "none", "manual" or "auto"
  std::string autoconfig_url;  // the PAC script's address; empty when not set
  std::vector<std::string> ignore_hosts;
  HostAndPort http;
  HostAndPort https;
  HostAndPort socks;
};

// The stored settings; none when the schema is not installed.
std::optional<ProxySettings> read_settings();

// libproxy's proxies for `url`, in its own URL forms ("direct://", "http://host:port", …);
// none when libproxy cannot be set up or gives no answer.
std::optional<std::vector<std::string>> libproxy_proxies(const std::string& url);

}  // namespace platform::desktop_proxy
