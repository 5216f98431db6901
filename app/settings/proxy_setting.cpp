// The proxy choice of the settings, with the manual proxy's password from the keychain.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core/product.h"
#include "app/settings/proxy_url.h"
#include "app/settings/settings.h"
#include "platform/text/unicode.h"
#include "service/keychain/keychain_store.h"

namespace app {
namespace {

// The answer of one keychain read, shared by the caller and its worker: the caller may stop
// waiting, and the worker then answers into a slot nobody reads, which goes with its share.
struct PasswordSlot {
  std::mutex slot_mutex;  // guards the members below
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> password;
};

// The password, or none for a failure, a missing entry, an empty text or no answer in time.
std::optional<std::string> read_password(std::shared_ptr<platform::KeychainBackend> keychain,
                                         std::chrono::milliseconds timeout) {
  auto slot = std::make_shared<PasswordSlot>();
  try {
    std::thread([slot, keychain = std::move(keychain)] {
      std::optional<std::string> password;
      try {
        auto read = keychain->read_secret(product::kAppId, Settings::kProxyPasswordUser);
        if (read && *read && !(*read)->empty()) password = std::move(**read);
      } catch (...) {
        // No password.
      }
      {
        const std::lock_guard lock(slot->slot_mutex);
        slot->password = std::move(password);
        slot->done = true;
      }
      slot->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(slot->slot_mutex);
  if (!slot->answered.wait_for(lock, timeout, [&] { return slot->done; })) return std::nullopt;
  return std::move(slot->password);
}

bool blank(const std::optional<std::string>& text) {
  return !text || platform::unicode::trim_white_space(*text).empty();
}

}  // namespace

http::proxy::ProxySetting Settings::proxy_setting() const {
  return proxy_setting(std::make_shared<platform::OsKeychain>(), service::keychain::kCallTimeout);
}

http::proxy::ProxySetting Settings::proxy_setting(
    std::shared_ptr<platform::KeychainBackend> keychain, std::chrono::milliseconds timeout) const {
  using http::proxy::ProxySetting;
  // Compared exactly: "None" and " none" are other texts, which mean the system's choice.
  if (!proxy_mode || *proxy_mode != "manual") {
    return proxy_mode && *proxy_mode == "none" ? ProxySetting::none() : ProxySetting::system();
  }
  if (!blank(proxy_host) && proxy_port && *proxy_port != 0) {
    const std::string_view user = proxy_user ? std::string_view(*proxy_user) : std::string_view();
    // Without a user name the password is not used, so the keychain is not asked for it.
    std::optional<std::string> password;
    if (!user.empty()) password = read_password(std::move(keychain), timeout);
    std::optional<std::string_view> secret;
    if (password) secret = *password;
    if (auto url = settings::manual_proxy_url(platform::unicode::trim_white_space(*proxy_host),
                                              *proxy_port, user, secret)) {
      return ProxySetting::manual(std::move(*url));
    }
  }
  if (!blank(proxy_url)) return ProxySetting::manual(*proxy_url);
  return ProxySetting::system();
}

}  // namespace app
