// The adapter over the account's real client, against the test archive server on loopback.
#include "service/fleet/account_client.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/scripted_account_client.h"
#include "testing/harness/signed_in_account.h"

namespace service::fleet {
namespace {
namespace fleet_account_client_test {

using testing_support::IsOk;

// None differs from false here: it says the legal question has no answer yet, not that there is
// nothing to accept.
TEST(ApiAccountClient, AFreshSessionHasNoWipeNoMemoryOnlySaveAndNoLegalAnswer) {
  test_support::SignedInAccount account;
  ApiAccountClient client(account.personal_client());
  EXPECT_FALSE(client.wipe_requested());
  EXPECT_FALSE(client.credentials_memory_only());
  // No access token has been cached yet: nothing is asked and nothing is known.
  EXPECT_EQ(client.legal_status(), std::nullopt);
}

TEST(ApiAccountClient, TheLogoDownloadGoesThroughThePersonalClient) {
  test_support::SignedInAccount account;
  // Only the dark theme gets a logo, with `v2` as its ETag. The three downloads below rest on
  // that: an unconditional one brings the image, one sent with `v2` finds it unchanged, and the
  // light theme has none.
  account.sign_in.set_logo(true, test_support::ServedLogo{"\x89PNG scuro", "image/png", "v2"});
  auto personal = account.personal_client();
  ASSERT_THAT(personal->account(), IsOk());  // a session in use, as the fleet's is
  const http::LogoDownload download = logo_download(std::make_shared<ApiAccountClient>(personal));
  auto dark = download(std::nullopt, true);
  ASSERT_THAT(dark, IsOk());
  // Stops the test before the image is dereferenced; an answer can also be NotModified or NoLogo.
  ASSERT_NE(dark->image(), nullptr);
  EXPECT_EQ(std::string(dark->image()->bytes.begin(), dark->image()->bytes.end()), "\x89PNG scuro");
  EXPECT_EQ(dark->image()->etag, std::optional<std::string>("v2"));
  EXPECT_THAT(download("v2", true),
              testing_support::IsOkAndHolds(http::LogoFetch{http::LogoFetch::NotModified{}}));
  EXPECT_THAT(download(std::nullopt, false),
              testing_support::IsOkAndHolds(http::LogoFetch{http::LogoFetch::NoLogo{}}));
}

TEST(ScriptedAccountClient, AnswersInTheirOrderThenTheDefaults) {
  test_support::ScriptedAccountClient client;
  client.script_legal_status(true);
  // A scripted none looks just like the default, so the last two answers are equal though only the
  // first of them was scripted; the call count covers both.
  client.script_legal_status(std::nullopt);
  EXPECT_EQ(client.legal_status(), std::optional<bool>(true));
  EXPECT_EQ(client.legal_status(), std::nullopt);
  EXPECT_EQ(client.legal_status(), std::nullopt);
  EXPECT_EQ(client.legal_status_calls(), 3u);

  client.script_logo(http::LogoFetch{http::LogoFetch::NotModified{}});
  // `client` lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would try to delete it.
  const http::LogoDownload download =
      logo_download(std::shared_ptr<AccountClient>(&client, [](AccountClient*) {}));
  EXPECT_THAT(download("e1", true),
              testing_support::IsOkAndHolds(http::LogoFetch{http::LogoFetch::NotModified{}}));
  // The one scripted logo answer is used up, so the default comes back.
  EXPECT_THAT(download(std::nullopt, false),
              testing_support::IsOkAndHolds(http::LogoFetch{http::LogoFetch::NoLogo{}}));
  // Arguments are recorded for scripted and default answers alike.
  EXPECT_EQ(client.logo_calls(), (std::vector<test_support::ScriptedAccountClient::LogoCall>{
                                     {"e1", true}, {std::nullopt, false}}));

  client.set_wipe_requested(true);
  client.set_credentials_memory_only(true);
  EXPECT_TRUE(client.wipe_requested());
  EXPECT_TRUE(client.credentials_memory_only());
}

}  // namespace fleet_account_client_test
}  // namespace
}  // namespace service::fleet
