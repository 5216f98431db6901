// Which state folders a sign-out deletes: only those whose binding names the account, matched
// after the account is normalised as bindings store it, and nothing reached through a link.
// And the stopped sign-out without a synced root.
#include "service/signout/account_state.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/root/ownership.h"
#include "service/root/root_lock.h"
#include "service/signout/logout.h"
#include "service/state/markers.h"
#include "testing/expected_matchers.h"
#include "testing/fake_credential_store.h"
#include "testing/harness/sign_out_world.h"
#include "testing/fs/sqlite_fault.h"

namespace {
namespace signout_account_state_test {

namespace stdfs = std::filesystem;
using test_support::sign_out::read_file;
using test_support::sign_out::write_file;
using testing_support::IsOk;

// The account as the fixture binds it. The tests also ask for it with blanks, trailing slashes and
// capitals, and must reach the same folders.
constexpr const char* kUrl = "https://archivio.example";
constexpr const char* kEmail = "anna@example.test";

// A data folder with state folders of the account and of others, and entries of "stati" that
// are no state folder at all.
struct States {
  test_support::ScratchDir data;
  test_support::ScratchDir elsewhere;
  // Computed from `data`, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  stdfs::path stati = service::states_folder(data.path().string());

  States() {
    // Two folders with different roots for one account, so that a deletion which stops at the
    // first match is caught.
    bind("mine-1", kUrl, kEmail, "/home/anna/Velucarta");
    bind("mine-2", kUrl, kEmail, "/media/anna/disco/Velucarta");
    // This folder and the next each share one half of the pair with the account, here the server
    // and there the email. A match on one half alone would delete one of them.
    bind("other-account", kUrl, "bruno@example.test", "/home/bruno/Velucarta");
    bind("other-server", "https://altro.example", kEmail, "/home/anna/Altro");
    write_file(stati / "no-binding" / "stato.db", "database");
    // JSON cut off after the key: the binding file exists but cannot be parsed, unlike
    // "no-binding", which has none at all.
    write_file(stati / "damaged" / std::string(service::state::kBindingFile), "{\"server_url\":");
    write_file(stati / "a-file", "not a folder");
    // A link to a folder of this account's binding outside "stati": never followed.
    bind_at(elsewhere.path() / "linked", kUrl, kEmail, "/home/anna/Linked");
    stdfs::create_directory_symlink(elsewhere.path() / "linked", stati / "a-link");
  }

  static void bind_at(const stdfs::path& folder, std::string_view url, std::string_view email,
                      const std::string& root) {
    // Creates missing parents as well, so the first folder bound needs no "stati" beforehand.
    stdfs::create_directories(folder);
    // A binding that silently failed to be written would leave a folder that no account matches,
    // and the tests would then judge the deletion on a wrong setup.
    CHECK(service::state::Binding::write(service::state::Binding::for_root(url, email, root),
                                         folder.string())
              .has_value(),
          "the binding is written");
    write_file(folder / "stato.db", "database");
    write_file(folder / std::string(service::kLockFile), "");
    // A file one level down, so that the folder only goes if its contents are removed recursively.
    write_file(folder / "condivisi" / "abc.db", "database");
  }

  void bind(const std::string& name, std::string_view url, std::string_view email,
            const std::string& root) const {
    bind_at(stati / name, url, email, root);
  }

  // Looks at the entry itself and not at what it points to. A plain `exists` on the path would
  // follow "a-link" and report it missing if only its target had gone.
  bool has(const char* name) const { return stdfs::exists(stdfs::symlink_status(stati / name)); }

  void expect_others_kept() const {
    for (const char* kept :
         {"other-account", "other-server", "no-binding", "damaged", "a-file", "a-link"}) {
      EXPECT_TRUE(has(kept)) << kept;
    }
    // Looks behind the link: a walk that followed "a-link" could empty the target and still leave
    // the link in place.
    EXPECT_TRUE(stdfs::exists(elsewhere.path() / "linked" / "stato.db"));
    EXPECT_EQ(read_file(stati / "other-account" / "stato.db"), "database");
  }
};

TEST(DeleteAccountState, RemovesEveryFolderOfTheAccountHoweverItIsWritten) {
  struct Case {
    const char* url;
    const char* email;
  };
  // One account in four spellings: as bound, with spaces and a tab around it, with three trailing
  // slashes, and with capitals in scheme, host and email plus one slash.
  const Case cases[] = {
      {kUrl, kEmail},
      {"  https://archivio.example  ", "\tanna@example.test "},
      {"https://archivio.example///", kEmail},
      {"HTTPS://Archivio.EXAMPLE/", "Anna@Example.Test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.email);
    // Built anew for each spelling, since the deletion before it has used up the matching folders.
    States states;
    service::delete_account_state(states.data.path().string(), c.url, c.email);
    EXPECT_FALSE(states.has("mine-1"));
    EXPECT_FALSE(states.has("mine-2"));
    states.expect_others_kept();
  }
}

TEST(DeleteAccountState, AnotherAccountRemovesNothingOfThisOne) {
  States states;
  // The server matches four of the bound folders but the email none, so nothing may go.
  service::delete_account_state(states.data.path().string(), kUrl, "carla@example.test");
  EXPECT_TRUE(states.has("mine-1"));
  EXPECT_TRUE(states.has("mine-2"));
  states.expect_others_kept();
}

TEST(DeleteAccountState, HeldFolderKeepsOnlyItsLockFile) {
  States states;
  // "mine-1" matches the account and is also held: its binding, database and "condivisi" go and
  // the lock file stays. "mine-2" matches without being held and goes whole.
  service::delete_account_state(states.data.path().string(), kUrl, kEmail, "mine-1");
  std::vector<std::string> left;
  for (const auto& entry : stdfs::directory_iterator(states.stati / "mine-1")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(left, testing::ElementsAre(std::string(service::kLockFile)));
  EXPECT_FALSE(states.has("mine-2"));
  states.expect_others_kept();

  // The binding went with the rest, so deleting by account could no longer find this folder.
  // Removal by name needs no binding and takes the lock file too.
  service::remove_state_folder(states.data.path().string(), "mine-1");
  EXPECT_FALSE(states.has("mine-1"));
}

TEST(DeleteAccountState, NoStatesFolderIsNoFailure) {
  test_support::ScratchDir data;
  service::delete_account_state(data.path().string(), kUrl, kEmail);
  // Also shows that "stati" is not created on the way.
  EXPECT_TRUE(stdfs::is_empty(data.path()));
}

TEST(StoppedSignOut, WithoutARootRemovesNoMarkerAndTheRestAllTheSame) {
  test_support::sign_out::SignOutWorld world;
  test_support::ScratchDir data;
  test_support::ScratchDir root;
  const test_support::sign_out::AccountPlace place{data.path(), root.path()};
  test_support::sign_out::log_into(place.data);
  // Creates the binding by which the sign-out will find the state folder. The result is not kept,
  // so nothing it owns outlives this statement.
  ASSERT_THAT(service::open_local_root(
                  data.path().string(),
                  service::state::Binding::for_root(world.url(), test_support::sign_out::kEmail,
                                                    root.path().string())),
              IsOk());
  place.plant(world.url());
  auto store = std::make_shared<test_support::FakeCredentialStore>(world.session);

  // The root is `nullopt`, which becomes a null pointer for the local clean-up and makes it skip
  // the markers.
  EXPECT_THAT(
      service::logout_stopped(world.url(), test_support::sign_out::this_device(), store,
                              data.path().string(), test_support::sign_out::kEmail, std::nullopt,
                              {}, test_support::sign_out::environment().environment),
      IsOk());
  EXPECT_EQ(world.server->count("POST auth/logout"), 1U);
  EXPECT_EQ(store->load(), std::nullopt);
  EXPECT_EQ(store->keychain_entry(), std::nullopt);
  // The state folder is found through its binding, so it goes although the call named no root.
  EXPECT_TRUE(stdfs::is_empty(service::states_folder(data.path().string())));
  EXPECT_FALSE(stdfs::exists(data.path() / "logo"));
  // Both markers stay: the clean-up takes the root from its caller only and does not look it up in
  // the binding it deletes.
  EXPECT_TRUE(stdfs::exists(root.path() / std::string(service::state::kOwnerMarker)));
  EXPECT_TRUE(stdfs::exists(root.path() / test_support::sign_out::kWorkspaces /
                            std::string(service::state::kWorkspacesMarker)));
}

}  // namespace signout_account_state_test
}  // namespace
