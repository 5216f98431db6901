/*
 * Shows notifications on the desktop through libnotify. The constructor leaves a flag saying
 * whether the library is ready, and each show checks it before making any libnotify object;
 * failures come back as texts and are not thrown.
 */
#include "app/notify/libnotify_backend.h"

#include <string>

#include <glib-object.h>
#include <libnotify/notify.h>

#include "app/core/product.h"

// libnotify declares no g_autoptr cleanup of its own.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(NotifyNotification, g_object_unref)

namespace app::notify {
namespace {

class LibnotifyBackend final : public Backend {
 public:
  LibnotifyBackend() {
    // Initialises the library only if nothing else in the process has done so already.
    if (!notify_is_initted()) {
      // The C call needs a terminated string, which a string_view does not promise.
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
    g_autoptr(NotifyNotification) shown = notify_notification_new(
        notification.title.c_str(), notification.body.c_str(), icon.c_str());
    g_autoptr(GError) error = nullptr;
    if (notify_notification_show(shown, &error) != FALSE) return {};
    // A GError may be absent or carry no message; the failure then has an empty text.
    return std::unexpected(
        std::string(error != nullptr && error->message != nullptr ? error->message : ""));
  }

 private:
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<Backend> libnotify_backend() { return std::make_unique<LibnotifyBackend>(); }

}  // namespace app::notify
