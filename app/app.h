// The application handle: what every part of the desktop application is given to reach the
// process's shared pieces. It is a copyable handle; copies share everything it holds:
// - the folders (`AppFolders`), resolved once;
// - the settings lock, held across every save of "impostazioni.json" and every load-change-save
//   sequence on it (app/settings/settings.h), so two setters on different threads never lose a
//   change or write the same temporary file at once;
// - the clock every timed rule of the application reads (the geometry recorder's interval, the
//   stamp of a settings file set aside);
// - the main window's geometry state (app/window_size/window_size.h), behind its own lock.
// The program makes one; each test makes its own, so tests never share a lock or a folder.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_folders.h"
#include "platform/clock.h"

namespace app {

namespace window_size {
class GeometryState;
}  // namespace window_size

// Safe to copy and use from any thread; the pieces it shares guard themselves.
class App {
 public:
  App(AppFolders folders, std::shared_ptr<platform::Clock> clock);
  // The folders of this user's environment and the machine's clocks.
  static App from_environment();

  const AppFolders& folders() const { return *folders_; }
  platform::Clock& clock() const { return *clock_; }
  // Guards the settings file; see app/settings/settings.h for who takes it.
  std::mutex& settings_mutex() const { return shared_->settings_mutex; }
  window_size::GeometryState& geometry() const { return *shared_->geometry; }
  // A device identifier drawn but not yet stored; guarded by the settings lock.
  std::optional<std::string>& unsaved_device_id() const { return shared_->unsaved_device_id; }

 private:
  struct Shared {
    std::mutex settings_mutex;  // guards the settings file on disk and unsaved_device_id
    std::optional<std::string> unsaved_device_id;
    std::unique_ptr<window_size::GeometryState> geometry;

    Shared();
    ~Shared();
  };

  std::shared_ptr<const AppFolders> folders_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace app
