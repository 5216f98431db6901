/*
 * Keeps GTK's dark-theme preference in step with the desktop portal's colour scheme. One call
 * subscribes to changes on the session bus and asks for the current value; both replies arrive
 * later as callbacks, so a GLib main loop must run. Each answer is unwrapped to a plain number and
 * written to the default GtkSettings.
 */
#include "app/gtk/portal_theme.h"

#include <string_view>

#include <gtk/gtk.h>

#include "app/gtk/owned.h"

namespace app::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
// Both views are handed to `g_variant_new` through `data()`, so they must cover whole literals,
// which end in a null.
constexpr std::string_view kAppearance = "org.freedesktop.appearance";
constexpr std::string_view kColorScheme = "color-scheme";

void apply_color_scheme(GVariant* value) {
  const auto scheme = color_scheme_of(value);
  GtkSettings* settings = gtk_settings_get_default();
  // A value holding no number leaves the current preference as it was.
  if (!scheme || settings == nullptr) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", prefers_dark(*scheme) ? TRUE : FALSE,
               nullptr);
}

}  // namespace

std::optional<std::uint32_t> color_scheme_of(GVariant* value) {
  // Takes its own reference, so the caller's stays intact while `reset` drops each layer.
  OwnedPtr<GVariant, g_variant_unref> at(value != nullptr ? g_variant_ref(value) : nullptr);
  // The portal's Read answers (v) holding v holding u; a changed signal carries v holding u.
  for (int depth = 0; at != nullptr && depth < 4; ++depth) {
    // Four looks just suffice for Read's answer: tuple, variant, variant, then the number at depth
    // 3.
    GVariant* const here = at.get();
    if (g_variant_is_of_type(here, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(here);
    GVariant* inner = nullptr;
    if (g_variant_is_of_type(here, G_VARIANT_TYPE_VARIANT)) {
      inner = g_variant_get_variant(here);
    } else if (g_variant_is_of_type(here, G_VARIANT_TYPE_TUPLE) &&
               g_variant_n_children(here) == 1) {
      inner = g_variant_get_child_value(here, 0);
    }
    at.reset(inner);
  }
  return std::nullopt;
}

// Only 1 means dark; 0, 2 and unknown numbers give false.
bool prefers_dark(std::uint32_t color_scheme) { return color_scheme == 1; }

void follow_portal_color_scheme() {
  // The session bus is the process's shared connection: the subscription stays on it for the rest
  // of the process once this reference goes.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // Subscribed before Read is sent, so a change made in between is not missed.
  g_dbus_connection_signal_subscribe(
      bus, kPortal, kSettings, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* parameters, gpointer) {
        // `g_variant_get` needs a matching type, so other shapes are dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        g_autoptr(GVariant) value = nullptr;
        // `&s` borrows from `parameters`; `v` yields a new reference, released by `value`.
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        if (kAppearance == space && kColorScheme == key) apply_color_scheme(value);
      },
      nullptr, nullptr);
  g_dbus_connection_call(
      bus, kPortal, kPortalPath, kSettings, "Read",
      g_variant_new("(ss)", kAppearance.data(), kColorScheme.data()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        g_autoptr(GVariant) answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (answer == nullptr) return;  // no portal: GTK keeps its own theme
        apply_color_scheme(answer);
      },
      nullptr);
}

}  // namespace app::shell
