/*
 * Checks the ownership verdicts against real folders on disk. `World` pairs a data folder with a
 * root, its helpers plant markers and bindings there, and the verdict methods reduce each answer
 * to an optional error kind. The table test builds a new `World` for each case, while the other
 * tests use the one they inherit and change it step by step, so the order of their lines matters.
 */
#include "service/root/ownership.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/state/identity.h"
#include "testing/expected_matchers.h"

namespace service {
namespace {
namespace root_ownership_test {

using platform::std_fs::test::ScratchDir;
using state::Binding;
using state::FolderOwner;
using state::RootMarker;
using testing_support::IsOk;

// Spaces, capitals and a final slash are deliberate: these reach the checks as typed and have to
// match `kOwner`, which is their normal form.
constexpr const char* kUrl = " https://Archivio.example/ ";
constexpr const char* kEmail = "Anna@Example.it";
const FolderOwner kOwner{"https://archivio.example", "anna@example.it"};
// Differs from `kOwner` in the e-mail alone, so a comparison of the server by itself would let it
// through.
const FolderOwner kOther{"https://archivio.example", "bruno@example.it"};

// A data folder and a root to judge.
struct World {
  // A state folder under "stati" bound to `account` and the root.
  void bind(const FolderOwner& account, const std::string& root) {
    const Binding binding{account.server_url, account.email, root};
    const std::string folder = state_folder(data_.path(), binding);
    std::filesystem::create_directories(folder);
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_THAT(Binding::write(binding, folder), IsOk());
  }
  void own(const FolderOwner& account) { ASSERT_THAT(FolderOwner::write(account, root()), IsOk()); }
  void workspaces_marker(const FolderOwner& account) {
    // The name of the subfolder plays no part in the check; the marker inside it does.
    root_.mkdir("Spazi");
    ASSERT_THAT(RootMarker::write({account.server_url, account.email}, root_ / "Spazi",
                                  state::kWorkspacesMarker),
                IsOk());
  }
  std::string root() const { return root_.path(); }

  // Empty means no error. On an error `needs_confirmation` is left as it was, so it may be read
  // only when the result is empty.
  std::optional<ServiceErrorKind> change_verdict(bool* needs_confirmation = nullptr) {
    auto verdict = check_local_root(data_.path(), kUrl, kEmail, root());
    if (!verdict) return verdict.error().kind;
    if (needs_confirmation) *needs_confirmation = *verdict;
    return std::nullopt;
  }
  std::optional<ServiceErrorKind> setup_verdict() {
    auto verdict = check_setup_root(data_.path(), kUrl, kEmail, root());
    if (!verdict) return verdict.error().kind;
    return std::nullopt;
  }

  // Two separate folders, so that the state folders written under `data_` do not count as files of
  // the root.
  ScratchDir data_;
  ScratchDir root_;
};

class Ownership : public ::testing::Test, protected World {};

TEST_F(Ownership, ChangingTheFolder) {
  struct Case {
    const char* what;
    std::function<void(World&)> arrange;
    std::optional<ServiceErrorKind> kind;
    bool needs_confirmation;
  } cases[] = {
      {"empty", [](World&) {}, std::nullopt, false},
      {"only junk and a foreign marker",
       [](World& t) {
         // The marker and the junk file leave the folder empty for the check, which therefore
         // accepts it before the foreign marker is read.
         t.own(kOther);
         t.root_.write("Thumbs.db", "x");
       },
       std::nullopt, false},
      {"files with this account's marker",
       [](World& t) {
         t.own(kOwner);
         t.root_.write("a.txt", "x");
       },
       std::nullopt, false},
      {"files with another account's marker",
       [](World& t) {
         t.own(kOther);
         t.root_.write("a.txt", "x");
       },
       ServiceErrorKind::FolderInUse, false},
      {"a marker in capitals is another account's",
       [](World& t) {
         t.own({"https://Archivio.example", "anna@example.it"});
         t.root_.write("a.txt", "x");
       },
       ServiceErrorKind::FolderInUse, false},
      {"files of no known owner", [](World& t) { t.root_.write("a.txt", "x"); }, std::nullopt,
       true},
      {"a binding of this account",
       [](World& t) {
         // The stored root ends in a slash and still has to match the same root without it.
         t.bind(kOwner, t.root() + "/");
         t.root_.write("a.txt", "x");
       },
       std::nullopt, false},
      {"a binding of another account",
       [](World& t) {
         t.bind(kOwner, t.root());
         // Both accounts are bound to one root; the result must be a refusal whichever state
         // folder is listed first.
         t.bind(kOther, t.root());
         t.root_.write("a.txt", "x");
       },
       ServiceErrorKind::FolderInUse, false},
      {"a binding of another root",
       [](World& t) {
         // A path below the root is not the root: the binding says nothing about it, and the file
         // stays without a known owner.
         t.bind(kOther, t.root() + "/elsewhere");
         t.root_.write("a.txt", "x");
       },
       std::nullopt, true},
      {"this account's workspaces folder", [](World& t) { t.workspaces_marker(kOwner); },
       std::nullopt, false},
      {"another account's workspaces folder", [](World& t) { t.workspaces_marker(kOther); },
       ServiceErrorKind::FolderInUse, false},
      {"an owner marker that is a link counts as none",
       [](World& t) {
         // The link leads to a valid marker of this very account, so the case would need no
         // confirmation if links were followed.
         ASSERT_THAT(FolderOwner::write(kOwner, t.data_.path()), IsOk());
         t.root_.symlink(".~sync-owner", t.data_ / ".~sync-owner");
         t.root_.write("a.txt", "x");
       },
       std::nullopt, true},
      {"a damaged owner marker counts as none",
       [](World& t) {
         t.root_.write(".~sync-owner", "{\"server_url\":");
         t.root_.write("a.txt", "x");
       },
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    World world;
    c.arrange(world);
    // Starts as the opposite of the expected answer, so a verdict that does not write the flag
    // fails the comparison below.
    bool needs = !c.needs_confirmation;
    EXPECT_EQ(world.change_verdict(&needs), c.kind) << c.what;
    if (!c.kind) {
      EXPECT_EQ(needs, c.needs_confirmation) << c.what;
    }
  }
}

TEST_F(Ownership, AcceptingNeedsTheConfirmationOnlyForUnknownFiles) {
  root_.write("a.txt", "x");
  auto refused = accept_local_root(data_.path(), kUrl, kEmail, root(), false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ServiceErrorKind::FolderUnknownOwner);
  EXPECT_THAT(accept_local_root(data_.path(), kUrl, kEmail, root(), true), IsOk());
  // Even with the confirmation given, another account's marker refuses the folder.
  own(kOther);
  auto foreign = accept_local_root(data_.path(), kUrl, kEmail, root(), true);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind, ServiceErrorKind::FolderInUse);
  // Replaces the other account's marker; now the folder passes without a confirmation.
  own(kOwner);
  EXPECT_THAT(accept_local_root(data_.path(), kUrl, kEmail, root(), false), IsOk());
}

TEST_F(Ownership, FirstSetUp) {
  EXPECT_EQ(setup_verdict(), std::nullopt);  // empty
  root_.write("a.txt", "x");
  EXPECT_EQ(setup_verdict(), ServiceErrorKind::FolderNotEmpty);  // no marker
  own(kOther);
  EXPECT_EQ(setup_verdict(), ServiceErrorKind::FolderInUse);
  own(kOwner);
  EXPECT_EQ(setup_verdict(), ServiceErrorKind::FolderNotEmpty);  // marked but never bound
  // Another account's binding to the same root does not stand in for this account's own.
  bind(kOther, root());
  EXPECT_EQ(setup_verdict(), ServiceErrorKind::FolderNotEmpty);
  bind(kOwner, root() + "//");
  EXPECT_EQ(setup_verdict(), std::nullopt);  // this account's known root
}

TEST_F(Ownership, BindingExistsOnlyWithItsFile) {
  const Binding binding = Binding::for_root(kUrl, kEmail, root());
  EXPECT_FALSE(binding_exists(data_.path(), binding));
  std::filesystem::create_directories(state_folder(data_.path(), binding));
  // The state folder exists by now, but without its file there is still no binding.
  EXPECT_FALSE(binding_exists(data_.path(), binding));
  // Writes with the normalised account, while `binding` was made from the raw one. Both must give
  // the same state key, or the file would land in another folder and the next check would fail.
  bind(kOwner, binding.local_root);
  EXPECT_TRUE(binding_exists(data_.path(), binding));
  EXPECT_EQ(state_folder(data_.path(), binding), data_.path() + "/stati/" + state_key(binding));
}

}  // namespace root_ownership_test
}  // namespace
}  // namespace service
