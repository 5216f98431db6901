/*
 * Stands in for the service's start and credential store by recording what the application passes
 * to them. BridgeApp builds an application whose seams lead to one RecordingStart; a test scripts
 * an answer, drives the application, then reads copies of the recorded calls. One mutex covers the
 * script and the records, so calls and reads may come from different threads.
 */
#include "testing/app/bridge_app.h"

#include <utility>

#include "platform/check.h"
#include "protocol/credentials.h"
#include "service/error_view.h"

namespace test_support {

void RecordingStart::answer_with(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<service::ServiceConfig> RecordingStart::configs() const {
  std::lock_guard lock(mutex_);
  return configs_;
}

std::vector<RecordingStart::StoreRequest> RecordingStart::store_requests() const {
  std::lock_guard lock(mutex_);
  return store_requests_;
}

std::vector<service::EventCallback> RecordingStart::callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

app::bridge::StartService RecordingStart::start_seam(std::shared_ptr<RecordingStart> self) const {
  // Held weakly: the recording keeps the event callbacks, which hold the application handle,
  // which holds these seams.
  return [weak = std::weak_ptr<RecordingStart>(self)](service::ServiceConfig config,
                                                      std::shared_ptr<protocol::CredentialStore>,
                                                      service::EventCallback events)
             -> std::expected<service::ServiceHandle, service::ServiceErrorView> {
    // Held for the whole call, so the recording cannot be destroyed while it is in use.
    const std::shared_ptr<RecordingStart> self = weak.lock();
    CHECK(self != nullptr, "the recording outlives the application handle's starts");
    Answer answer;
    {
      std::lock_guard lock(self->mutex_);
      self->configs_.push_back(std::move(config));
      self->callbacks_.push_back(std::move(events));
      // Copied so that it runs after the lock is released: a scripted answer may then call back
      // into the recording, or throw, without the mutex held.
      answer = self->answer_;
    }
    // An empty function means nothing has been scripted yet. The attempt is recorded all the same.
    if (!answer)
      return std::unexpected(service::ServiceErrorView::of(service::ServiceErrorKind::Internal));
    return answer();
  };
}

app::bridge::OpenStore RecordingStart::store_seam(std::shared_ptr<RecordingStart> self) const {
  return [weak = std::weak_ptr<RecordingStart>(self)](
             std::string service, std::string_view server_url,
             std::string_view email) -> std::shared_ptr<protocol::CredentialStore> {
    const std::shared_ptr<RecordingStart> self = weak.lock();
    CHECK(self != nullptr, "the recording outlives the application handle's starts");
    std::lock_guard lock(self->mutex_);
    // The views are copied into strings, because the text they point to need not outlive this
    // call.
    self->store_requests_.push_back(
        StoreRequest{std::move(service), std::string(server_url), std::string(email)});
    // Each request gets a new, empty store, so a session saved through one is not found through
    // the next.
    return std::make_shared<protocol::MemoryCredentialStore>();
  };
}

BridgeApp::BridgeApp()
    : BridgeApp([](const std::string& home) {
        return app::FolderEnvironment{home, home + "/conf", home + "/data", std::nullopt};
      }) {}

// app is declared after home, clock, shell and start, so all four exist by the time its
// initialiser uses them.
BridgeApp::BridgeApp(const std::function<app::FolderEnvironment(const std::string& home)>& folders)
    : app(app::AppFolders::from(folders(home.path())), clock, shell,
          app::bridge::Seams{.start = start->start_seam(start),
                             .open_store = start->store_seam(start),
                             .client_environment = client_environment()}) {}

http::ClientEnvironment BridgeApp::client_environment() {
  http::ClientEnvironment environment = http::ClientEnvironment::system();
  // Only the trusted authority is replaced; the rest stays as the system's environment gives it.
  environment.trusted_ca_pem = std::string(kTrustedCa);
  return environment;
}

}  // namespace test_support
