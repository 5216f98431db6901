// The personal space's client of an account on a scripted server (`RawServer`), signed in
// with a fixed session whose access token is kRawAccessToken, over plain http to "localhost",
// for tests that look at the exact bytes of a request.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "testing/expected_matchers.h"
#include "testing/fake_credential_store.h"
#include "testing/http_client_env.h"
#include "testing/servers/raw_server.h"

namespace test_support {

inline constexpr const char* kRawAccessToken = "at-raw-1";

struct RawSessionClient {
  http::core_test::TestEnvironment test;
  std::shared_ptr<http::SpaceClient> client;

  explicit RawSessionClient(const RawServer& server) {
    protocol::StoredCredentials session;
    session.server_url = server.url("localhost");
    session.account_email = "anna@example.test";
    session.device_id = "dev-anna";
    session.refresh_token = "rt-raw-1";
    session.access_token = kRawAccessToken;
    http::HttpClientConfig config = http::core_test::test_config();
    config.allow_plain_http = true;
    auto made = http::ApiClient::new_(session.server_url, config,
                                      std::make_shared<FakeCredentialStore>(session),
                                      test.environment);
    EXPECT_THAT(made, testing_support::IsOk());
    if (made) client = std::move(*made);
  }
};

}  // namespace test_support
