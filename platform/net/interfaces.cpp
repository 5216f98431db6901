/*
 * Walks the system's linked list of interface addresses and turns each IPv4 or IPv6 entry into an
 * `InterfaceAddress`. `address_of` decides entry by entry and skips what it cannot give as text,
 * so one odd entry doesn't spoil the rest; only a failing getifaddrs leaves the caller without a
 * list.
 */
#include "platform/net/interfaces.h"

#include <memory>
#include <utility>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {
namespace {

// The text of one address, none for a family that is not listed.
std::optional<InterfaceAddress> address_of(const ifaddrs& entry) {
  // getifaddrs gives a null address for an interface that has none.
  if (entry.ifa_addr == nullptr || entry.ifa_name == nullptr) return std::nullopt;
  // INET6_ADDRSTRLEN is room for the longest IPv6 text with its NUL, so an IPv4 address fits too.
  char text[INET6_ADDRSTRLEN] = {};
  InterfaceAddress found;
  if (entry.ifa_addr->sa_family == AF_INET) {
    const auto* ip = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    if (::inet_ntop(AF_INET, &ip->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    found.family = InterfaceAddress::Family::V4;
  } else if (entry.ifa_addr->sa_family == AF_INET6) {
    const auto* ip = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    // Only the 16 address bytes are given, not the scope id, so a link-local address reads
    // "fe80::1" and not "fe80::1%eth0".
    if (::inet_ntop(AF_INET6, &ip->sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    found.family = InterfaceAddress::Family::V6;
  } else {
    return std::nullopt;
  }
  found.name = entry.ifa_name;
  found.address = text;
  // IFF_UP alone is only the administrator's wish: a cable pulled leaves it set.
  found.up = (entry.ifa_flags & IFF_UP) != 0 && (entry.ifa_flags & IFF_RUNNING) != 0;
  return found;
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> list_interfaces() {
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) return std::nullopt;
  // Frees the whole list on each way out, also when the vector throws. The results hold copies of
  // the strings and outlive it.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(first, &::freeifaddrs);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (auto found = address_of(*entry)) addresses.push_back(std::move(*found));
  }
  return addresses;
}

}  // namespace platform
