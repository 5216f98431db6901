/*
 * Looks up the session bus's address and dials it directly, because g_bus_get_sync would hand back
 * the connection that the whole process shares.
 */
#include "testing/app/session_bus.h"

#include "platform/check.h"

namespace test_support {

GDBusConnection* private_session_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  CHECK(address != nullptr, "no session bus: the test runs under dbus-run-session");
  // Without the MESSAGE_BUS_CONNECTION flag, GLib would not send the Hello call that gets the
  // connection its unique name.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  CHECK(connection != nullptr, "the session bus cannot be reached");
  return connection;
}

}  // namespace test_support
