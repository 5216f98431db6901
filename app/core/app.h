// The application handle: what every part of the desktop application is given to reach the
// process's shared pieces. It is a copyable handle; copies share everything it holds:
// - the folders (`AppFolders`), resolved once;
// - the settings lock, held across every save of "impostazioni.json" and every load-change-save
//   sequence on it (app/settings/settings.h), so two setters on different threads never lose a
//   change or write the same temporary file at once;
// - the clock every timed rule of the application reads (the geometry recorder's interval, the
//   stamp of a settings file set aside);
// - the main window's geometry state (app/core/window_geometry.h), behind its own lock;
// - the links' opening table and last opened page (app/core/link_state.h);
// - the application's shared state (app/core/app_state.h), the desktop shell (app/core/shell.h)
//   and the seams of the way to a running service (app/core/seams.h).
// The program makes one; each test makes its own, so tests never share a lock, a folder or a
// state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/app_folders.h"
#include "platform/clock.h"

namespace app {

namespace window_size {
class GeometryState;
struct GeometryFile;
}  // namespace window_size
namespace bridge {
struct Seams;
}  // namespace bridge
namespace notify {
class Notifications;
}  // namespace notify
namespace links {
class LinkState;
}  // namespace links
struct AppState;
class Shell;

// Safe to copy and use from any thread; the pieces it shares guard themselves.
class App {
 public:
  // Without a desktop shell (for the parts that show nothing) and with the system's seams.
  App(AppFolders folders, std::shared_ptr<platform::Clock> clock);
  App(AppFolders folders, std::shared_ptr<platform::Clock> clock, std::shared_ptr<Shell> shell,
      bridge::Seams seams);
  // The folders of this user's environment and the machine's clocks.
  static App from_environment();

  const AppFolders& folders() const { return *folders_; }
  platform::Clock& clock() const { return *clock_; }
  // The same clock as a share, for work that keeps it (the remote wipe dates its record by it).
  const std::shared_ptr<platform::Clock>& shared_clock() const { return clock_; }
  // Guards the settings file; see app/settings/settings.h for who takes it.
  std::mutex& settings_mutex() const { return shared_->settings_mutex; }
  window_size::GeometryState& geometry() const { return *shared_->geometry; }
  // The geometry state with the configuration folder and the clock, as the window's geometry
  // rules take them.
  window_size::GeometryFile geometry_file() const;
  // A device identifier drawn but not yet stored; guarded by the settings lock.
  std::optional<std::string>& unsaved_device_id() const { return shared_->unsaved_device_id; }
  AppState& state() const { return *shared_->state; }
  // Aborts on a handle made without a shell.
  Shell& shell() const;
  const bridge::Seams& seams() const { return *shared_->seams; }

  // Desktop notifications: the error limit and the sending queue (app/core/notifications.h).
  notify::Notifications& notifications() const { return *shared_->notifications; }

  // The pages being opened and the last one opened (app/core/link_state.h).
  links::LinkState& links() const { return *shared_->links; }

 private:
  struct Shared {
    std::mutex settings_mutex;  // guards the settings file on disk and unsaved_device_id
    std::optional<std::string> unsaved_device_id;
    std::unique_ptr<window_size::GeometryState> geometry;
    std::unique_ptr<AppState> state;
    std::shared_ptr<Shell> shell;
    std::unique_ptr<const bridge::Seams> seams;
    // Desktop notifications (app/core/notifications.h).
    std::unique_ptr<notify::Notifications> notifications;
    // The links' opening table and last opened page (app/core/link_state.h).
    std::unique_ptr<links::LinkState> links;

    Shared(std::shared_ptr<Shell> shell, bridge::Seams seams);
    ~Shared();
  };

  std::shared_ptr<const AppFolders> folders_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace app
