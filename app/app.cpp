/*
 * Builds the application handle from given folders and a clock, or from the environment's folders
 * and a system clock, and allocates the block its copies share.
 */
#include "app/app.h"

#include "app/window_size/saved.h"
#include "platform/check.h"

namespace app {

// Defined here because unique_ptr needs the complete GeometryState to destroy it, and the header
// only declares that class.
App::Shared::Shared() : geometry(std::make_unique<window_size::GeometryState>()) {}
App::Shared::~Shared() = default;

App::App(AppFolders folders, std::shared_ptr<platform::Clock> clock)
    : folders_(std::make_shared<const AppFolders>(std::move(folders))),
      clock_(std::move(clock)),
      shared_(std::make_shared<Shared>()) {
  // Tests the member, since the parameter has already been moved from.
  CHECK(clock_ != nullptr, "an application handle has a clock");
}

App App::from_environment() {
  return App(AppFolders::from_environment(), std::make_shared<platform::SystemClock>());
}

}  // namespace app
