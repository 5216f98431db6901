// A desktop notification server for tests: it owns "org.freedesktop.Notifications" on the session
// bus the test runs on (a private one, from dbus-run-session; never the desktop's), records the
// summary, body and icon name of every Notify call, and answers each with a fresh id, or holds its
// answers back until the test releases them, as a stuck server would.
//
// Where it differs from a real server: nothing is shown or expires, no signal is ever sent, and
// the capabilities it reports are "body" alone.
//
// Its own thread runs its own main context on its own bus connection; the test's thread may call
// every member at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/outbox.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace test_support {

class FakeNotificationServer {
 public:
  // Owns the name before it returns; aborts when the bus cannot be reached or the name is taken.
  FakeNotificationServer();
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // From now on Notify calls are recorded but not answered, until `release`.
  void hold();
  // Answers every held call and answers the later ones at once again.
  void release();

  std::vector<app::notify::Notification> received() const;
  // The icon name of each call, in the order of `received`.
  std::vector<std::string> icons() const;
  // Waits until at least `count` calls arrived, at most `limit`; true when they did.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) const;

  // Called on the server's thread.
  void on_notify(GDBusMethodInvocation* invocation, std::string summary, std::string body,
                 std::string icon);

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;

  mutable std::mutex mutex_;  // guards the members below
  mutable std::condition_variable arrived_;
  std::vector<app::notify::Notification> received_;
  std::vector<std::string> icons_;
  std::vector<GDBusMethodInvocation*> held_;
  bool holding_ = false;
  unsigned next_id_ = 1;

  std::thread thread_;
};

}  // namespace test_support
