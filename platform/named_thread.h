// A thread of our own with a name the system tools show (top, gdb, /proc) and a fixed stack, so
// the stack a thread gets does not depend on the user's `ulimit -s` as the library's default
// does. Its handle can be asked whether the thread has finished without blocking, joined, or
// detached; a handle dropped while still holding its thread detaches it, leaving the thread to
// end alone.
//
// The handle is owned by one thread at a time (move-only); `finished` may be asked from any
// thread that holds it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <pthread.h>

namespace platform {

// Why a thread could not be started: the system's error number.
struct ThreadStartError {
  int error_number = 0;

  std::string text() const;

  friend bool operator==(const ThreadStartError&, const ThreadStartError&) = default;
};

class NamedThread {
 public:
  using Body = std::move_only_function<void()>;

  // What the system allows a thread's name to hold, in bytes.
  static constexpr std::size_t kMaxNameBytes = 15;
  static constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

  // Starts `body` on a new thread named `name` (at most kMaxNameBytes bytes, no NUL) with a
  // stack of `stack_bytes`. The name is set before the body runs. The body must not let an
  // exception escape: like any thread's, that ends the process.
  [[nodiscard]] static std::expected<NamedThread, ThreadStartError> start(
      std::string_view name, Body body, std::size_t stack_bytes = kStackBytes);

  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Detaches a thread still held.
  ~NamedThread();

  // Whether this handle still holds a thread (not joined, detached or moved from).
  bool joinable() const;
  // Whether the body has returned and released what it captured. Never blocks.
  bool finished() const;
  // Waits until the thread has ended. The handle must hold a thread.
  void join();
  // Lets the thread end alone. The handle must hold a thread.
  void detach();

 private:
  struct Shared;
  // The thread's first frame; takes over the reference to `Shared` it is handed.
  static void* run(void* argument) noexcept;
  NamedThread(pthread_t id, std::shared_ptr<Shared> shared);

  pthread_t id_{};
  bool joinable_ = false;
  std::shared_ptr<Shared> shared_;
};

// The name of the calling thread as the system holds it.
std::string current_thread_name();

}  // namespace platform
