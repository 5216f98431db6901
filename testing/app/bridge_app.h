// An application handle for the bridge's tests: a scratch home, a manual clock, a `FakeShell`,
// and a recording start in place of the service's: it keeps every configuration, credential
// store request and event callback it is given and answers what the test scripted (internal
// until then). Nothing of it starts a real service or touches the desktop's keychain.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "app/core/seams.h"
#include "platform/fs/posix_test_support.h"
#include "protocol/credentials.h"
#include "service/run/service_config.h"
#include "testing/app/fake_shell.h"
#include "testing/manual_clock.h"

namespace test_support {

// Safe from any thread.
class RecordingStart {
 public:
  using Answer = std::function<std::expected<service::ServiceHandle, service::ServiceErrorView>()>;

  struct StoreRequest {
    std::string service;
    std::string server_url;
    std::string email;
  };

  // The answer of every later start; it may throw.
  void answer_with(Answer answer);

  std::vector<service::ServiceConfig> configs() const;
  std::vector<StoreRequest> store_requests() const;
  std::vector<service::EventCallback> callbacks() const;

  // The two seams over this recording, which must outlive every start made through them.
  app::bridge::StartService start_seam(std::shared_ptr<RecordingStart> self) const;
  app::bridge::OpenStore store_seam(std::shared_ptr<RecordingStart> self) const;

 private:
  mutable std::mutex mutex_;  // guards every member below
  Answer answer_;
  std::vector<service::ServiceConfig> configs_;
  std::vector<StoreRequest> store_requests_;
  std::vector<service::EventCallback> callbacks_;
};

struct BridgeApp {
  // The trust of the handle's client environment, so a test can tell it arrived.
  static constexpr std::string_view kTrustedCa = "bridge-test-ca";
  static http::ClientEnvironment client_environment();

  platform::std_fs::test::ScratchDir home;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'700'000'000);
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<RecordingStart> start = std::make_shared<RecordingStart>();
  app::App app;

  // Configuration in "<home>/conf", local data in "<home>/data".
  BridgeApp();
  // The folders `folders` names below the scratch home.
  explicit BridgeApp(const std::function<app::FolderEnvironment(const std::string& home)>& folders);
};

}  // namespace test_support
