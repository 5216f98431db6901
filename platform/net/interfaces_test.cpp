#include "platform/net/interfaces.h"

#include <algorithm>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace platform {
namespace {
namespace net_interfaces_test {

TEST(ListInterfaces, ThisMachineHasItsLoopbackInterfaceUp) {
  const auto listed = list_interfaces();
  ASSERT_TRUE(listed.has_value());
  const auto loopback = std::find_if(listed->begin(), listed->end(), [](const auto& entry) {
    return entry.family == InterfaceAddress::Family::V4 && entry.address == "127.0.0.1";
  });
  // Has to stop the test here, since the lines below read through the iterator.
  ASSERT_NE(loopback, listed->end());
  EXPECT_FALSE(loopback->name.empty());
  EXPECT_TRUE(loopback->up);
  for (const InterfaceAddress& entry : *listed) {
    EXPECT_FALSE(entry.address.empty()) << entry.name;
    // Every text is what the parser of its family reads back as an address.
    unsigned char bytes[16];
    const int family = entry.family == InterfaceAddress::Family::V4 ? AF_INET : AF_INET6;
    // inet_pton returns 1 only for valid text of the given family; a zone such as "%eth0" at the
    // end would give 0. 16 bytes hold the larger, IPv6 result.
    EXPECT_EQ(::inet_pton(family, entry.address.c_str(), bytes), 1) << entry.address;
  }
}

}  // namespace net_interfaces_test
}  // namespace
}  // namespace platform
