/*
 * Serves the desktop notification interface over D-Bus from a thread of its own and keeps what
 * callers sent. The constructor exports the object, claims the bus name and starts the loop
 * thread; a Notify call then goes through fake_notifications_call to on_notify, which records it
 * and either replies or parks it. The test's threads reach the records and the holding switch
 * through one mutex, and on_notify wakes those that wait.
 */
#include "testing/app/fake_notification_server.h"

#include <gio/gio.h>

#include "platform/check.h"
#include "testing/app/session_bus.h"

namespace test_support {
namespace {

// GDBus checks incoming calls against this description and refuses wrong argument types itself, so
// the handler can unpack its parameters without testing them.
constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Runs on the loop's thread. A reply consumes the invocation, so each branch replies exactly once;
// only Notify may do so later, through held_.
void fake_notifications_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Inputs count from 0, so icon, summary and body are 2, 3 and 4. The pointers borrow from
    // parameters; on_notify's std::string arguments copy the text.
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    static_cast<FakeNotificationServer*>(self)->on_notify(invocation, summary, body, icon);
  } else if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "fake", "velucarta-tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kFakeNotificationsVtable{fake_notifications_call, nullptr, nullptr, {}};

}  // namespace

FakeNotificationServer::FakeNotificationServer() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus delivers calls to the context that is the thread's default when the object is
  // registered. Without this push they would not reach context_, which the server's thread runs.
  g_main_context_push_thread_default(context_);

  connection_ = private_session_connection();
  GError* error = nullptr;

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
  CHECK(node != nullptr, "the notification interface reads");
  registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                    node->interfaces[0], &kFakeNotificationsVtable,
                                                    this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  CHECK(registration_ != 0, "the notification object is exported");

  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  CHECK(reply != nullptr, "the bus answers RequestName");
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // 1 means this connection became the primary owner. As queueing is refused, a name that another
  // connection owns gives 3 instead.
  CHECK(answer == 1, "the test bus has no other notification server");
  g_main_context_pop_thread_default(context_);

  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

// Held calls are answered first, so no caller is left waiting for them. The join must come before
// the cleanup, because handlers on that thread use this object and its connection.
FakeNotificationServer::~FakeNotificationServer() {
  release();
  g_main_loop_quit(loop_);
  thread_.join();
  g_dbus_connection_unregister_object(connection_, registration_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeNotificationServer::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

// Replies are sent outside the lock, so on_notify can go on recording meanwhile. With two calls
// held and next_id_ at 1, they get 1 and 2, unless a new call draws an id in between.
void FakeNotificationServer::release() {
  std::vector<GDBusMethodInvocation*> answered;
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    answered.swap(held_);
  }
  for (GDBusMethodInvocation* invocation : answered) {
    unsigned id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }
}

std::vector<app::notify::Notification> FakeNotificationServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeNotificationServer::icons() const {
  std::lock_guard lock(mutex_);
  return icons_;
}

// The count runs from construction and includes held calls: after two notifications, waiting for
// one more means asking for 3.
bool FakeNotificationServer::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

// Both lists grow under one lock, so equal positions belong to the same call. Recording comes
// before the holding_ test, which lets wait_for see a call that is still unanswered.
void FakeNotificationServer::on_notify(GDBusMethodInvocation* invocation, std::string summary,
                                       std::string body, std::string icon) {
  unsigned id = 0;
  {
    std::lock_guard lock(mutex_);
    received_.push_back({std::move(summary), std::move(body)});
    icons_.push_back(std::move(icon));
    arrived_.notify_all();
    if (holding_) {
      held_.push_back(invocation);
      return;
    }
    id = next_id_++;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

}  // namespace test_support
