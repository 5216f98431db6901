// The three steps of installing a pending update, in the order they must run:
// 1. `download`: the package, over https only (TLS verified, no redirect followed, through the
//    proxy chosen for its URL, within a size and a time limit), into a new file beside the
//    program (created exclusively, mode 0600), hashed piece by piece as it arrives;
// 2. `verify`: the pending signature, by the configured key, over what was downloaded, global
//    signature included, naming the pending version;
// 3. `install`: the verified file made executable, flushed, renamed over the program, and the
//    folder flushed.
// Until `install` has renamed it, the new file is never executable and never at the program's
// name, and a `DownloadedPackage` dropped at any step removes it: a failure leaves the program
// as it was.
//
// A `DownloadedPackage` is owned by the one thread that installs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/core/app.h"
#include "app/core/update_status.h"
#include "platform/minisign/minisign.h"

namespace app::updates {

class DownloadedPackage {
 public:
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  DownloadedPackage(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  const PendingUpdate& update() const { return update_; }
  // The new file beside the program.
  const std::string& path() const { return path_; }
  // The program it is to replace.
  const std::string& program() const { return program_; }
  std::uint64_t size() const { return size_; }
  bool verified() const { return verified_; }

 private:
  DownloadedPackage(PendingUpdate update, std::string program, std::string path, int fd);
  void discard();

  friend std::expected<DownloadedPackage, std::string> download(const App& app,
                                                                PendingUpdate update);
  friend std::expected<void, std::string> verify(const App& app, DownloadedPackage& package);
  friend std::expected<void, std::string> install(DownloadedPackage package);

  PendingUpdate update_;
  std::string program_;
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  platform::minisign::Verifier verifier_;
  bool verified_ = false;
};

// Fetches the package of `update` for the running copy's program; the error text says why not.
[[nodiscard]] std::expected<DownloadedPackage, std::string> download(const App& app,
                                                                     PendingUpdate update);
// Checks the downloaded bytes against the pending signature with the configured key.
[[nodiscard]] std::expected<void, std::string> verify(const App& app, DownloadedPackage& package);
// Puts a verified package in the program's place; refuses one that did not verify.
[[nodiscard]] std::expected<void, std::string> install(DownloadedPackage package);

}  // namespace app::updates
