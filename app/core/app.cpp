/*
 * Builds the handle through which copies reach one set of shared pieces. The constructors end in
 * the four-argument one, which puts the folders and the shared block behind shared pointers, so
 * copying a handle copies pointers, not locks or state. A null clock is refused at construction,
 * while a null shell is accepted and refused only when asked for.
 */
#include "app/core/app.h"

#include "app/core/app_state.h"
#include "app/core/link_state.h"
#include "app/core/notifications.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/core/window_geometry.h"
#include "platform/check.h"

namespace app {

App::Shared::Shared(std::shared_ptr<Shell> shell_in, bridge::Seams seams_in)
    : geometry(std::make_unique<window_size::GeometryState>()),
      state(std::make_unique<AppState>()),
      shell(std::move(shell_in)),
      seams(std::make_unique<const bridge::Seams>(std::move(seams_in))),
      notifications(std::make_unique<notify::Notifications>()),
      links(std::make_unique<links::LinkState>()) {}
// Defined here, where the included headers complete the types: the class header only
// forward-declares them, and a unique_ptr cannot delete an incomplete type.
App::Shared::~Shared() = default;

App::App(AppFolders folders, std::shared_ptr<platform::Clock> clock)
    : App(std::move(folders), std::move(clock), nullptr, bridge::Seams::system()) {}

App::App(AppFolders folders, std::shared_ptr<platform::Clock> clock, std::shared_ptr<Shell> shell,
         bridge::Seams seams)
    : folders_(std::make_shared<const AppFolders>(std::move(folders))),
      clock_(std::move(clock)),
      shared_(std::make_shared<Shared>(std::move(shell), std::move(seams))) {
  // Checks the member because the parameter was moved from above and is null by now.
  CHECK(clock_ != nullptr, "an application handle has a clock");
}

window_size::GeometryFile App::geometry_file() const {
  return {*shared_->geometry, folders().config_dir(), clock()};
}

Shell& App::shell() const {
  CHECK(shared_->shell != nullptr, "the application handle was made with a desktop shell");
  return *shared_->shell;
}

App App::from_environment() {
  return App(AppFolders::from_environment(), std::make_shared<platform::SystemClock>());
}

}  // namespace app
