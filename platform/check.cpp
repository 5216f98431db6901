#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void check_failed(std::string_view condition, std::string_view message, std::string_view file,
                  int line) {
  // stdio rather than a logger: the logger itself may be what broke.
  std::fprintf(stderr, "CHECK failed: %.*s", static_cast<int>(condition.size()), condition.data());
  if (!message.empty()) {
    std::fprintf(stderr, ": %.*s", static_cast<int>(message.size()), message.data());
  }
  std::fprintf(stderr, " (%.*s:%d)\n", static_cast<int>(file.size()), file.data(), line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
