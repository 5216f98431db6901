// The whole application around the real service core, for replaying the page's commands: a
// loopback archive server over a model with one account, a scratch home with its own XDG
// folders, a real settings file naming that account and its synced root, the session kept in
// the desktop's keychain (so the program runs under scripts/with-keyring), the client
// environment that trusts the test CA and sends every name to loopback, and a `FakeShell`.
// Every command goes through `app::main::invoke_handler`, exactly as the window's page sends it.
// A harness started signed out is a computer the account has not been set up on yet: no
// settings file and nothing in the keychain, for a sign-in and setup from the start.
//
// Waits are in real time, each bounded by VELUCARTA_E2E_WAIT_SECONDS (testing/wait_limit.h).
//
// Owned by the test's thread; the service runs on its own threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/app.h"
#include "app/core/invocation.h"
#include "platform/fs/posix_test_support.h"
#include "testing/app/fake_shell.h"
#include "testing/eventually.h"
#include "testing/harness/signed_in_account.h"

namespace test_support {

struct ReplayAnswer {
  app::shell::AnswerKind kind;
  std::string json;

  friend bool operator==(const ReplayAnswer&, const ReplayAnswer&) = default;
};

// One invoke through the dispatcher of `app`, as the window's page sends it; its answer, or none
// when the dispatcher did not take it or no answer came within `wait`.
std::optional<ReplayAnswer> replay_on(const app::App& app, std::string name, std::string arguments,
                                      std::string window_label, std::chrono::seconds wait);

class AppHarness {
 public:
  enum class Start { SignedIn, SignedOut };

  explicit AppHarness(Start start = Start::SignedIn);
  // Stops the service and waits for it.
  ~AppHarness();
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // First, so that the folders outlive the service.
  platform::std_fs::test::ScratchDir home;
  SignedInAccount account;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();

  const app::App& app() const { return *app_; }
  std::string local_root() const { return home.path() + "/Velucarta"; }

  // One invoke through the dispatcher; its answer, or none when the dispatcher did not take it or
  // no answer came within the wait.
  std::optional<ReplayAnswer> replay(std::string name, std::string arguments = "{}",
                                     std::string window_label = "main");

  std::chrono::seconds wait() const { return wait_; }
  template <typename Done>
  bool wait_until(Done done) const {
    return eventually(std::move(done), wait_);
  }

 private:
  std::chrono::seconds wait_;
  std::unique_ptr<app::App> app_;
};

}  // namespace test_support
