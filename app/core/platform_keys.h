// The keys this copy looks up in a manifest's `platforms`: the operating system and the machine
// joined by "-" ("linux-x86_64", "linux-aarch64"), preceded by the packaging's own key where the
// packaging has packages of its own on the update site.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app::updates {

// How the running copy was installed. Which one it is, is found out by the update check.
enum class Packaging : std::uint8_t {
  AppImage,  // the running program is the file $APPIMAGE names
  Deb,
  Rpm,
  Unknown,
};

// "linux-" and the machine name the kernel reports.
std::string platform_key();

// An AppImage looks up "<key>-appimage" first, then the plain key; every other packaging the
// plain key alone.
std::vector<std::string> platform_keys(Packaging packaging);

}  // namespace app::updates
