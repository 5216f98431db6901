/*
 * Finds the proxy entries that the desktop configuration gives for a URL. Manual settings are
 * written out as one list text and parsed for the URL's scheme, unless the target matches an
 * ignored host, while automatic mode asks libproxy and converts its answers one by one.
 * ProxyResolver::for_setting supplies the shared sources for resolving.
 */
#include "http/proxy/system_proxy.h"

#include <algorithm>

#include "http/proxy/grammars.h"
#include "http/url.h"

namespace http::proxy {
namespace {

void add_proxy(std::string& list, std::string_view key,
               const platform::desktop_proxy::HostAndPort& proxy) {
  // An entry without a host or with a port outside 1 to 65535 counts as not set. A valid one is
  // appended like "http=[::1]:3128", with ";" between entries.
  if (proxy.host.empty() || proxy.port <= 0 || proxy.port > 65535) return;
  if (!list.empty()) list += ';';
  list += std::string(key) + "=" + Url::host_for_url(proxy.host) + ":" + std::to_string(proxy.port);
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // Only the text is folded, so the prefix has to be given in lower case.
    return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
  });
}

}  // namespace

std::string manual_proxy_list(const platform::desktop_proxy::ProxySettings& settings) {
  std::string list;
  add_proxy(list, "http", settings.http);
  add_proxy(list, "https", settings.https);
  add_proxy(list, "socks", settings.socks);
  return list;
}

ProxyEntry entry_from_libproxy(std::string_view answer) {
  if (starts_with_ascii_nocase(answer, "direct://")) return ProxyEntry::direct();
  if (starts_with_ascii_nocase(answer, "http://") || starts_with_ascii_nocase(answer, "https://")) {
    ProxyEntry entry = parse_proxy_url(answer);
    if (entry.kind == ProxyEntry::Kind::Proxy) return entry;
  }
  return ProxyEntry::unsupported(without_user_info(answer));
}

SystemProxyAnswer discover_system_proxy(const Url& url, const DesktopProxyReaders& readers) {
  const auto settings = readers.read_settings();
  if (!settings) return SystemProxyAnswer::nothing_configured();
  const Target target = target_of(url);
  if (settings->mode == "manual") {
    std::string ignored;
    for (const std::string& host : settings->ignore_hosts) ignored += host + ",";
    if (no_proxy_matches(ignored, target)) {
      return SystemProxyAnswer::with_entries({ProxyEntry::direct()});
    }
    const std::string list = manual_proxy_list(*settings);
    if (list.empty()) return SystemProxyAnswer::nothing_configured();
    return SystemProxyAnswer::with_entries(parse_proxy_list(list, target.scheme));
  }
  if (settings->mode == "auto") {
    const auto answers = readers.libproxy(url.text());
    if (!answers || answers->empty()) {
      return SystemProxyAnswer::failed(
          settings->autoconfig_url.empty()
              ? "configurazione automatica non riuscita (libproxy, WPAD)"
              : "configurazione automatica non riuscita (libproxy, script PAC)");
    }
    std::vector<ProxyEntry> entries;
    // The order of the answers is kept, since entries are tried in that order.
    for (const std::string& answer : *answers) entries.push_back(entry_from_libproxy(answer));
    return SystemProxyAnswer::with_entries(std::move(entries));
  }
  return SystemProxyAnswer::nothing_configured();
}

ProxyResolver ProxyResolver::for_setting(ProxySetting setting) {
  // Created on first use and shared by every resolver; C++ makes this initialization thread-safe.
  static const auto system = std::make_shared<const DesktopSystemProxySource>();
  static const auto env = std::make_shared<const ProcessEnvReader>();
  ProxyResolver resolver;
  resolver.setting = std::move(setting);
  resolver.system = system;
  resolver.env = env;
  return resolver;
}

}  // namespace http::proxy
