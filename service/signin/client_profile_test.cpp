#include "service/signin/client_profile.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace service {
namespace {
namespace signin_client_profile_test {

using http::proxy::ProxySetting;
using std::chrono::milliseconds;

// Leaves the process-wide settings as a fresh process has them.
class ClientProfile : public testing::Test {
 protected:
  void TearDown() override {
    set_language(std::string(kStartLanguage));
    set_proxy(ProxySetting::system());
  }
};

protocol::DeviceInfo device(protocol::DeviceOs os, std::string os_version,
                            std::string client_version) {
  protocol::DeviceInfo info;
  info.device_id = "0d7c6a1e-5f7b-4b53-9d62-2b8a2f1c4e10";
  info.name = "portatile";
  info.os = os;
  info.os_version = std::move(os_version);
  info.client_version = std::move(client_version);
  return info;
}

TEST_F(ClientProfile, AProcessStartsInItalianOnTheSystemsProxy) {
  const http::HttpClientConfig config = client_profile(std::nullopt);
  EXPECT_EQ(config.language, "it");
  EXPECT_EQ(config.proxy, ProxySetting::system());
}

TEST_F(ClientProfile, VersionAndPlatformComeFromTheDeviceWhenOneIsGiven) {
  struct Case {
    std::optional<protocol::DeviceInfo> device;
    std::string version;
    std::string platform;
  };
  const Case cases[] = {
      {std::nullopt, "1.7.3", "linux"},
      {device(protocol::DeviceOs::Linux, "Debian GNU/Linux 12 (bookworm)", "1.8.0-rc1"),
       "1.8.0-rc1", "linux Debian GNU/Linux 12 (bookworm)"},
      {device(protocol::DeviceOs::MacOs, "14.2", "1.7.3"), "1.7.3", "macos 14.2"},
      {device(protocol::DeviceOs::Windows, "", "2.0"), "2.0", "windows "},
  };
  for (const Case& c : cases) {
    for (const bool quick : {false, true}) {
      SCOPED_TRACE(c.platform + (quick ? ", quick" : ""));
      const http::HttpClientConfig config =
          quick ? client_profile_quick(c.device) : client_profile(c.device);
      EXPECT_EQ(config.client_version, c.version);
      EXPECT_EQ(config.platform, c.platform);
      EXPECT_EQ(config.request_timeout, milliseconds(60'000));
      EXPECT_EQ(config.min_request_interval, milliseconds(0));
      EXPECT_FALSE(config.allow_plain_http);
      EXPECT_EQ(config.connect_timeout, quick ? std::optional(milliseconds(15'000)) : std::nullopt);
    }
  }
}

TEST_F(ClientProfile, ProfilesMadeAfterAChangeCarryItAndEarlierOnesKeepTheirs) {
  const http::HttpClientConfig before = client_profile_quick(std::nullopt);
  set_language("en");
  set_proxy(ProxySetting::manual("http://anna:segreta@proxy.example.test:3128"));
  const http::HttpClientConfig after = client_profile(std::nullopt);
  EXPECT_EQ(after.language, "en");
  EXPECT_EQ(after.proxy, ProxySetting::manual("http://anna:segreta@proxy.example.test:3128"));
  EXPECT_EQ(client_profile_quick(std::nullopt).language, "en");
  EXPECT_EQ(before.language, "it");
  EXPECT_EQ(before.proxy, ProxySetting::system());

  // A new setting replaces the former one whole.
  set_proxy(ProxySetting::none());
  EXPECT_EQ(client_profile(std::nullopt).proxy, ProxySetting::none());
  EXPECT_EQ(client_profile(std::nullopt).language, "en");
}

}  // namespace signin_client_profile_test
}  // namespace
}  // namespace service
