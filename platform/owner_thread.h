// The thread that owns an object which is not safe to share: at first the one that made it, later
// the one it was handed to. The object calls `check` (in every build) or `debug_check` (only where
// NDEBUG is not set, for calls too frequent to pay for in release) at the top of its operations,
// and the process stops when another thread calls in: an object used from two threads at once
// would corrupt what it holds. A failed check names the object's caller, not this file.
#pragma once

#include <source_location>
#include <string_view>
#include <thread>

#include "platform/check.h"

namespace platform {

class OwnerThread {
 public:
  // Owned by the calling thread.
  OwnerThread() noexcept : owner_(std::this_thread::get_id()) {}

  // The calling thread owns the object from now on.
  void take() noexcept { owner_ = std::this_thread::get_id(); }
  // The same, for an object handed over once only: a second handover stops with `message`.
  void take_once(std::string_view message,
                 std::source_location at = std::source_location::current()) {
    if (handed_over_) [[unlikely]] {
      check_failed("handed over once only", message, at.file_name(), static_cast<int>(at.line()));
    }
    handed_over_ = true;
    take();
  }

  bool is_owner() const noexcept { return std::this_thread::get_id() == owner_; }

  // Stops with `message` unless the calling thread owns the object.
  void check(std::string_view message,
             std::source_location at = std::source_location::current()) const {
    if (!is_owner()) [[unlikely]] {
      check_failed("called on its owner thread", message, at.file_name(),
                   static_cast<int>(at.line()));
    }
  }
  // `check` where NDEBUG is not set; nothing otherwise.
  void debug_check([[maybe_unused]] std::string_view message,
                   [[maybe_unused]] std::source_location at =
                       std::source_location::current()) const {
#ifndef NDEBUG
    check(message, at);
#endif
  }

 private:
  std::thread::id owner_;
  bool handed_over_ = false;
};

}  // namespace platform
