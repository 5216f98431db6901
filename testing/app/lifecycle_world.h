// An application for the tests of the service's start, restart and stop: a scratch home, a
// manual clock, a `FakeShell`, and a scripted start in place of the service's. The start answers
// each attempt as the test scripted it (success, already_running, keychain_unavailable, another
// kind, or an exception), can hold a chosen attempt on a `Gate`, starts a real `ServiceHandle`
// over a recording fleet (testing/harness/service_handle_fixture.h) for each success, and counts the
// services whose fleet thread has not ended.
//
// Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "app/core/seams.h"
#include "platform/fs/posix_test_support.h"
#include "service/error_view.h"
#include "service/run/service_handle.h"
#include "testing/app/fake_shell.h"
#include "testing/gate.h"
#include "testing/manual_clock.h"
#include "testing/harness/service_handle_fixture.h"

namespace test_support {

class ScriptedStart {
 public:
  enum class Reply { Success, AlreadyRunning, KeychainUnavailable, OtherError, Throw };
  // The kind an `OtherError` answers with.
  static constexpr service::ServiceErrorKind kOtherKind = service::ServiceErrorKind::FolderInUse;

  // The replies of the next attempts in order; once they are used up, `then` for every later one.
  void script(std::vector<Reply> first, Reply then);
  // Holds the attempt of this number (counted from 0 over the start's life) on the gate until the
  // test opens it. Asked for before the attempt arrives.
  Gate& hold(std::size_t attempt);
  // Whether the services started from now on keep their fleet thread from ending until the test
  // opens the fleet's end gate.
  void hold_service_ends(bool hold);

  // Attempts that arrived, held ones included.
  std::size_t attempts() const;
  bool wait_for_attempts(std::size_t count, std::chrono::milliseconds timeout) const;
  // The local root each attempt was given, in arrival order.
  std::vector<std::string> roots() const;
  // Services started whose fleet thread has not ended.
  std::size_t alive() const;
  // The fleets of the services started, in order.
  std::vector<std::shared_ptr<RecordingFleet>> fleets() const;
  // The number of the attempt that started this handle's service; none for another handle.
  std::optional<std::size_t> attempt_of(const service::ServiceHandle& handle) const;

  // The seam over this script, which keeps it alive.
  static app::bridge::StartService seam(std::shared_ptr<ScriptedStart> self);

 private:
  std::expected<service::ServiceHandle, service::ServiceErrorView> answer(std::string local_root);

  mutable std::mutex script_mutex_;  // guards every member below
  mutable std::condition_variable arrived_;
  std::vector<Reply> first_;
  Reply then_ = Reply::OtherError;
  std::map<std::size_t, std::shared_ptr<Gate>> gates_;
  bool hold_ends_ = false;
  std::vector<std::string> roots_;
  // The services started, with the number of their attempt; their handles went to the caller.
  struct Started {
    std::size_t attempt = 0;
    std::unique_ptr<TestService> service;
  };
  std::vector<Started> started_;
};

struct LifecycleWorld {
  platform::std_fs::test::ScratchDir home;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'700'000'000);
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<ScriptedStart> start = std::make_shared<ScriptedStart>();
  app::App app;

  // Configuration in "<home>/conf", local data in "<home>/data"; the start waits for the stop
  // before it at most `start_waits_for_stop` (the product's limit when none).
  explicit LifecycleWorld(
      std::optional<std::chrono::milliseconds> start_waits_for_stop = std::nullopt);

  // Stores a complete account whose synced root is `local_root` (never looked at: the scripted
  // start opens nothing), or with `complete` false the same without the synced root.
  void set_account(const std::string& local_root, bool complete = true);

  // "service-changed" emissions so far.
  std::size_t service_changes() const;
  // The slot as a word: "stopped", "starting", "running", or "failed " and the error's kind.
  std::string slot() const;
  // The number of the attempt whose service runs in the slot; none when none runs.
  std::optional<std::size_t> running_attempt() const;

  // Waits until every start thread of this world has ended; false on time-out. A start thread
  // holds a copy of the application handle, and with it the world's clock: once only the world
  // holds the clock, none is left.
  bool wait_until_starts_ended(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits until the clock's `nth` sleep (counted from 1) is under way; false on time-out. For
  // one sleeping thread at a time.
  bool await_sleep(std::size_t nth, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The same, then lets that sleep pass by moving the clock on by its length.
  bool pass_sleep(std::size_t nth, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  long clock_holders_ = 0;  // the world's own holders of the clock
};

}  // namespace test_support
