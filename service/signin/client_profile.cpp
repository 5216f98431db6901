/*
 * Holds the language and proxy settings of the process and builds client configurations from them.
 * The setters replace a value under its exclusive lock, and the builders copy it out under the
 * shared one, so several profiles can be built at once. `client_profile` fills in the whole
 * configuration; `client_profile_quick` starts from that and changes only the connection limit.
 */
#include "service/signin/client_profile.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "service/app_version.h"

namespace service {
namespace {

// The platform text of a profile made without a device.
constexpr std::string_view kOwnPlatform = "linux";

struct LanguageSlot {
  std::shared_mutex language_mutex;  // guards language
  std::string language{kStartLanguage};
};

struct ProxySlot {
  std::shared_mutex proxy_mutex;  // guards proxy
  http::proxy::ProxySetting proxy = http::proxy::ProxySetting::system();
};

// Leaked on purpose: threads that outlive `main` still read them.
LanguageSlot& language_slot() {
  // The static is only a pointer, so no destructor runs at exit, and the language guarantees a
  // single initialisation even when several threads make the first call together.
  static LanguageSlot* const slot = new LanguageSlot;
  return *slot;
}

ProxySlot& proxy_slot() {
  static ProxySlot* const slot = new ProxySlot;
  return *slot;
}

std::string current_language() {
  LanguageSlot& slot = language_slot();
  std::shared_lock lock(slot.language_mutex);
  // The returned copy is made before the lock is released; a reference would let the caller read
  // the text while a setter replaces it.
  return slot.language;
}

http::proxy::ProxySetting current_proxy() {
  ProxySlot& slot = proxy_slot();
  std::shared_lock lock(slot.proxy_mutex);
  return slot.proxy;
}

}  // namespace

void set_language(std::string language) {
  LanguageSlot& slot = language_slot();
  std::unique_lock lock(slot.language_mutex);
  slot.language = std::move(language);
}

void set_proxy(http::proxy::ProxySetting proxy) {
  ProxySlot& slot = proxy_slot();
  std::unique_lock lock(slot.proxy_mutex);
  slot.proxy = std::move(proxy);
}

http::HttpClientConfig client_profile(const std::optional<protocol::DeviceInfo>& device) {
  std::string version = device ? device->client_version : std::string(kAppVersion);
  std::string platform = device ? std::string(device->os.wire_name()) + " " + device->os_version
                                : std::string(kOwnPlatform);
  // One lock at a time: the language's copy is taken and its lock released before the proxy's.
  std::string language = current_language();
  http::HttpClientConfig config =
      http::HttpClientConfig::new_(std::move(version), std::move(platform), std::move(language));
  // Each setting is whole, but the pair is not one snapshot: if both change after the language was
  // copied, the profile has the old language and the new proxy.
  config.proxy = current_proxy();
  config.request_timeout = std::chrono::milliseconds(60'000);
  config.min_request_interval = std::chrono::milliseconds(0);
  config.connect_timeout = std::nullopt;
  config.allow_plain_http = false;
  return config;
}

http::HttpClientConfig client_profile_quick(const std::optional<protocol::DeviceInfo>& device) {
  http::HttpClientConfig config = client_profile(device);
  // Replaces the absent limit with 15 s; the 60 s for the request stay.
  config.connect_timeout = kQuickConnectTimeout;
  return config;
}

}  // namespace service
