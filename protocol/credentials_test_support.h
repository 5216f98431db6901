// Test support: a complete stored session whose every member carries one tag, so that a test can
// tell which session it read back and whether it read it whole.
#pragma once

#include <string>

#include "protocol/credentials.h"

namespace protocol::test_support {

inline StoredCredentials tagged_session(const std::string& tag) {
  return StoredCredentials{
      .server_url = "https://archivio.example/" + tag,
      .account_email = tag + "@example.it",
      .device_id = "device-" + tag,
      .refresh_token = "refresh-" + tag,
      .access_token = "access-" + tag,
  };
}

}  // namespace protocol::test_support
