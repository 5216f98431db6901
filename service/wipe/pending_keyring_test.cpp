// The record's token in a real Secret Service: each case runs under scripts/with-keyring, on a
// private bus with a keyring of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "platform/keychain/keychain.h"
#include "service/wipe/pending.h"
#include "testing/expected_matchers.h"

namespace {
namespace wipe_pending_keyring_test {

using testing_support::IsOk;
using testing_support::IsOkAndHolds;

constexpr const char* kApp = "com.velucarta.VelucartaTest";

TEST(PendingRecordInTheKeyring, KeepsTheTokenInAnEntryOfItsOwnAndNeverInTheFile) {
  platform::std_fs::test::ScratchDir data;
  const service::PendingAccess access = service::PendingAccess::desktop(data.path(), kApp);
  ASSERT_THAT(platform::keychain::write_secret(kApp, "https://archivio.example anna@example.it",
                                               "{\"sessione\":1}"),
              IsOk());
  const service::Pending record{
      "https://archivio.example", "dev-1", "tok-segreto", "ab12", {7, 2}, 1'700'000'000};

  ASSERT_THAT(service::Pending::save(access, record), IsOk());
  EXPECT_THAT(platform::keychain::read_secret(kApp, "wipe-pending"),
              IsOkAndHolds(std::optional<std::string>("tok-segreto")));
  EXPECT_EQ(data.read(".~sync-wipe-pending.json")->find("tok-segreto"), std::string::npos);
  EXPECT_THAT(service::Pending::load(access), IsOkAndHolds(record));

  service::Pending::remove(access);
  EXPECT_THAT(platform::keychain::read_secret(kApp, "wipe-pending"),
              IsOkAndHolds(std::optional<std::string>()));
  // The session's own entry is another one and stays.
  EXPECT_THAT(platform::keychain::read_secret(kApp, "https://archivio.example anna@example.it"),
              IsOkAndHolds(std::optional<std::string>("{\"sessione\":1}")));
}

}  // namespace wipe_pending_keyring_test
}  // namespace
