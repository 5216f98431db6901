/*
 * Plays a keychain whose calls a test can script. The three secret operations first go through
 * begin, which counts the call and runs its scripted step, and touch the entries only if no error
 * came back. Changes to counts and entries wake the waiting methods, so a test can follow a worker
 * thread without sleeping.
 */
#include "testing/fake_keychain.h"

namespace test_support {

// Steps are used up in the order they were scripted, one per call. After fail_next and then
// hold_next for the same operation, the first call fails, the second waits, and the third answers
// from the map.
std::optional<std::string> FakeKeychain::begin(Op op) {
  Step step;
  {
    const std::lock_guard lock(fake_mutex_);
    ++calls_[op];
    auto& script = scripts_[op];
    if (!script.empty()) {
      step = std::move(script.front());
      script.pop_front();
    }
  }
  // Sent before any waiting, so wait_calls sees a call that is still held at its gate.
  fake_changed_.notify_all();
  if (step.never) {
    // This gate is local and nobody else can open it. The calling thread stays here, so a test
    // must not join it.
    Gate forever;
    forever.pass();
  }
  // Waits without fake_mutex_, so the test and other calls can still use the keychain meanwhile.
  if (step.gate) step.gate->pass();
  return step.error;
}

std::expected<std::optional<std::string>, std::string> FakeKeychain::read_secret(
    std::string_view service, std::string_view user) {
  if (auto error = begin(Op::Read)) return std::unexpected(std::move(*error));
  return entry(service, user);
}

std::expected<void, std::string> FakeKeychain::write_secret(std::string_view service,
                                                            std::string_view user,
                                                            std::string_view text) {
  // A scripted error leaves the entry unchanged, even when the call was held at a gate first.
  if (auto error = begin(Op::Write)) return std::unexpected(std::move(*error));
  put(service, user, std::string(text));
  return {};
}

std::expected<void, std::string> FakeKeychain::delete_secret(std::string_view service,
                                                             std::string_view user) {
  if (auto error = begin(Op::Delete)) return std::unexpected(std::move(*error));
  {
    const std::lock_guard lock(fake_mutex_);
    // Deleting an absent entry succeeds as well.
    entries_.erase({std::string(service), std::string(user)});
  }
  fake_changed_.notify_all();
  return {};
}

void FakeKeychain::fail_next(Op op, std::string error) {
  const std::lock_guard lock(fake_mutex_);
  scripts_[op].push_back(Step{.error = std::move(error), .gate = nullptr, .never = false});
}

std::shared_ptr<Gate> FakeKeychain::hold_next(Op op, std::optional<std::string> error) {
  auto gate = std::make_shared<Gate>();
  const std::lock_guard lock(fake_mutex_);
  scripts_[op].push_back(Step{.error = std::move(error), .gate = gate, .never = false});
  // The script and the test share the gate, so it outlives whichever lets go first.
  return gate;
}

void FakeKeychain::never_return_next(Op op) {
  const std::lock_guard lock(fake_mutex_);
  scripts_[op].push_back(Step{.error = std::nullopt, .gate = nullptr, .never = true});
}

void FakeKeychain::put(std::string_view service, std::string_view user, std::string text) {
  {
    const std::lock_guard lock(fake_mutex_);
    entries_[{std::string(service), std::string(user)}] = std::move(text);
  }
  fake_changed_.notify_all();
}

std::optional<std::string> FakeKeychain::entry(std::string_view service, std::string_view user) {
  const std::lock_guard lock(fake_mutex_);
  const auto found = entries_.find({std::string(service), std::string(user)});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::size_t FakeKeychain::calls(Op op) {
  const std::lock_guard lock(fake_mutex_);
  return calls_[op];
}

// True means the calls have begun, not that they took effect; wait_entry waits for the effect.
bool FakeKeychain::wait_calls(Op op, std::size_t count,
                              std::chrono::steady_clock::duration deadline) {
  std::unique_lock lock(fake_mutex_);
  return fake_changed_.wait_for(lock, deadline, [&] { return calls_[op] >= count; });
}

bool FakeKeychain::wait_entry(std::string_view service, std::string_view user,
                              const std::optional<std::string>& expected,
                              std::chrono::steady_clock::duration deadline) {
  const std::pair<std::string, std::string> key{std::string(service), std::string(user)};
  std::unique_lock lock(fake_mutex_);
  // Runs with fake_mutex_ held, so it searches the map itself: calling entry here would lock the
  // mutex twice. An expected none waits until the entry is gone.
  return fake_changed_.wait_for(lock, deadline, [&] {
    const auto found = entries_.find(key);
    const std::optional<std::string> now =
        found == entries_.end() ? std::nullopt : std::optional<std::string>(found->second);
    return now == expected;
  });
}

}  // namespace test_support
