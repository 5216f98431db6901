// A FileSystem decorator for breaking any implementation, the real one on disk included: faults
// by operation, path and n-th call, hooks that run before and after every call, and a crash
// switch. Once the switch is thrown every call fails at once and reaches nothing underneath, as
// if the process had died at that instant: a test throws it from a hook at the step it wants to
// interrupt, lets the engine run on into failures that change nothing, drops the engine, turns
// the switch back and opens a new engine on the same files.
//
// Order of one call: counted; when crashed, it fails (no hook runs); the before hook; a matching
// fault fails it; the call goes to the inner file system; the after hook sees whether it
// succeeded. A hook may throw the switch, inject faults, and call the inner file system (not
// this one, which would run the hooks again).
//
// Safe to call from several threads, like the file systems it wraps; one mutex guards the
// faults, the counts and the switch, and the hooks run outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "testing/fs/mem_fs.h"

namespace test_support {

// One call as the hooks see it; `to` is the destination of a rename, else null.
struct FsCall {
  FsOp op;
  const platform::RelPath& path;
  const platform::RelPath* to = nullptr;
};

class FaultFs final : public platform::FileSystem {
 public:
  using BeforeHook = std::function<void(const FsCall&)>;
  using AfterHook = std::function<void(const FsCall&, bool succeeded)>;

  explicit FaultFs(std::shared_ptr<platform::FileSystem> inner);
  FaultFs(const FaultFs&) = delete;
  FaultFs& operator=(const FaultFs&) = delete;

  platform::FileSystem& inner() { return *inner_; }

  // The `nth` call (counting from 1; 0: every call) of `op` on `path` (none: on any path; for a
  // rename, the source) fails with `error` and reaches nothing.
  void inject_fault(FsOp op, std::optional<platform::RelPath> path, std::uint64_t nth,
                    platform::FsError error);
  void clear_faults();
  // Calls of `op` so far, failed ones included.
  std::uint64_t calls(FsOp op) const;

  // None to remove.
  void set_before_hook(BeforeHook hook);
  void set_after_hook(AfterHook hook);

  // Throws the switch: every later call fails with an Other error and changes nothing.
  void crash();
  // Turns it back, for the engine opened after the simulated restart.
  void recover();
  bool crashed() const;

  platform::FsResult<std::vector<platform::DirEntry>> read_dir(
      const platform::RelPath& path) override;
  platform::FsResult<platform::DirListing> read_dir_detailed(
      const platform::RelPath& path) override;
  platform::FsResult<std::optional<platform::FsMeta>> metadata(
      const platform::RelPath& path) override;
  platform::FsResult<std::vector<std::uint8_t>> read_at(const platform::RelPath& path,
                                                        std::uint64_t offset,
                                                        std::uint64_t length) override;
  platform::FsResult<void> create_new_file(const platform::RelPath& path) override;
  platform::FsResult<void> append_file(const platform::RelPath& path,
                                       std::span<const std::uint8_t> bytes) override;
  platform::FsResult<void> sync_file(const platform::RelPath& path) override;
  platform::FsResult<void> create_dir(const platform::RelPath& path) override;
  platform::FsResult<void> rename(const platform::RelPath& from,
                                  const platform::RelPath& to) override;
  platform::FsResult<void> place_staged(const platform::RelPath& from,
                                        const platform::RelPath& to) override;
  platform::FsResult<void> remove_file(const platform::RelPath& path) override;
  platform::FsResult<void> remove_dir(const platform::RelPath& path) override;
  platform::FsResult<void> delete_to_trash(const platform::RelPath& path) override;
  platform::FsResult<void> set_readonly(const platform::RelPath& path, bool readonly) override;
  platform::FsResult<std::string> set_aside(const platform::RelPath& path) override;
  std::size_t root_len() const override { return inner_->root_len(); }
  std::string root_text() const override { return inner_->root_text(); }

 private:
  struct Fault {
    FsOp op;
    std::optional<platform::RelPath> path;
    std::uint64_t nth;
    platform::FsError error;
    std::uint64_t seen = 0;
  };

  template <typename Run>
  auto intercept(const FsCall& call, Run run) -> decltype(run());

  // Counts the call and gives the failure it meets before reaching the inner file system.
  std::optional<platform::FsError> check_crashed(const FsCall& call);
  std::optional<platform::FsError> check_faults(const FsCall& call);

  const std::shared_ptr<platform::FileSystem> inner_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<Fault> faults_;
  std::uint64_t calls_[kFsOpCount] = {};
  bool crashed_ = false;
  std::shared_ptr<const BeforeHook> before_;
  std::shared_ptr<const AfterHook> after_;
};

}  // namespace test_support
