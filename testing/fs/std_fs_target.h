// The real file system over a scratch root, set up as the contract's options ask: the target
// of the file-system contract for `StdFs` and for the wrappers built over one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/posix_test_support.h"
#include "platform/fs/std_fs.h"
#include "testing/fs/fs_contract.h"

namespace test_support {

class StdFsTarget final : public FsContractTarget {
 public:
  // Turns the scratch root's `StdFs` into the file system under test.
  using Wrap = std::function<std::unique_ptr<platform::FileSystem>(platform::StdFs)>;

  // Without `wrap` the `StdFs` itself is under test.
  explicit StdFsTarget(const FsContractOptions& options, const Wrap& wrap = {});

  platform::FileSystem& fs() override { return *fs_; }
  std::string root() const override { return root_.path(); }
  std::string local_copies_dir() const override { return local_copies_; }
  std::string trash_fallback_dir() const override { return trash_fallback_; }
  void make_link(const platform::RelPath& path, std::string_view target) override;
  void make_raw_file(const platform::RelPath& parent, std::string_view raw_name) override;
  std::optional<platform::FsMeta> stat_absolute(std::string_view path) override;
  std::optional<std::string> read_absolute(std::string_view path) override;

 private:
  platform::std_fs::test::ScratchDir root_;
  platform::std_fs::test::ScratchDir areas_;
  std::string local_copies_;
  std::string trash_fallback_;
  std::unique_ptr<platform::FileSystem> fs_;
};

}  // namespace test_support
