/*
 * Checks address validation, endpoint URLs, the agent settings derived from a config and the
 * config's defaults, all without sending a request. Tests that need a whole core build it over a
 * TestEnvironment instead of the system's services, and the rest call the free or static functions
 * directly. Errors are compared with a complete ClientError, so their texts are part of what is
 * pinned. The segment encoding is also put through a round trip on random bytes.
 */
#include "http/core/http_core.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/http_client_env.h"
#include "testing/run_counts.h"

namespace http {
namespace {
namespace core_http_core_test {

using core_test::test_config;
using core_test::TestEnvironment;
using protocol::ClientError;
using testing_support::IsOk;

// White space around the address, the query, the fragment and slashes at the end all disappear. An
// address that already ends in the API path is not recognised as such: the path is appended again
// and appears twice.
TEST(ValidateServerUrl, AddressRules) {
  struct Case {
    const char* address;
    bool plain;
    const char* result;  // the base URL, or the error's text
    bool ok;
  };
  const Case cases[] = {
      {"  https://archive.test  ", false, "https://archive.test/api/sync/v1", true},
      {"\thttps://archive.test/\n", false, "https://archive.test/api/sync/v1", true},
      {"https://archive.test/base/?q=1#frag", false, "https://archive.test/base/api/sync/v1", true},
      {"https://archive.test//", false, "https://archive.test/api/sync/v1", true},
      {"https://archive.test/base///", false, "https://archive.test/base/api/sync/v1", true},
      {"https://archive.test/api/sync/v1", false, "https://archive.test/api/sync/v1/api/sync/v1",
       true},
      {"https://archive.test:8443/x", false, "https://archive.test:8443/x/api/sync/v1", true},
      {"http://localhost", true, "http://localhost/api/sync/v1", true},
      {"http://localhost:8080", true, "http://localhost:8080/api/sync/v1", true},
      {"http://127.0.0.1:8080/", true, "http://127.0.0.1:8080/api/sync/v1", true},
      {"http://localhost:8080", false, "insecure: serve https", false},
      {"http://archive.test", true, "insecure: serve https", false},
      {"http://127.0.0.2", true, "insecure: serve https", false},
      {"ftp://archive.test", true, "insecure: serve https", false},
      // The scheme is judged before the user information.
      {"http://user@archive.test", false, "insecure: serve https", false},
      {"https://user@archive.test", false, "indirizzo non valido", false},
      {"https://user:pw@archive.test", false, "indirizzo non valido", false},
      {"https://:pw@archive.test", false, "indirizzo non valido", false},
      {"archive.test", false, "indirizzo non valido", false},
      {"", false, "indirizzo non valido", false},
      {"https://", false, "indirizzo non valido", false},
  };
  for (const Case& c : cases) {
    HttpClientConfig config = test_config();
    config.allow_plain_http = c.plain;
    const auto got = validate_server_url(c.address, config);
    if (c.ok) {
      // Ends the test at the first bad row, because the next line dereferences the result.
      ASSERT_THAT(got, IsOk()) << c.address;
      EXPECT_EQ(got->text(), c.result) << c.address;
    } else {
      ASSERT_FALSE(got.has_value()) << c.address << " gave " << got->text();
      EXPECT_EQ(got.error(), ClientError::protocol(c.result)) << c.address;
    }
  }
}

// Validation fails before a router is made, and its error reaches the caller unchanged.
TEST(HttpCore, ARejectedAddressBuildsNothing) {
  TestEnvironment test;
  const auto core = HttpCore::new_("http://archive.test", test_config(), test.environment);
  ASSERT_FALSE(core.has_value());
  EXPECT_EQ(core.error(), ClientError::protocol("insecure: serve https"));
}

TEST(HttpCore, EndpointSegmentsStayInsideTheirSegment) {
  TestEnvironment test;
  auto core = HttpCore::new_("https://archive.test/base/", test_config(), test.environment);
  ASSERT_THAT(core, IsOk());
  EXPECT_EQ((*core)->base_url().text(), "https://archive.test/base/api/sync/v1");
  // The slash becomes %2F, so an identifier cannot open a new path level, and ? and # cannot start
  // a query or fragment. The percent sign is escaped too, as %25, so decoding gives back the same
  // identifier.
  EXPECT_THAT((*core)->endpoint_url({"nodes", "a/b?c#d%e f", "children"}),
              testing_support::IsOkAndHolds(std::string(
                  "https://archive.test/base/api/sync/v1/nodes/a%2Fb%3Fc%23d%25e%20f/children")));
  // No segments at all is allowed and gives the base itself, with no slash added.
  EXPECT_THAT((*core)->endpoint_url({}),
              testing_support::IsOkAndHolds(std::string("https://archive.test/base/api/sync/v1")));
  // Only the exact names "." and ".." are refused for their dots; "..." is an ordinary segment and
  // stays as it is.
  EXPECT_THAT((*core)->endpoint_url({"a.b", "...", "~x_-"}),
              testing_support::IsOkAndHolds(
                  std::string("https://archive.test/base/api/sync/v1/a.b/.../~x_-")));
}

TEST(HttpCore, DotAndEmptySegmentsAreRefused) {
  TestEnvironment test;
  auto core = HttpCore::new_("https://archive.test", test_config(), test.environment);
  ASSERT_THAT(core, IsOk());
  for (const std::string_view bad : {"..", ".", ""}) {
    // The first segment is valid, so this shows that one bad segment refuses the whole address and
    // no partial URL comes back.
    const auto url = (*core)->endpoint_url({"nodes", bad});
    ASSERT_FALSE(url.has_value()) << bad;
    EXPECT_EQ(url.error(), ClientError::protocol("indirizzo: segmento di percorso non valido"));
  }
}

// Knows upper-case digits only and gives -1 for the rest, so an escape written in lower case would
// fail the round trip.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

TEST(EncodeSegment, RandomBytesEncodeToUnreservedAndEscapesAndDecodeBack) {
  const auto runs = testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", 2000);
  // The fixed seed makes every execution try the same inputs, so a failure can be repeated.
  std::mt19937 random(12345);
  for (std::size_t run = 0; run < runs; ++run) {
    // Lengths run from 0 to 23, so empty input can come up, and the bytes may be any value,
    // including zero and those above 0x7F.
    std::string input(random() % 24, '\0');
    for (char& c : input) c = static_cast<char>(random() % 256);
    const std::string encoded = encode_segment(input);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      const char c = encoded[i];
      if (c == '%') {
        // An escape needs two characters after the percent sign, so i + 2 may be at most the last
        // index. Inside the loop the size is at least 1, and the subtraction cannot wrap.
        ASSERT_LE(i + 2, encoded.size() - 1) << encoded;
        const int high = hex_value(encoded[i + 1]);
        const int low = hex_value(encoded[i + 2]);
        ASSERT_TRUE(high >= 0 && low >= 0) << encoded;
        // For %2F the digits are 2 and 15, and 2 * 16 + 15 = 47 is the slash again.
        decoded += static_cast<char>(high * 16 + low);
        // Steps over the two digits; the loop's own increment passes the percent sign.
        i += 2;
      } else {
        // std::isalnum is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                    c == '_' || c == '~')
            << encoded;
        decoded += c;
      }
    }
    ASSERT_EQ(decoded, input);
  }
}

TEST(HttpCore, AgentSettingsFollowTheConfig) {
  TestEnvironment test;
  HttpClientConfig config = test_config();
  config.request_timeout = std::chrono::seconds(30);
  config.connect_timeout = std::chrono::seconds(15);
  // With no proxy URL the agent looks up the server's name itself, so the resolver hook has to be
  // set.
  const auto direct = HttpCore::agent_settings(config, std::nullopt, test.environment);
  EXPECT_EQ(direct.user_agent, "Velucarta/1.2.3 (Linux 6.1)");
  EXPECT_EQ(direct.overall_timeout, std::chrono::seconds(30));
  EXPECT_EQ(direct.connect_timeout, std::chrono::seconds(15));
  EXPECT_FALSE(direct.allow_plain_http);
  EXPECT_FALSE(direct.proxy_url.has_value());
  EXPECT_TRUE(static_cast<bool>(direct.resolver));

  config.allow_plain_http = true;
  // The proxy URL must arrive with its user and password intact, and the resolver must stay unset
  // because the proxy does the lookup.
  const auto proxied =
      HttpCore::agent_settings(config, std::string("http://u:p@proxy.test:3128"), test.environment);
  EXPECT_TRUE(proxied.allow_plain_http);
  EXPECT_EQ(proxied.proxy_url, "http://u:p@proxy.test:3128");
  EXPECT_FALSE(static_cast<bool>(proxied.resolver)) << "a proxy agent resolved names itself";
}

// new_ takes three strings and nothing else, so the remaining checks pin the defaults in the
// struct. Changing one of those defaults means changing this test too.
TEST(HttpClientConfig, Defaults) {
  const HttpClientConfig config = HttpClientConfig::new_("v", "p", "en");
  EXPECT_EQ(config.client_version, "v");
  EXPECT_EQ(config.platform, "p");
  EXPECT_EQ(config.language, "en");
  EXPECT_EQ(config.proxy, proxy::ProxySetting::none());
  EXPECT_EQ(config.request_timeout, std::chrono::seconds(60));
  EXPECT_EQ(config.min_request_interval, std::chrono::milliseconds(0));
  EXPECT_FALSE(config.connect_timeout.has_value());
  EXPECT_FALSE(config.allow_plain_http);
}

}  // namespace core_http_core_test
}  // namespace
}  // namespace http
