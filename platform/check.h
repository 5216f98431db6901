// CHECK guards the invariants our own code relies on. A broken one is a bug, never an input
// error: it is reported with where it happened and the process aborts, so the fault cannot
// spread into the state database or the user's files. Input errors are values, not CHECKs.
#pragma once

#include <string_view>

namespace platform {

[[noreturn]] void check_failed(std::string_view condition, std::string_view message,
                               std::string_view file, int line);

}  // namespace platform

// CHECK(condition) or CHECK(condition, "what it means when it fails"). Always on, in every build.
#define CHECK(condition, ...)                                                                 \
  do {                                                                                        \
    if (!(condition)) [[unlikely]] {                                                          \
      ::platform::check_failed(#condition, ::std::string_view{__VA_ARGS__}, __FILE__, __LINE__); \
    }                                                                                         \
  } while (false)
