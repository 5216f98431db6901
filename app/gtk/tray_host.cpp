/*
 * Puts the tray item on the session bus as a StatusNotifierItem, with its menu served over
 * dbusmenu. `create` exports the object and the menu before it watches for the watcher's name, so
 * a host that hears of the item can already read it; each time the name appears the item registers
 * again. `show` swaps the stored view, signals what changed and rebuilds the menu, while property
 * reads and the popup answer out of that same view. GDBus holds a bare pointer to the `Impl`, so
 * its destructor cuts that tie before the handles go.
 */
#include "app/gtk/tray_host.h"

#include <utility>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "app/gtk/owned.h"
#include "service/logfile.h"
#include "ui_text/ui_text.h"

namespace app::shell {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kIdKey = "velucarta-id";

// GDBus checks incoming calls and property reads against this description, so a name added here
// needs its answer in `on_item_method` or `property`.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Gives a floating value that the enclosing value or GDBus takes over. The type is stated up
// front, so no images still gives a valid empty "a(iiay)", which the overlay and the tooltip rely
// on.
GVariant* pixmaps_variant(const tray::IconImages& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const tray::Pixmap& image : images) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(),
                                                image.argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Only the warning icon asks for attention; `show` compares these strings to tell whether the
// status changed.
const char* status_of(tray::TrayIcon icon) {
  return icon == tray::TrayIcon::Warning ? "NeedsAttention" : "Active";
}

// dbusmenu labels take "_" as the mark of an access key.
std::string menu_label(const std::string& text) {
  // The mark is doubled to show as itself: "a_b" becomes "a__b".
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

struct TrayHost::Impl {
  Handlers handlers;
  ObjectPtr<GDBusConnection> bus;
  OwnedPtr<GDBusNodeInfo, g_dbus_node_info_unref> node;
  guint registration = 0;
  guint watch = 0;
  ObjectPtr<GCancellable> cancellable;
  ObjectPtr<DbusmenuServer> menu_server;
  GtkWidget* popup = nullptr;  // our own menu for `ContextMenu`, kept until the next one

  std::array<tray::IconImages, tray::kTrayIconCount> icons;
  tray::TrayView view;
  // Whether the name watch has answered at all, either way; it limits the missing-host line to
  // one.
  bool watch_answered = false;
  bool registered = false;

  // The handles then let go of the menu server, the cancellable, the node and the bus, in that
  // order.
  ~Impl() {
    // A registration still under way ends as cancelled, and its callback then leaves the `Impl`
    // alone. The watch and the object go next, as both hand out this pointer, and the object needs
    // the bus that is still held.
    if (cancellable) g_cancellable_cancel(cancellable.get());
    if (watch != 0) g_bus_unwatch_name(watch);
    if (registration != 0) g_dbus_connection_unregister_object(bus.get(), registration);
    if (popup != nullptr) gtk_widget_destroy(popup);
  }

  const tray::IconImages& current_icon() const {
    return icons[static_cast<std::size_t>(view.status.icon)];
  }

  // Passes on changes only, so a missing watcher at the start reports nothing: the state is false
  // already.
  void set_registered(bool now) {
    if (registered == now) return;
    registered = now;
    if (handlers.availability) handlers.availability(now);
  }

  void emit(const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, signal, args,
                                  nullptr);
  }

  GVariant* property(const gchar* name) const {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(std::string(tray::kTrayId).c_str());
    if (n == "Title") {
      return g_variant_new_string(ui_text::text(ui_text::system_language(), "app.name").c_str());
    }
    if (n == "Status") return g_variant_new_string(status_of(view.status.icon));
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps_variant(current_icon());
    if (n == "AttentionIconPixmap") {
      return pixmaps_variant(icons[static_cast<std::size_t>(tray::TrayIcon::Warning)]);
    }
    if (n == "OverlayIconPixmap") return pixmaps_variant({});
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (n == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), view.tooltip.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Builds a new tree from the view and hands it to the server as the root, in place of changing
  // the old one. Parent and server take references of their own, so the local ones may go at the
  // end of their scope.
  void rebuild_menu() {
    const ObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
    for (const tray::MenuEntry& entry : view.menu) {
      const ObjectPtr<DbusmenuMenuitem> owned(dbusmenu_menuitem_new());
      DbusmenuMenuitem* item = owned.get();
      if (entry.separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                       menu_label(entry.label).c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        // The item owns a copy of the id, as `show` may replace the view while the item still
        // exists.
        g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* clicked, guint, gpointer data) {
                           auto* self = static_cast<Impl*>(data);
                           const auto* id = static_cast<const char*>(
                               g_object_get_data(G_OBJECT(clicked), kIdKey));
                           if (id != nullptr && self->handlers.menu) self->handlers.menu(id);
                         }),
                         this);
      }
      // An entry that is not present is sent as invisible and keeps its place; `pop_up` leaves it
      // out instead.
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, entry.present);
      dbusmenu_menuitem_child_append(root.get(), item);
    }
    dbusmenu_server_set_root(menu_server.get(), root.get());
  }

  // Builds the GTK form of the menu from the current view on each call, so it matches the view as
  // it opens; a later `show` does not change an open one.
  void pop_up(int x, int y) {
    Impl& impl = *this;
    // The last popup is kept after it closes and goes only here or in the destructor.
    if (impl.popup != nullptr) gtk_widget_destroy(impl.popup);
    GtkWidget* menu = gtk_menu_new();
    impl.popup = menu;
    for (const tray::MenuEntry& entry : impl.view.menu) {
      if (!entry.present) continue;
      // This constructor takes no mnemonics, so the label is used without the doubling in
      // `menu_label`.
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_widget_set_sensitive(item, entry.enabled || entry.separator);
      if (!entry.separator) {
        g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* clicked, gpointer data) {
                           auto* self = static_cast<Impl*>(data);
                           const auto* id = static_cast<const char*>(
                               g_object_get_data(G_OBJECT(clicked), kIdKey));
                           if (id != nullptr && self->handlers.menu) self->handlers.menu(id);
                         }),
                         &impl);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    GdkWindow* root = gdk_get_default_root_window();
    // The point is divided down to GTK's logical pixels: at scale 2, 1700, 1048 becomes 850, 524.
    // The lower bound of 1 keeps the division defined.
    const int scale = root != nullptr ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
    const GdkRectangle at{x / scale, y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  // Asks the watcher to take the item, naming it by the connection's unique name. The reply comes
  // back later through the main loop and settles `registered`; -1 is GDBus's default timeout.
  void register_with_watcher() {
    g_dbus_connection_call(
        bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", g_dbus_connection_get_unique_name(bus.get())), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply == nullptr) {
            // A cancelled call may find the `Impl` already destroyed, so `data` is touched only
            // for other errors.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
              static_cast<Impl*>(data)->set_registered(false);
            }
            return;
          }
          static_cast<Impl*>(data)->set_registered(true);
        },
        this);
  }
};

namespace {

void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<TrayHost::Impl*>(data);
  const std::string_view name = method;
  gint32 x = 0;
  gint32 y = 0;
  const bool at_point = name == "Activate" || name == "ContextMenu";
  if (at_point) g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: the host is not kept waiting while the panel or the menu comes up.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    if (impl->handlers.activate) impl->handlers.activate(x, y);
  } else if (name == "ContextMenu") {
    // A host that shows no menu of its own asks for ours; it never toggles the panel.
    impl->pop_up(x, y);
  }
}

// GDBus needs either a value or an error set, so a null from `property` is reported as an unknown
// property.
GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError** error, gpointer data) {
  GVariant* value = static_cast<TrayHost::Impl*>(data)->property(name);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

const GDBusInterfaceVTable kItemVTable = {on_item_method, on_item_property, nullptr, {}};

}  // namespace

TrayHost::TrayHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayHost::~TrayHost() = default;

// Gives the host, or the error text when the bus, the description or the object fails; an early
// return lets `~Impl` undo what was done so far. A missing watcher is not an error here.
std::expected<std::unique_ptr<TrayHost>, std::string> TrayHost::create(const tray::TrayView& view,
                                                                       Handlers handlers) {
  auto impl = std::make_unique<Impl>();
  impl->handlers = std::move(handlers);
  impl->icons = tray::prerendered_icons();
  impl->view = view;

  GError* error = nullptr;
  impl->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (impl->bus == nullptr) {
    std::string why = error != nullptr ? error->message : "nessun bus di sessione";
    g_clear_error(&error);
    return std::unexpected(why);
  }
  impl->node.reset(g_dbus_node_info_new_for_xml(kItemXml, &error));
  if (impl->node == nullptr) {
    std::string why = error->message;
    g_clear_error(&error);
    return std::unexpected(why);
  }
  // GDBus keeps this pointer. Moving the `unique_ptr` into the host below leaves the object at the
  // same address, so it stays valid.
  impl->registration =
      g_dbus_connection_register_object(impl->bus.get(), kItemPath, impl->node->interfaces[0],
                                        &kItemVTable, impl.get(), nullptr, &error);
  if (impl->registration == 0) {
    std::string why = error->message;
    g_clear_error(&error);
    return std::unexpected(why);
  }
  impl->menu_server.reset(dbusmenu_server_new(kMenuPath));
  impl->rebuild_menu();
  impl->cancellable.reset(g_cancellable_new());

  std::unique_ptr<TrayHost> host(new TrayHost(std::move(impl)));
  // Started last, because its callbacks use the cancellable, the bus and the exported object. They
  // run from the main loop, first for the present state and then as the name comes and goes.
  host->impl_->watch = g_bus_watch_name_on_connection(
      host->impl_->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watch_answered = true;
        self->register_with_watcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The old value decides: false means that the first answer is "no watcher", which is
        // logged; later losses only lower the availability.
        if (!std::exchange(self->watch_answered, true)) {
          service::logfile::warn(
              "icona nella barra di sistema non disponibile: nessun host sulla sessione");
        }
        self->set_registered(false);
      },
      host->impl_.get(), nullptr);
  return host;
}

void TrayHost::show(const tray::TrayView& view) {
  Impl& impl = *impl_;
  // The new view is in place before the signals go out, so a host that reads back on a signal gets
  // the new values.
  const tray::TrayView before = std::exchange(impl.view, view);
  if (before.status.icon != view.status.icon) impl.emit("NewIcon");
  if (before.tooltip != view.tooltip) impl.emit("NewToolTip");
  // Compared as text, since comparing the bare pointers would compare addresses. Warning to Faded
  // changes "NeedsAttention" to "Active" and is signalled; a change between two other icons is
  // not.
  if (std::string_view(status_of(before.status.icon)) != status_of(view.status.icon)) {
    impl.emit("NewStatus", g_variant_new("(s)", status_of(view.status.icon)));
  }
  impl.rebuild_menu();
}

void TrayHost::pop_up_menu(int x, int y) { impl_->pop_up(x, y); }

bool TrayHost::menu_popped_up() const {
  // The pointer outlives the closed menu, so only the mapped state tells whether it is on screen.
  return impl_->popup != nullptr && gtk_widget_get_mapped(impl_->popup);
}

}  // namespace app::shell
