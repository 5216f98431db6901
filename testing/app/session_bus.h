// The test servers' own way onto the session bus: a connection apart from GLib's shared one, so
// a fake that claims a name or exports an object never shares the product's connection and can
// leave the bus (as a restarting host does) without taking the product off it.
#pragma once

#include <gio/gio.h>

namespace test_support {

// A new connection to the session bus, registered with the bus. Ends the test when there is no
// session bus. The caller owns the connection (g_object_unref).
GDBusConnection* private_session_connection();

}  // namespace test_support
