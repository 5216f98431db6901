// The fingerprint that tells the machine's networks apart: every address of an interface that
// is up, loopback addresses left out, as "{interface}={address}", sorted in byte order without
// repeats and joined with ";". The fleet compares two readings to notice that the machine moved
// to another network; no kept address gives the empty text, which is a reading like any other.
#pragma once

#include <string>
#include <vector>

#include "platform/net/interfaces.h"

namespace service {

std::string fingerprint_from(const std::vector<platform::InterfaceAddress>& interfaces);

}  // namespace service
