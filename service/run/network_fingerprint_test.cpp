/*
 * Checks the fingerprint in two ways. Hand-made interface lists go through fingerprint_from, where
 * the exact text is known, and the last test takes a live reading of this machine, where only its
 * properties can be checked.
 */
#include "service/run/network_fingerprint.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/run/start.h"

namespace service {
namespace {
namespace run_network_fingerprint_test {

using platform::InterfaceAddress;
using Family = InterfaceAddress::Family;

// With `down`, differs only in the last field, the `up` flag, so a table row shows at a glance
// which entries should be kept.
InterfaceAddress up(std::string name, Family family, std::string address) {
  return InterfaceAddress{std::move(name), family, std::move(address), true};
}

InterfaceAddress down(std::string name, Family family, std::string address) {
  return InterfaceAddress{std::move(name), family, std::move(address), false};
}

TEST(FingerprintFrom, KeepsTheAddressesOfUpInterfacesButLoopback) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    std::string expected;
  };
  // Order is by the bytes of the whole "name=address" text. For eth0 the addresses compare as
  // text: "192..." before "2001..." before "fe80...". Likewise "::10" comes before "::1:0",
  // because '0' is a lower byte than ':'.
  const Case cases[] = {
      {"one wired, one wireless down, loopback",
       {up("Ethernet", Family::V4, "192.168.1.10"), down("Wi-Fi", Family::V4, "10.0.0.7"),
        up("lo", Family::V4, "127.0.0.1"), up("lo", Family::V6, "::1")},
       "Ethernet=192.168.1.10"},
      {"two up interfaces, sorted",
       {up("wlan0", Family::V4, "10.0.0.7"), up("eth0", Family::V4, "192.168.1.10")},
       "eth0=192.168.1.10;wlan0=10.0.0.7"},
      {"several addresses of one interface",
       {up("eth0", Family::V6, "fe80::1"), up("eth0", Family::V4, "192.168.1.10"),
        up("eth0", Family::V6, "2001:db8::5")},
       "eth0=192.168.1.10;eth0=2001:db8::5;eth0=fe80::1"},
      {"repeated entries once",
       {up("eth0", Family::V4, "192.168.1.10"), up("eth0", Family::V4, "192.168.1.10")},
       "eth0=192.168.1.10"},
      {"every loopback address of IPv4, on any interface",
       {up("lo", Family::V4, "127.0.0.1"), up("dummy0", Family::V4, "127.1.2.3")},
       ""},
      {"an IPv6 address beginning like loopback is not",
       {up("eth0", Family::V6, "::10"), up("eth0", Family::V6, "::1:0")},
       "eth0=::10;eth0=::1:0"},
      {"an IPv4 address that only contains 127",
       {up("eth0", Family::V4, "10.127.0.1")},
       "eth0=10.127.0.1"},
      {"byte order, capitals first",
       {up("b", Family::V4, "10.0.0.2"), up("B", Family::V4, "10.0.0.1")},
       "B=10.0.0.1;b=10.0.0.2"},
      {"only down interfaces", {down("eth0", Family::V4, "192.168.1.10")}, ""},
      {"no interfaces", {}, ""},
  };
  for (const Case& c : cases) {
    // The case's name is printed on failure, as all rows share this one line.
    EXPECT_EQ(fingerprint_from(c.interfaces), c.expected) << c.name;
  }
}

TEST(FingerprintFrom, TheOrderOfTheListDoesNotMatter) {
  std::vector<InterfaceAddress> interfaces = {
      up("wlan0", Family::V4, "10.0.0.7"), up("eth0", Family::V6, "2001:db8::5"),
      up("eth0", Family::V4, "192.168.1.10"), down("eth1", Family::V4, "172.16.0.1")};
  const std::string first = fingerprint_from(interfaces);
  // The list is now eth1, eth0 (V4), eth0 (V6), wlan0: the down entry has moved from last to
  // first.
  std::reverse(interfaces.begin(), interfaces.end());
  EXPECT_EQ(fingerprint_from(interfaces), first);
  // Moves the first entry to the end, giving eth0 (V4), eth0 (V6), wlan0, eth1: a third order,
  // with the same entries.
  std::rotate(interfaces.begin(), interfaces.begin() + 1, interfaces.end());
  EXPECT_EQ(fingerprint_from(interfaces), first);
  // The literal text is checked too, since three equal results could all be equally wrong; eth1 is
  // down and does not appear.
  EXPECT_EQ(first, "eth0=192.168.1.10;eth0=2001:db8::5;wlan0=10.0.0.7");
}

TEST(NetworkFingerprint, ThisMachineHasOneThatLeavesLoopbackOut) {
  const std::optional<std::string> fingerprint = network_fingerprint();
  // Only a successful reading is required: a machine with nothing but loopback gives the empty
  // text and still passes.
  ASSERT_TRUE(fingerprint.has_value());
  EXPECT_EQ(fingerprint->find("127.0.0.1"), std::string::npos);
  // Takes a second, separate reading, so an interface that goes up or down in between makes this
  // fail.
  EXPECT_EQ(*fingerprint, fingerprint_from(*platform::list_interfaces()))
      << "the interfaces did not change between the two readings";
}

}  // namespace run_network_fingerprint_test
}  // namespace
}  // namespace service
