/*
 * Reads the desktop's stored proxy settings through GSettings and asks libproxy for the proxies of
 * one URL. `read_settings` opens the main schema and then one further schema each for http, https
 * and socks, copying values into plain C++ types. `libproxy_proxies` is independent of it and sets
 * up a factory of its own for each call. What the C libraries allocate is released by hand before
 * returning.
 */
#include "platform/net/desktop_proxy.h"

#include <gio/gio.h>
#include <proxy.h>

namespace platform::desktop_proxy {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

// A GSettings object for `schema_id`, or null when the schema is not installed: g_settings_new
// would abort the process on a missing schema, so the schema is looked up first.
GSettings* open_settings(const char* schema_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  // TRUE also searches the parent sources, so a schema installed in any of the system's schema
  // directories is found.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (schema == nullptr) return nullptr;
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  // The settings object keeps its own reference to the schema, so this one can go.
  g_settings_schema_unref(schema);
  return settings;
}

// Copies the value and frees GLib's string. The key must exist in the schema: GLib treats an
// unknown key as a programming error and ends the process.
std::string take_string(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

HostAndPort read_host_and_port(const char* schema_id) {
  HostAndPort out;
  GSettings* settings = open_settings(schema_id);
  // A missing schema for one protocol leaves an empty host and port 0, the same as a proxy that is
  // not set, and the rest is still read.
  if (settings == nullptr) return out;
  out.host = take_string(settings, "host");
  out.port = g_settings_get_int(settings, "port");
  g_object_unref(settings);
  return out;
}

}  // namespace

std::optional<ProxySettings> read_settings() {
  GSettings* settings = open_settings(kSchema);
  if (settings == nullptr) return std::nullopt;
  ProxySettings out;
  out.mode = take_string(settings, "mode");
  out.autoconfig_url = take_string(settings, "autoconfig-url");
  gchar** ignored = g_settings_get_strv(settings, "ignore-hosts");
  // The array ends with a null pointer, so an empty list stops at once.
  for (gchar** host = ignored; host != nullptr && *host != nullptr; ++host) {
    out.ignore_hosts.emplace_back(*host);
  }
  g_strfreev(ignored);
  g_object_unref(settings);
  out.http = read_host_and_port("org.gnome.system.proxy.http");
  out.https = read_host_and_port("org.gnome.system.proxy.https");
  out.socks = read_host_and_port("org.gnome.system.proxy.socks");
  return out;
}

std::optional<std::vector<std::string>> libproxy_proxies(const std::string& url) {
  pxProxyFactory* factory = px_proxy_factory_new();
  if (factory == nullptr) return std::nullopt;
  char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
  std::optional<std::vector<std::string>> out;
  if (proxies != nullptr) {
    // Makes the result a list even if libproxy's array is empty, which keeps an empty answer apart
    // from no answer.
    out.emplace();
    for (char** proxy = proxies; *proxy != nullptr; ++proxy) out->emplace_back(*proxy);
    px_proxy_factory_free_proxies(proxies);
  }
  px_proxy_factory_free(factory);
  return out;
}

}  // namespace platform::desktop_proxy
