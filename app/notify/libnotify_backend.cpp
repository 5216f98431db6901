#include "app/notify/libnotify_backend.h"

#include <string>

#include <glib-object.h>
#include <libnotify/notify.h>

#include "app/core/product.h"

namespace app::notify {
namespace {

class LibnotifyBackend final : public Backend {
 public:
  LibnotifyBackend() {
    if (!notify_is_initted()) {
      const std::string name(product::kName);
      initialised_ = notify_init(name.c_str()) != FALSE;
    } else {
      initialised_ = true;
    }
  }

  std::expected<void, std::string> show(const Notification& notification) override {
    if (!initialised_) return std::unexpected(std::string("libnotify non inizializzata"));
    // The program's icon goes with every notification, so the desktop shows whose it is.
    const std::string icon(product::kIconName);
    NotifyNotification* shown = notify_notification_new(notification.title.c_str(),
                                                        notification.body.c_str(), icon.c_str());
    GError* error = nullptr;
    const bool ok = notify_notification_show(shown, &error) != FALSE;
    g_object_unref(shown);
    if (ok) return {};
    std::string text = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
  }

 private:
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<Backend> libnotify_backend() { return std::make_unique<LibnotifyBackend>(); }

}  // namespace app::notify
