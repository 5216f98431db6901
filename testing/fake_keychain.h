// An in-memory KeychainBackend for tests of its callers. Entries live in a map; each operation's
// next calls can be scripted one by one: answer from the map (the default), fail with a text,
// wait at a gate until the test opens it, or never return. Every call is counted when it begins,
// so a test can wait for the call a worker thread is about to make instead of sleeping.
//
// Where it differs from the real keychain: names and texts are not checked, an entry never has
// a second match, and nothing is locked or prompted for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keychain/keychain.h"
#include "testing/gate.h"

namespace test_support {

// How long a test waits for something a worker thread will do before it calls the wait failed:
// long enough for a loaded sanitizer run, and only ever reached when the code is wrong.
inline constexpr std::chrono::seconds kGenerousDeadline{20};

// Safe to call from any thread.
class FakeKeychain final : public platform::KeychainBackend {
 public:
  enum class Op { Read, Write, Delete };

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_secret(
      std::string_view service, std::string_view user) override;
  [[nodiscard]] std::expected<void, std::string> write_secret(std::string_view service,
                                                              std::string_view user,
                                                              std::string_view text) override;
  [[nodiscard]] std::expected<void, std::string> delete_secret(std::string_view service,
                                                               std::string_view user) override;

  // Scripts the next unscripted call of `op`, in the order given.
  void fail_next(Op op, std::string error);
  // The call waits at the gate, then answers from the map as it finds it then (or fails with
  // `error` when one is given).
  std::shared_ptr<Gate> hold_next(Op op, std::optional<std::string> error = std::nullopt);
  void never_return_next(Op op);

  // The entries, as a test plants or inspects them.
  void put(std::string_view service, std::string_view user, std::string text);
  std::optional<std::string> entry(std::string_view service, std::string_view user);

  // How many calls of `op` have begun.
  std::size_t calls(Op op);
  // Waits until at least `count` calls of `op` have begun; false when the deadline passed first.
  bool wait_calls(Op op, std::size_t count,
                  std::chrono::steady_clock::duration deadline = kGenerousDeadline);
  // Waits until the entry reads as `expected`; false when the deadline passed first.
  bool wait_entry(std::string_view service, std::string_view user,
                  const std::optional<std::string>& expected,
                  std::chrono::steady_clock::duration deadline = kGenerousDeadline);

 private:
  struct Step {
    std::optional<std::string> error;
    std::shared_ptr<Gate> gate;
    bool never = false;
  };
  // Counts the call and takes its script (the default step when there is none), then runs it:
  // the error to answer with, if any.
  std::optional<std::string> begin(Op op);

  std::mutex fake_mutex_;
  std::condition_variable fake_changed_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;  // guarded by fake_mutex_
  std::map<Op, std::deque<Step>> scripts_;                              // guarded by fake_mutex_
  std::map<Op, std::size_t> calls_;                                     // guarded by fake_mutex_
};

}  // namespace test_support
