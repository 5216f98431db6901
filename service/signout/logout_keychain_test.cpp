// Both sign-outs against the desktop's real keychain, one private bus and keyring per case (the
// program runs under scripts/with-keyring): whatever the server does, the account's entry is
// gone from the keychain soon after, and nothing of the account is left on the disk.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/keychain/keychain.h"
#include "service/keychain/keychain_store.h"
#include "service/run/service_handle.h"
#include "service/signout/logout.h"
#include "testing/eventually.h"
#include "testing/expected_matchers.h"
#include "testing/fake_keychain.h"
#include "testing/harness/sign_out_world.h"

namespace {
namespace signout_logout_keychain_test {

using test_support::sign_out::kEmail;
using test_support::sign_out::Server;
using test_support::sign_out::SignOutWorld;
using testing_support::IsOk;

// Used both to open the store and to read the keychain directly, so that the two look at the same
// entry.
constexpr const char* kService = "com.velucarta.Velucarta";

// One sign-out path, running or stopped, paired with one behaviour of the server.
struct KeychainCase {
  bool running;
  test_support::sign_out::ServerCase server;
};

// GoogleTest finds this by argument-dependent lookup and prints the case in words, where it would
// otherwise print the raw bytes of the struct.
void PrintTo(const KeychainCase& c, std::ostream* out) {
  *out << (c.running ? "running, server " : "stopped, server ") << c.server.name;
}

class SignOutAgainstTheKeychain : public testing::TestWithParam<KeychainCase> {};

// Has to be the user name under which the store files its entry: URL, one space, email. The check
// right after the save proves it, since a wrong name would find nothing there.
std::string entry_user(const SignOutWorld& world) { return world.url() + " " + kEmail; }

// The outer value tells whether the keychain could be read, the inner one whether it held an
// entry. A failed read counts as not absent, so an unreachable keychain cannot pass for a deleted
// entry.
bool entry_absent(const SignOutWorld& world) {
  auto entry = platform::keychain::read_secret(kService, entry_user(world));
  return entry.has_value() && !entry->has_value();
}

TEST_P(SignOutAgainstTheKeychain, EntryGoesAndNothingOfTheAccountStays) {
  const KeychainCase& c = GetParam();
  SignOutWorld world;
  std::shared_ptr<protocol::CredentialStore> store =
      service::keychain::open_store(kService, world.url(), kEmail);
  store->save(world.session);
  // A store that kept the session in memory only would let the check for a missing entry pass
  // without proving anything.
  ASSERT_FALSE(store->memory_only()) << "the keychain took the session";
  ASSERT_THAT(platform::keychain::read_secret(kService, entry_user(world)),
              testing_support::IsOkAndHolds(testing::Optional(world.session.to_json())));

  std::expected<void, service::ServiceErrorView> result;
  std::optional<test_support::sign_out::AccountPlace> place;
  std::optional<test_support::sign_out::Running> running;
  // Declared outside the branch that uses them, because the checks after it still read the folders
  // through `place`.
  test_support::ScratchDir data;
  test_support::ScratchDir root;
  if (c.running) {
    running.emplace(test_support::sign_out::running_service(world.url(), store, false));
    place = running->place;
    // Only now, so that the service starts against a server that still behaves normally. The
    // stopped branch keeps the same order.
    test_support::sign_out::bend(world, c.server.server);
    // Called on an rvalue: signing out uses the handle up.
    result = std::move(*running->service.handle)
                 .logout(test_support::sign_out::quick_limits(c.server.server));
  } else {
    place = test_support::sign_out::AccountPlace{data.path(), root.path()};
    test_support::sign_out::log_into(place->data);
    ASSERT_THAT(service::open_local_root(
                    data.path().string(),
                    service::state::Binding::for_root(world.url(), kEmail, root.path().string())),
                IsOk());
    place->plant(world.url());
    test_support::sign_out::bend(world, c.server.server);
    result = service::logout_stopped(world.url(), test_support::sign_out::this_device(), store,
                                     data.path().string(), kEmail, root.path().string(),
                                     test_support::sign_out::quick_limits(c.server.server),
                                     test_support::sign_out::environment().environment);
  }
  // The log lines are needed besides the result, because a server that answers too late counts as
  // success and shows only as a warning.
  test_support::sign_out::expect_outcome(result, c.server.server, place->log_lines(),
                                         c.server.name);
  // Polled, since the entry may leave the keychain a little after the sign-out has returned.
  EXPECT_TRUE(test_support::eventually([&] { return entry_absent(world); },
                                       test_support::kGenerousDeadline));
  EXPECT_EQ(store->load(), std::nullopt);
  place->expect_nothing_left(world.session);
}

// Every server behaviour once for the stopped path and then once for the running one.
std::vector<KeychainCase> all_cases() {
  std::vector<KeychainCase> cases;
  for (bool running : {false, true}) {
    for (const auto& server : test_support::sign_out::kServerCases) {
      cases.push_back({running, server});
    }
  }
  return cases;
}

// The suffix becomes part of the test name, as in "Stopped_" and the server's name. It must be
// unique and made of letters, digits and underscores, so the server names must be too.
INSTANTIATE_TEST_SUITE_P(EveryServer, SignOutAgainstTheKeychain, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<KeychainCase>& info) {
                           return std::string(info.param.running ? "Running_" : "Stopped_") +
                                  info.param.server.name;
                         });

}  // namespace signout_logout_keychain_test
}  // namespace
