// A running service for tests, without a fleet: a real `ServiceHandle` whose fleet thread is
// started as bring-up starts it, on "motore", but runs a recording stand-in loop instead of the
// fleet. The loop records every message in order, can hold after each message and before it
// ends on a `Gate`, and can be made to throw. The handle's other members are what the test
// gives: its own `ServiceShared` (a fresh one by default), a client, trash limits, and a real lock
// on a scratch synced root when asked for.
//
// The recording is shared by the test's threads and the loop's thread; every member is safe
// from any thread. Waits are in real time with the limit the caller gives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/client/space_client.h"
#include "http/sync_api.h"
#include "protocol/server_info.h"
#include "service/error_view.h"
#include "service/fleet_channel.h"
#include "service/root/root_lock.h"
#include "service/run/service_handle.h"
#include "service/service_shared.h"
#include "testing/gate.h"
#include "testing/fs/sqlite_fault.h"

namespace test_support {

class RecordingFleet {
 public:
  using Hook = std::function<void(const service::FleetMessage&)>;

  // `busy` holds the loop after each message but "shutdown"; `end` holds it before it returns.
  // A gate not held is opened at once.
  RecordingFleet(bool hold_busy, bool hold_end, Hook on_message);

  // The loop: records each message, calls the hook (which may throw), and returns after
  // "shutdown" or once every sender is gone.
  void run(service::FleetInbox& inbox);

  std::vector<service::FleetMessage> messages() const;
  // Waits until `count` messages are recorded; false on time-out.
  bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the loop has returned or been left by an exception; false on time-out.
  bool wait_until_ended(std::chrono::milliseconds timeout) const;
  bool took_shutdown() const;
  bool ended() const;
  // The name of the thread the loop ran on.
  std::string thread_name() const;

  Gate& busy() { return busy_; }
  Gate& end() { return end_; }

 private:
  void note(const std::function<void()>& change);

  const Hook on_message_;
  Gate busy_;
  Gate end_;
  mutable std::mutex record_mutex_;  // guards the members below
  mutable std::condition_variable changed_;
  std::vector<service::FleetMessage> messages_;
  std::string thread_name_;
  bool took_shutdown_ = false;
  bool ended_ = false;
};

struct TestServiceOptions {
  bool hold_each_message = false;
  bool hold_end = false;
  RecordingFleet::Hook on_message;
  std::shared_ptr<service::ServiceShared> shared;  // a fresh one when none
  http::SyncApiHandle api;
  std::shared_ptr<http::SpaceClient> client;
  std::optional<protocol::TrashLimits> trash_limits;
  // Binds and locks a scratch synced root for the account, as bring-up does.
  bool lock_root = false;
  std::string server_url = "https://archivio.example";
  std::string email = "anna@example.it";
  std::string keychain_service = "com.velucarta.Velucarta";

  // For the remote wipe's tests, without `lock_root`: the data folder and the synced root the
  // handle names (none by default), so the wipe clears and keeps what the test looks at.
  std::string data_dir = {};
  std::string local_root = {};
};

class TestService {
  // First, so that the scratch folders outlive the handle that locks them.
  std::unique_ptr<ScratchDir> data_;
  std::unique_ptr<ScratchDir> root_;
  std::string server_url_;
  std::string email_;

 public:
  explicit TestService(TestServiceOptions options = {});

  // Dropping it stops the loop, as dropping the application's handle does.
  std::optional<service::ServiceHandle> handle;
  std::shared_ptr<RecordingFleet> fleet;
  std::shared_ptr<service::ServiceShared> shared;

  // With `lock_root`: opens the same root for the same account again, as a second service would.
  [[nodiscard]] std::expected<service::RootLock, service::ServiceErrorView> open_root_again() const;
};

}  // namespace test_support
