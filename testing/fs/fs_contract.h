// The behaviour every FileSystem implementation shares, as one parameterised GoogleTest suite:
// the in-memory file system of the tests and the real one run the same cases, so the two cannot
// drift apart in kinds, messages or guarantees.
//
// To run the suite against an implementation, give it a factory of fresh targets and
// instantiate it in a test file of your own, where the fixture's plain name is visible:
//
//   using test_support::FsContract;
//   VELUCARTA_FS_CONTRACT(MemFs, make_mem_fs_target);
//
// Messages raised by the layer itself (the shared message table) are compared exactly; the
// generic "{description}: {path}" of a failed system call is checked by kind and by the
// absolute path it names, since the description is the operating system's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "platform/fs/rel_path.h"

namespace test_support {

// How the file system under test is to be set up.
struct FsContractOptions {
  bool local_copies_area = false;  // set_aside has an area (its path: FsContractTarget)
  bool no_recycle_bin = false;     // the root lies on a volume without a trash
  bool trash_fallback_area = false;
};

// One file system under test with the few things the eighteen operations cannot do.
class FsContractTarget {
 public:
  virtual ~FsContractTarget() = default;

  virtual platform::FileSystem& fs() = 0;

  // The absolute root as messages name it.
  virtual std::string root() const = 0;

  // The configured areas (absolute); empty when the options did not ask for them.
  virtual std::string local_copies_dir() const = 0;
  virtual std::string trash_fallback_dir() const = 0;

  // Creates a link at `path` (its parent exists) that points to `target`, which may be missing.
  virtual void make_link(const platform::RelPath& path, std::string_view target) = 0;

  // Creates a file named by raw bytes (not necessarily UTF-8) in the folder `parent`.
  virtual void make_raw_file(const platform::RelPath& parent, std::string_view raw_name) = 0;

  // What lies at an absolute path inside or outside the root, links not followed; none when
  // nothing is there. Lets a test look into the areas.
  virtual std::optional<platform::FsMeta> stat_absolute(std::string_view path) = 0;
  virtual std::optional<std::string> read_absolute(std::string_view path) = 0;
};

// Gives a fresh target, or nullptr when the implementation cannot be set up that way (the
// cases needing it are then skipped).
using FsContractFactory =
    std::function<std::unique_ptr<FsContractTarget>(const FsContractOptions&)>;

struct FsContractParam {
  std::string name;
  FsContractFactory factory;
};

inline void PrintTo(const FsContractParam& param, std::ostream* os) { *os << param.name; }

class FsContract : public ::testing::TestWithParam<FsContractParam> {
 protected:
  void SetUp() override;

  // A fresh target with other options than the default one (skips the test when the factory
  // gives none: check IsSkipped() after calling).
  FsContractTarget* target_with(const FsContractOptions& options);

  FsContractTarget& target() { return *target_; }
  platform::FileSystem& fs() { return target_->fs(); }
  std::string abs(const platform::RelPath& path) const;

  std::unique_ptr<FsContractTarget> target_;
  std::unique_ptr<FsContractTarget> extra_;
};

// Referenced by the instantiation macro so the linker keeps the suite's cases.
int fs_contract_anchor();

}  // namespace test_support

#define VELUCARTA_FS_CONTRACT(Name, factory)                                                   \
  [[maybe_unused]] static const int velucarta_fs_contract_anchor_##Name =                      \
      ::test_support::fs_contract_anchor();                                                    \
  INSTANTIATE_TEST_SUITE_P(Name, FsContract,                                                   \
                           ::testing::Values(::test_support::FsContractParam{#Name, factory}), \
                           [](const auto& info) { return info.param.name; })
