// The machine's network interface addresses, as the system's interface address list gives them:
// one entry per address of an interface, with the interface's name and whether it is up. Only
// IPv4 and IPv6 addresses are listed; an interface without one (or with link-layer addresses
// only) gives no entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A plain value.
struct InterfaceAddress {
  enum class Family : std::uint8_t { V4, V6 };

  std::string name;  // the interface's name ("eth0")
  Family family = Family::V4;
  // The usual text form: dotted decimal, or the compressed IPv6 form without a zone.
  std::string address;
  // Administratively up and with a working link, so that traffic can pass.
  bool up = false;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// In the system's order; none when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> list_interfaces();

}  // namespace platform
