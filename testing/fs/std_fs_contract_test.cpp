// The shared file-system contract, run against the real file system over a scratch tree.
#include <memory>

#include "testing/fs/fs_contract.h"
#include "testing/fs/std_fs_target.h"

namespace test_support {
namespace {
namespace fs_std_fs_contract_test {

std::unique_ptr<FsContractTarget> make_std_fs_target(const FsContractOptions& options) {
  return std::make_unique<StdFsTarget>(options);
}

VELUCARTA_FS_CONTRACT(StdFs, make_std_fs_target);

}  // namespace fs_std_fs_contract_test
}  // namespace
}  // namespace test_support
