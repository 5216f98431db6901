/*
 * Sends the file operations of a wrapped file system through one template, intercept, so that a
 * test can watch them, fail them or cut them off. Each operation hands it a description of the
 * call and a lambda that makes the real one, and intercept decides whether that lambda runs.
 * Setters and calls share their state under mutex_, which is released before a hook or the inner
 * file system runs. A hook can therefore call crash or inject_fault without deadlock, and the
 * switch is tested on both sides of the before hook.
 */
#include "testing/fs/fault_fs.h"

#include <utility>

namespace test_support {

using platform::FsError;
using platform::FsResult;
using platform::RelPath;

FaultFs::FaultFs(std::shared_ptr<platform::FileSystem> inner) : inner_(std::move(inner)) {}

void FaultFs::inject_fault(FsOp op, std::optional<RelPath> path, std::uint64_t nth, FsError error) {
  std::lock_guard lock(mutex_);
  // The fault starts with a seen count of zero, so nth counts matching calls from the injection
  // on, not those made earlier.
  faults_.push_back(Fault{op, std::move(path), nth, std::move(error)});
}

void FaultFs::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::uint64_t FaultFs::calls(FsOp op) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<std::size_t>(op)];
}

void FaultFs::set_before_hook(BeforeHook hook) {
  std::lock_guard lock(mutex_);
  // An empty function is stored as null, which is what intercept tests for. Shared ownership keeps
  // a hook alive for a call still running it when another thread replaces it.
  before_ = hook ? std::make_shared<const BeforeHook>(std::move(hook)) : nullptr;
}

void FaultFs::set_after_hook(AfterHook hook) {
  std::lock_guard lock(mutex_);
  after_ = hook ? std::make_shared<const AfterHook>(std::move(hook)) : nullptr;
}

void FaultFs::crash() {
  std::lock_guard lock(mutex_);
  // A call that has already passed check_faults still reaches the inner file system; the switch
  // stops those that have yet to be checked.
  crashed_ = true;
}

void FaultFs::recover() {
  std::lock_guard lock(mutex_);
  crashed_ = false;
}

bool FaultFs::crashed() const {
  std::lock_guard lock(mutex_);
  return crashed_;
}

std::optional<FsError> FaultFs::check_crashed(const FsCall& call) {
  std::lock_guard lock(mutex_);
  // Counted before the switch is tested, so calls refused by a crash are included. check_faults
  // must not count again.
  ++calls_[static_cast<std::size_t>(call.op)];
  if (crashed_) return FsError{"simulated crash", platform::FsErrorKind::Other};
  return std::nullopt;
}

std::optional<FsError> FaultFs::check_faults(const FsCall& call) {
  std::lock_guard lock(mutex_);
  // A hook may have thrown the switch for this very call.
  if (crashed_) return FsError{"simulated crash", platform::FsErrorKind::Other};
  // The first fault that strikes ends the loop, so faults after it do not see that call. With nth
  // 1 and then nth 2 injected for the same operation, call 1 meets the first; the second starts
  // counting at call 2 and strikes at call 3.
  for (Fault& f : faults_) {
    if (f.op != call.op || (f.path && *f.path != call.path)) continue;
    ++f.seen;
    // A fault with nth 0 strikes on each match. Any other strikes once, since seen only grows, and
    // then stays in the list without effect.
    if (f.nth == 0 || f.seen == f.nth) return f.error;
  }
  return std::nullopt;
}

// The return type is that of the lambda, so one body serves results with and without a value.
template <typename Run>
auto FaultFs::intercept(const FsCall& call, Run run) -> decltype(run()) {
  if (auto failure = check_crashed(call)) return std::unexpected(std::move(*failure));
  std::shared_ptr<const BeforeHook> before;
  std::shared_ptr<const AfterHook> after;
  {
    // Both hooks are copied here and called without the lock. An after hook installed by the
    // before hook is therefore first used by the next call.
    std::lock_guard lock(mutex_);
    before = before_;
    after = after_;
  }
  if (before) (*before)(call);
  if (auto failure = check_faults(call)) {
    // The after hook hears of an injected failure as of a real one, though the lambda did not run.
    if (after) (*after)(call, false);
    return std::unexpected(std::move(*failure));
  }
  auto result = run();
  if (after) (*after)(call, result.has_value());
  return result;
}

FsResult<std::vector<platform::DirEntry>> FaultFs::read_dir(const RelPath& path) {
  // Capturing by reference is enough, here and below, because intercept runs the lambda before it
  // returns.
  return intercept({FsOp::ReadDir, path}, [&] { return inner_->read_dir(path); });
}

FsResult<platform::DirListing> FaultFs::read_dir_detailed(const RelPath& path) {
  return intercept({FsOp::ReadDirDetailed, path}, [&] { return inner_->read_dir_detailed(path); });
}

FsResult<std::optional<platform::FsMeta>> FaultFs::metadata(const RelPath& path) {
  return intercept({FsOp::Metadata, path}, [&] { return inner_->metadata(path); });
}

FsResult<std::vector<std::uint8_t>> FaultFs::read_at(const RelPath& path, std::uint64_t offset,
                                                     std::uint64_t length) {
  return intercept({FsOp::ReadAt, path}, [&] { return inner_->read_at(path, offset, length); });
}

FsResult<void> FaultFs::create_new_file(const RelPath& path) {
  return intercept({FsOp::CreateNewFile, path}, [&] { return inner_->create_new_file(path); });
}

FsResult<void> FaultFs::append_file(const RelPath& path, std::span<const std::uint8_t> bytes) {
  return intercept({FsOp::AppendFile, path}, [&] { return inner_->append_file(path, bytes); });
}

FsResult<void> FaultFs::sync_file(const RelPath& path) {
  return intercept({FsOp::SyncFile, path}, [&] { return inner_->sync_file(path); });
}

FsResult<void> FaultFs::create_dir(const RelPath& path) {
  return intercept({FsOp::CreateDir, path}, [&] { return inner_->create_dir(path); });
}

FsResult<void> FaultFs::rename(const RelPath& from, const RelPath& to) {
  // The call refers to the caller's paths without copying them, so a hook that wants to keep one
  // must copy it.
  return intercept({FsOp::Rename, from, &to}, [&] { return inner_->rename(from, to); });
}

// The hooks and faults see a rename: to a test breaking moves, a placement is one.
FsResult<void> FaultFs::place_staged(const RelPath& from, const RelPath& to) {
  // Counts and nth faults for Rename therefore cover both kinds of call together, while the inner
  // file system still gets place_staged.
  return intercept({FsOp::Rename, from, &to}, [&] { return inner_->place_staged(from, to); });
}

FsResult<void> FaultFs::remove_file(const RelPath& path) {
  return intercept({FsOp::RemoveFile, path}, [&] { return inner_->remove_file(path); });
}

FsResult<void> FaultFs::remove_dir(const RelPath& path) {
  return intercept({FsOp::RemoveDir, path}, [&] { return inner_->remove_dir(path); });
}

FsResult<void> FaultFs::delete_to_trash(const RelPath& path) {
  return intercept({FsOp::DeleteToTrash, path}, [&] { return inner_->delete_to_trash(path); });
}

FsResult<void> FaultFs::set_readonly(const RelPath& path, bool readonly) {
  return intercept({FsOp::SetReadonly, path}, [&] { return inner_->set_readonly(path, readonly); });
}

FsResult<std::string> FaultFs::set_aside(const RelPath& path) {
  return intercept({FsOp::SetAside, path}, [&] { return inner_->set_aside(path); });
}

}  // namespace test_support
