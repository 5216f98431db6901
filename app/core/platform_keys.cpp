/*
 * Derives the manifest keys from uname's machine field, so on an x86_64 kernel an AppImage gets
 * linux-x86_64-appimage, then linux-x86_64.
 */
#include "app/core/platform_keys.h"

#include <sys/utsname.h>

#include "platform/check.h"

namespace app::updates {

std::string platform_key() {
  struct utsname names {};
  CHECK(::uname(&names) == 0, "the kernel names the machine");
  return std::string("linux-") + names.machine;
}

std::vector<std::string> platform_keys(Packaging packaging) {
  const std::string key = platform_key();
  if (packaging == Packaging::AppImage) return {key + "-appimage", key};
  return {key};
}

}  // namespace app::updates
