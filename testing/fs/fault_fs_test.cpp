/*
 * Checks the fault-injecting decorator over an in-memory file system and over one on disk, running
 * each test once for each. The fixture holds both layers: the tests act through fs and look at the
 * outcome through inner, which passes by faults, hooks, counts and the crash switch. That way a
 * call that was refused can be shown to have changed nothing.
 */
#include "testing/fs/fault_fs.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/std_fs.h"
#include "testing/expected_matchers.h"
#include "testing/fs/mem_fs.h"
#include "testing/fs/sqlite_fault.h"

namespace test_support {
namespace {
namespace fs_fault_fs_test {

using platform::FsError;
using platform::FsErrorKind;
using platform::RelPath;
using testing::ElementsAre;
using testing::Field;
using testing_support::IsErrorThat;
using testing_support::IsOk;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The decorator over both implementations: what it lets through behaves as the inner one.
class OverBoth : public testing::TestWithParam<bool> {
 protected:
  // The parameter picks the inner file system: true for the disk, rooted in the scratch directory,
  // false for memory. The local fs in the first branch hides the member of that name, which is set
  // after the branches.
  OverBoth() {
    if (GetParam()) {
      auto fs = platform::StdFs::new_(scratch.path().string());
      EXPECT_TRUE(fs.has_value());
      inner = std::make_shared<platform::StdFs>(std::move(*fs));
    } else {
      inner = std::make_shared<MemFs>();
    }
    fs = std::make_unique<FaultFs>(inner);
  }

  // Declared first, so it exists before the constructor body asks for its path and is destroyed
  // after both file systems.
  ScratchDir scratch;
  std::shared_ptr<platform::FileSystem> inner;
  std::unique_ptr<FaultFs> fs;
};

INSTANTIATE_TEST_SUITE_P(Roots, OverBoth, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StdFs" : "MemFs"; });

TEST_P(OverBoth, AFaultStrikesItsOperationPathAndCallOnly) {
  const RelPath a{"a"};
  const RelPath b{"b"};
  ASSERT_THAT(fs->create_new_file(a), IsOk());
  ASSERT_THAT(fs->create_new_file(b), IsOk());
  // Only appends to a count towards the 2. The first passes, the one to b is skipped, the second
  // on a fails and the third passes again.
  fs->inject_fault(FsOp::AppendFile, a, 2, FsError{"full", FsErrorKind::NoSpace});

  EXPECT_THAT(fs->append_file(a, bytes("1")), IsOk());
  EXPECT_THAT(fs->append_file(b, bytes("1")), IsOk());
  EXPECT_THAT(fs->append_file(a, bytes("2")),
              IsErrorThat(Field(&FsError::kind, FsErrorKind::NoSpace)));
  // The file now holds "1" and "3", which gives the size of 2 checked below.
  EXPECT_THAT(fs->append_file(a, bytes("3")), IsOk());
  // The failed call reached nothing.
  EXPECT_EQ(inner->metadata(a).value()->size, 2u);
  // The count goes by operation alone: three appends to a and one to b, the failed one included.
  EXPECT_EQ(fs->calls(FsOp::AppendFile), 4u);

  // With 0 the fault strikes until it is cleared. Its path is compared with the source, so
  // renaming b passes.
  fs->inject_fault(FsOp::Rename, a, 0, FsError{"busy", FsErrorKind::Locked});
  EXPECT_THAT(fs->rename(b, RelPath{"c"}), IsOk());
  EXPECT_THAT(fs->rename(a, RelPath{"d"}), IsErrorThat(Field(&FsError::kind, FsErrorKind::Locked)));
  fs->clear_faults();
  EXPECT_THAT(fs->rename(a, RelPath{"d"}), IsOk());
}

TEST_P(OverBoth, HooksSeeEveryCallAroundIt) {
  std::vector<std::string> log;
  fs->set_before_hook([&](const FsCall& call) {
    log.push_back("before " + std::to_string(static_cast<int>(call.op)) +
                  (call.to != nullptr ? " to " + std::string(call.to->components().back()) : ""));
  });
  fs->set_after_hook([&](const FsCall& call, bool ok) {
    log.push_back("after " + std::to_string(static_cast<int>(call.op)) + (ok ? " ok" : " failed"));
  });
  ASSERT_THAT(fs->create_new_file(RelPath{"a"}), IsOk());
  // No fault is injected here: the inner file system itself refuses the existing name, and the
  // after hook must report that failure too.
  EXPECT_FALSE(fs->create_new_file(RelPath{"a"}).has_value());
  ASSERT_THAT(fs->rename(RelPath{"a"}, RelPath{"b"}), IsOk());
  // Expected numbers come from the same enum as the logged ones, so reordering its values does not
  // break the test.
  const auto create = std::to_string(static_cast<int>(FsOp::CreateNewFile));
  const auto rename = std::to_string(static_cast<int>(FsOp::Rename));
  EXPECT_THAT(log, ElementsAre("before " + create, "after " + create + " ok", "before " + create,
                               "after " + create + " failed", "before " + rename + " to b",
                               "after " + rename + " ok"));
}

TEST_P(OverBoth, ACrashThrownInAHookFailsThatCallAndAllLaterOnesWithoutEffect) {
  const RelPath a{"a"};
  ASSERT_THAT(fs->create_new_file(a), IsOk());
  int after_calls = 0;
  fs->set_before_hook([&](const FsCall& call) {
    // The switch is thrown after the rename has passed the first crash test, so it is the second
    // one, after the hook, that must stop it.
    if (call.op == FsOp::Rename) fs->crash();
  });
  fs->set_after_hook([&](const FsCall&, bool) { ++after_calls; });
  EXPECT_THAT(fs->rename(a, RelPath{"b"}), IsErrorThat(Field(&FsError::kind, FsErrorKind::Other)));
  EXPECT_TRUE(fs->crashed());
  // From here calls fail before any hook runs. Reading metadata fails as well, rather than
  // reporting that the file is absent.
  EXPECT_FALSE(fs->remove_file(a).has_value());
  EXPECT_FALSE(fs->metadata(a).has_value());
  EXPECT_FALSE(fs->create_dir(RelPath{"d"}).has_value());
  // Only the call the switch was thrown in reached the after hook.
  EXPECT_EQ(after_calls, 1);
  // Asked of inner, since fs still refuses everything: a is where it was, and neither b nor d came
  // to be.
  EXPECT_TRUE(inner->metadata(a).value().has_value());
  EXPECT_FALSE(inner->metadata(RelPath{"b"}).value().has_value());
  EXPECT_FALSE(inner->metadata(RelPath{"d"}).value().has_value());

  // The hook has to go before the rename is tried again, or it would throw the switch once more.
  fs->set_before_hook({});
  fs->recover();
  EXPECT_THAT(fs->rename(a, RelPath{"b"}), IsOk());
  // The root text is passed straight through, outside hooks and faults.
  EXPECT_EQ(fs->root_text(), inner->root_text());
}

}  // namespace fs_fault_fs_test
}  // namespace
}  // namespace test_support
