/*
 * Plays the tray's watcher on D-Bus and then acts as its user, reading an item's properties and
 * menu and clicking on it. Items announce themselves through on_watcher_method, and their signals
 * arrive through a subscription; both are stored in plain lists without a lock, because the
 * callbacks run while the test's own thread pumps the main context. Requests to an item go through
 * call, which pumps that context until the reply comes. The property and menu readers build on it
 * and turn a failed call into an empty result.
 */
#include "testing/app/fake_status_watcher.h"

#include <algorithm>

#include <gio/gio.h>

#include "platform/check.h"
#include "testing/app/session_bus.h"

namespace test_support {

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

using Clock = std::chrono::steady_clock;

// Stores a bus name under which the item can be called. From sender ":1.42", the argument
// "/some/path" is stored as ":1.42", while "org.example.Item" is stored as given; the path itself
// is dropped. A host's registration only gets the empty reply.
void on_watcher_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may give its object path instead of a name: then the sender is the service.
    std::string name = service != nullptr && service[0] != '/' ? service : sender;
    static_cast<FakeStatusWatcher*>(data)->on_register(std::move(name));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus asks only for properties declared in the XML, so whatever passes the two tests is
// RegisteredStatusNotifierItems. The list is built afresh from the registrations at each read.
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer data) {
  const std::string_view n = name;
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& item : static_cast<FakeStatusWatcher*>(data)->registrations()) {
    g_variant_builder_add(&items, "s", item.c_str());
  }
  return g_variant_builder_end(&items);
}

const GDBusInterfaceVTable kWatcherVTable = {on_watcher_method, on_watcher_property, nullptr, {}};

}  // namespace

// Pumps the default main context on the caller's thread, so callbacks run inside this call. The
// condition is tested before the clock, so one that already holds succeeds even with a zero limit.
// The context is polled without blocking, with a pause of 1 ms between rounds, because a blocking
// step could sleep past the limit when no event comes.
bool pump_main_context_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

// The object and the subscription are in place before the name is requested, so an application
// that reacts to the name's appearance finds a watcher that can answer.
FakeStatusWatcher::FakeStatusWatcher(std::chrono::milliseconds limit) : limit_(limit) {
  connection_ = private_session_connection();
  GError* error = nullptr;

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  CHECK(node != nullptr, "the watcher's interface does not parse");
  registration_ =
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                        &kWatcherVTable, this, nullptr, &error);
  g_dbus_node_info_unref(node);
  CHECK(registration_ != 0, "the watcher's object cannot be registered");

  // The sender and path are left open, so signals of this interface are recorded from any item on
  // the bus, not just registered ones.
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, kItemInterface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
          GVariant*, gpointer data) { static_cast<FakeStatusWatcher*>(data)->on_signal(signal); },
      this, nullptr);

  // Asked of the bus directly: the name is ours until the connection closes.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  CHECK(reply != nullptr, "the test watcher cannot keep its name");
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // 1 means primary owner; flag 4 in the request makes the bus refuse a taken name instead of
  // queueing for it.
  CHECK(result == 1, "the watcher's name is taken");
}

// The callbacks hold a bare pointer to this object, so they are detached before the connection
// closes. Closing it is also what gives up the name.
FakeStatusWatcher::~FakeStatusWatcher() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Let the bus's notice of the name going reach the application.
  g_main_context_iteration(nullptr, FALSE);
}

// Duplicates are kept on purpose of counting: an item that registers twice adds two entries, so a
// test can wait for the second with a count of 2.
void FakeStatusWatcher::on_register(std::string service) {
  registrations_.push_back(std::move(service));
}
void FakeStatusWatcher::on_signal(std::string name) { signals_.push_back(std::move(name)); }

std::size_t FakeStatusWatcher::signals_seen(const std::string& name) const {
  return static_cast<std::size_t>(std::count(signals_.begin(), signals_.end(), name));
}

bool FakeStatusWatcher::wait_for_registration(std::size_t count) {
  return pump_main_context_until(limit_, [&] { return registrations_.size() >= count; });
}

// Returns the reply, which the caller must unref, or null when the call failed or timed out. It is
// asynchronous so that an item living on this process's default main context can answer during the
// wait; a blocking call would stop the very loop that has to serve it. A floating args value is
// consumed.
GVariant* FakeStatusWatcher::call(const std::string& service, const std::string& path,
                                  const char* interface, const char* method, GVariant* args) {
  struct Answer {
    bool done = false;
    GVariant* value = nullptr;
  };
  auto* answer = new Answer;
  // With a limit of 2000 ms, GDBus ends the call after 2 s while the pump below waits up to 7 s,
  // so the callback has run before the answer is deleted.
  g_dbus_connection_call(
      connection_, service.c_str(), path.c_str(), interface, method, args, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit_.count()), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Answer*>(data);
        out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        out->done = true;
      },
      answer);
  // The bus's own time limit ends the call, so the answer always comes and can be freed here.
  pump_main_context_until(limit_ + std::chrono::seconds(5), [&] { return answer->done; });
  CHECK(answer->done, "a call to the item never ended");
  GVariant* value = answer->value;
  delete answer;
  return value;
}

// Get wraps its result in a variant inside a tuple; this unpacks both and returns the inner value
// with a reference that the caller must release.
GVariant* FakeStatusWatcher::property(const std::string& service, const char* name) {
  GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, name));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Object paths are accepted too because Menu is one. A value of another type gives nothing, just
// like a failed read, while an empty string is still a value.
std::optional<std::string> FakeStatusWatcher::string_property(const std::string& service,
                                                              const char* name) {
  GVariant* value = property(service, name);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return text;
}

// The tuple holds icon name, pixmaps, title and description, so child 2 is the title. The text is
// borrowed from the value and must be copied before the unref.
std::optional<std::string> FakeStatusWatcher::tooltip_title(const std::string& service) {
  GVariant* value = property(service, "ToolTip");
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> title;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* text = nullptr;
    g_variant_get_child(value, 2, "&s", &text);
    title = text;
  }
  g_variant_unref(value);
  return title;
}

// An item that offers no images gives an empty list; only a failed read or a wrong type gives
// nullopt. Pixel bytes are kept in the order sent and are not compared with width and height.
std::optional<std::vector<FakeStatusWatcher::Pixmap>> FakeStatusWatcher::icon_pixmaps(
    const std::string& service) {
  GVariant* value = property(service, "IconPixmap");
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
    if (value != nullptr) g_variant_unref(value);
    return std::nullopt;
  }
  std::vector<Pixmap> images;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  // g_variant_iter_next hands out a new reference to the bytes in each round and does not release
  // the previous one, hence the unref at the end of the body.
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(
        g_variant_get_fixed_array(bytes, &size, sizeof(std::uint8_t)));
    images.push_back(Pixmap{width, height, std::vector<std::uint8_t>(data, data + size)});
    g_variant_unref(bytes);
  }
  g_variant_unref(value);
  return images;
}

std::optional<std::string> FakeStatusWatcher::menu_path(const std::string& service) {
  return string_property(service, "Menu");
}

std::optional<std::vector<FakeStatusWatcher::MenuItem>> FakeStatusWatcher::menu_layout(
    const std::string& service) {
  const auto path = menu_path(service);
  if (!path) return std::nullopt;
  // Asks for the root, id 0, to a depth of 1, so the result has the top-level entries without the
  // contents of submenus. The empty name list requests all properties.
  GVariant* reply = call(service, *path, kMenuInterface, "GetLayout",
                         g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return std::nullopt;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuItem> items;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children travel as variants, so each has to be unboxed before its id and properties can be
    // read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &props, nullptr);
    const gchar* text = nullptr;
    // The menu protocol lets an item leave out properties that have their default value, so a
    // missing type means "standard". A missing label, enabled or visible leaves the MenuItem's
    // initial value.
    item.type = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
    if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
    // The lookup writes a gboolean, which is an int, so it needs this variable and cannot write
    // straight into a bool.
    gboolean flag = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &flag)) item.enabled = flag;
    flag = TRUE;
    if (g_variant_lookup(props, "visible", "b", &flag)) item.visible = flag;
    items.push_back(std::move(item));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return items;
}

// Takes an id as reported by menu_layout. True means that the item answered the event, not that
// the click had an effect; a missing menu, an error or a timeout gives false.
bool FakeStatusWatcher::click_menu_item(const std::string& service, std::int32_t id) {
  const auto path = menu_path(service);
  if (!path) return false;
  GVariant* reply = call(service, *path, kMenuInterface, "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// The reply carries nothing of use here; its arrival alone tells that the item accepted the call.
bool FakeStatusWatcher::activate(const std::string& service, std::int32_t x, std::int32_t y) {
  GVariant* reply =
      call(service, "/StatusNotifierItem", kItemInterface, "Activate", g_variant_new("(ii)", x, y));
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool FakeStatusWatcher::context_menu(const std::string& service, std::int32_t x, std::int32_t y) {
  GVariant* reply = call(service, "/StatusNotifierItem", kItemInterface, "ContextMenu",
                         g_variant_new("(ii)", x, y));
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace test_support
