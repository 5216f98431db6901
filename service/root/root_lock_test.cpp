/*
 * Runs open_local_root on real scratch folders, one for the program's data and one as the synced
 * root. The tests follow what an opening leaves on disk, when another account's marker or binding
 * makes it refuse, and how long the lock lasts across moves, processes and started programs. Most
 * refusals are compared by kind through a helper that drops the lock at once; tests that need the
 * root held keep the lock in a variable.
 */
#include "service/root/root_lock.h"

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "service/state/identity.h"
#include "service/root/ownership.h"
#include "service/state/state_file.h"
#include "testing/expected_matchers.h"

// POSIX leaves this declaration to the program; posix_spawn below needs it to pass on the
// environment.
extern char** environ;

namespace service {
namespace {
namespace root_root_lock_test {

using platform::std_fs::test::ScratchDir;
using state::Binding;
using state::FolderOwner;
using testing_support::IsOk;

// The two accounts share a server and differ only in the email, so the refusals below depend on
// the email being compared.
const FolderOwner kOwner{"https://archivio.example", "anna@example.it"};
const FolderOwner kOther{"https://archivio.example", "bruno@example.it"};

class OpenLocalRoot : public ::testing::Test {
 public:
  Binding binding(const FolderOwner& account = kOwner) const {
    return Binding::for_root(account.server_url, account.email, root_.path());
  }
  // Empty means that the opening succeeded. The lock is released on return, but the binding and
  // marker written by a successful opening stay on disk.
  std::optional<ServiceErrorKind> open_kind(const Binding& bound) {
    auto lock = open_local_root(data_.path(), bound);
    if (!lock) return lock.error().kind;
    return std::nullopt;
  }
  std::optional<FolderOwner> marker() const { return FolderOwner::read(root_.path()); }

  ScratchDir data_;
  ScratchDir root_;
};

TEST_F(OpenLocalRoot, FirstOpeningWritesTheBindingAndTheMarker) {
  // Spaces, capitals and a trailing slash are given on purpose: the marker must still equal the
  // plain kOwner.
  const Binding bound =
      Binding::for_root(" HTTPS://Archivio.example/", "Anna@Example.it", root_.path());
  auto lock = open_local_root(data_.path(), bound);
  ASSERT_THAT(lock, IsOk());
  EXPECT_EQ(lock->state_folder(), data_.path() + "/stati/" + state_key(bound));
  EXPECT_EQ(state::record_of(state::read_state_file<Binding>(lock->state_folder() + "/binding.json",
                                                             &Binding::from_json)),
            bound);
  EXPECT_EQ(marker(), kOwner);
  EXPECT_TRUE(std::filesystem::is_regular_file(lock->state_folder() + "/servizio.lock"));
}

TEST_F(OpenLocalRoot, ForeignMarker) {
  ASSERT_THAT(FolderOwner::write(kOther, root_.path()), IsOk());
  // A name that does not count as content, unlike a.txt below.
  root_.write("Thumbs.db", "x");
  {
    // Empty but for junk: the marker is taken over.
    auto lock = open_local_root(data_.path(), binding());
    ASSERT_THAT(lock, IsOk());
    EXPECT_EQ(marker(), kOwner);
  }
  // The opening above replaced the marker, so the foreign one is put back before the root is
  // filled.
  ASSERT_THAT(FolderOwner::write(kOther, root_.path()), IsOk());
  root_.write("a.txt", "x");
  // The binding exists by now, so this goes through the branch for a known binding; the new data
  // folder below takes the first-opening branch.
  EXPECT_EQ(open_kind(binding()), ServiceErrorKind::FolderInUse);  // bound before, now filled
  // The refusal comes before the marker is written, so the other account's marker stays.
  EXPECT_EQ(marker(), kOther);
  ScratchDir other_data;
  auto lock = open_local_root(other_data.path(), binding());  // a first opening alike
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, ServiceErrorKind::FolderInUse);
  // The refused first opening must not leave a state folder behind.
  EXPECT_FALSE(std::filesystem::exists(other_data / ("stati/" + state_key(binding()))));
}

TEST_F(OpenLocalRoot, AnotherAccountsBindingOfAFilledRoot) {
  { ASSERT_THAT(open_local_root(data_.path(), binding(kOther)), IsOk()); }
  // Without the marker, only the other account's binding can cause a refusal.
  std::filesystem::remove(root_ / ".~sync-owner");
  EXPECT_THAT(open_local_root(data_.path(), binding()), IsOk());  // an empty root may change hands
  // The opening just above stored a binding of its own. It has to go, because other accounts'
  // bindings are searched only when this account has none for the root.
  std::filesystem::remove_all(data_ / ("stati/" + state_key(binding())));
  std::filesystem::remove(root_ / ".~sync-owner");
  // The same root now holds a file, which turns the allowed change of hands into a refusal.
  root_.write("a.txt", "x");
  EXPECT_EQ(open_kind(binding()), ServiceErrorKind::FolderInUse);
}

TEST_F(OpenLocalRoot, SameStateFolderOnEveryStartAndForARemovedRoot) {
  ScratchDir place;
  place.mkdir("real");
  place.symlink("home", place / "real");
  // The first start comes before the root exists, through a linked home folder.
  const Binding first = Binding::for_root(kOwner.server_url, kOwner.email, place / "home/Sync");
  std::string folder;
  {
    std::filesystem::create_directories(place / "home/Sync");
    auto lock = open_local_root(data_.path(), first);
    ASSERT_THAT(lock, IsOk());
    folder = lock->state_folder();
  }
  const Binding later = Binding::for_root(kOwner.server_url, kOwner.email, place / "home/Sync");
  EXPECT_EQ(later, first);
  {
    auto lock = open_local_root(data_.path(), later);
    ASSERT_THAT(lock, IsOk());
    EXPECT_EQ(lock->state_folder(), folder);
  }
  // Removed after its first use: its binding is still found, so the bring-up can tell it gone.
  std::filesystem::remove_all(place / "real/Sync");
  // The link is still there but its Sync folder is gone, and the binding must come out as it did
  // before the first start.
  const Binding removed = Binding::for_root(kOwner.server_url, kOwner.email, place / "home/Sync");
  EXPECT_EQ(removed, first);
  EXPECT_TRUE(binding_exists(data_.path(), removed));
}

TEST_F(OpenLocalRoot, TwoOpeningsInOneProcessConflict) {
  // Held in a variable, because a temporary would release the lock before the second opening.
  auto first = open_local_root(data_.path(), binding());
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(open_kind(binding()), ServiceErrorKind::AlreadyRunning);
  // The lock goes with the object.
  RootLock moved = std::move(*first);
  // The emptied first object is still alive, so this shows that the move carried the lock along
  // without releasing it.
  EXPECT_EQ(open_kind(binding()), ServiceErrorKind::AlreadyRunning);
  { RootLock gone = std::move(moved); }
  // The block above destroyed the last holder, so the root opens again.
  EXPECT_EQ(open_kind(binding()), std::nullopt);
}

// A child that holds the root until it is killed; the pipe says when it holds it.
pid_t hold_in_child(const std::string& data, const Binding& bound) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = open_local_root(data, bound);
    const char verdict = lock ? 'y' : 'n';
    (void)::write(ready[1], &verdict, 1);
    // The child never returns into the test code and never destroys its lock, so only its death
    // can free the root.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char verdict = 0;
  // If the child dies before reporting, the read gets end of file and returns 0. That works
  // because the parent has closed its own writing end first.
  const bool held = ::read(ready[0], &verdict, 1) == 1 && verdict == 'y';
  ::close(ready[0]);
  // A child that failed to take the root is killed and reaped here, so the caller has nothing to
  // clean up when it gets -1.
  if (!held && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST_F(OpenLocalRoot, AnotherProcessHoldsTheRootUntilItDies) {
  const pid_t child = hold_in_child(data_.path(), binding());
  ASSERT_GT(child, 0);
  EXPECT_EQ(open_kind(binding()), ServiceErrorKind::AlreadyRunning);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Waiting makes sure that the child has really ended, since the signal only requests it; the
  // lock could otherwise still be held at the next opening.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(open_kind(binding()), std::nullopt);
}

TEST_F(OpenLocalRoot, AProgramStartedWhileLockedDoesNotKeepTheLock) {
  // Declared outside the block, because the program must outlive the lock.
  pid_t child = -1;
  {
    auto lock = open_local_root(data_.path(), binding());
    ASSERT_THAT(lock, IsOk());
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    // Started while the lock is held: an inherited descriptor would share the same open file and
    // keep the root locked after the block ends.
    ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  }
  // Taken while the program still runs; killing it first would hide a lock that it had kept.
  const std::optional<ServiceErrorKind> kind = open_kind(binding());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(kind, std::nullopt);
}

TEST_F(OpenLocalRoot, DiskFailuresAreInternal) {
  struct Case {
    const char* what;
    std::function<Binding(OpenLocalRoot&)> arrange;
  } cases[] = {
      {"a link planted at the lock file",
       [](OpenLocalRoot& t) {
         // The lock file is opened without following links, so this open fails.
         const Binding bound = t.binding();
         const std::string folder = state_folder(t.data_.path(), bound);
         std::filesystem::create_directories(folder);
         std::filesystem::create_symlink(t.root_ / "target", folder + "/servizio.lock");
         return bound;
       }},
      {"a FIFO planted at the lock file",
       [](OpenLocalRoot& t) {
         // A FIFO can be opened without waiting, and is then refused because it is not a regular
         // file.
         const Binding bound = t.binding();
         const std::string folder = state_folder(t.data_.path(), bound);
         std::filesystem::create_directories(folder);
         ::mkfifo((folder + "/servizio.lock").c_str(), 0600);
         return bound;
       }},
      {"a file where \"stati\" belongs",
       [](OpenLocalRoot& t) {
         // The states folder cannot be created where a file stands.
         t.data_.write("stati", "x");
         return t.binding();
       }},
      {"a root that cannot be written into a binding",
       [](OpenLocalRoot& t) {
         Binding bound = t.binding();
         // The lone byte is not valid UTF-8, so the path cannot be stored as JSON text. It is
         // added after for_root so that it reaches the write unchanged.
         bound.local_root += "/caf\xe9";
         return bound;
       }},
      {"a relative root",
       [](OpenLocalRoot& t) {
         Binding bound = t.binding();
         // Refused by the leading slash check before anything is created, as is the empty root
         // below.
         bound.local_root = "Sync";
         return bound;
       }},
      {"an empty root",
       [](OpenLocalRoot& t) {
         Binding bound = t.binding();
         bound.local_root.clear();
         return bound;
       }},
  };
  for (const Case& c : cases) {
    // Clears what the previous case planted, be it a folder or a plain file.
    std::filesystem::remove_all(data_ / "stati");
    const Binding bound = c.arrange(*this);
    EXPECT_EQ(open_kind(bound), ServiceErrorKind::Internal) << c.what;
  }
  // Had the planted link been followed, creating the lock file would have made this target.
  EXPECT_FALSE(std::filesystem::exists(root_ / "target"));
}

TEST_F(OpenLocalRoot, AMarkerThatCannotBeWrittenDoesNotFailTheOpening) {
  // The folder blocks both writing and reading the marker, so the opening succeeds and the marker
  // still reads as absent.
  std::filesystem::create_directory(root_ / ".~sync-owner");  // a folder where the file goes
  auto lock = open_local_root(data_.path(), binding());
  EXPECT_THAT(lock, IsOk());
  EXPECT_EQ(marker(), std::nullopt);
}

}  // namespace root_root_lock_test
}  // namespace
}  // namespace service
