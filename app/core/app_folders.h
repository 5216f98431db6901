// The one resolver of the application's folders, from the XDG base-directory variables and the
// home folder:
//   configuration and data folder   $XDG_CONFIG_HOME/velucarta  (else $HOME/.config/velucarta)
//   local data folder               $XDG_DATA_HOME/velucarta    (else $HOME/.local/share/velucarta)
//                                   holds "logs", "stati" and "prima-scelta.json"
//   cache folder                    $XDG_CACHE_HOME/velucarta   (else $HOME/.cache/velucarta)
//   home folder                     $HOME
// A variable that is unset, empty or not an absolute path is ignored, as the XDG rules say; the
// fallback then needs an absolute home, and without one that folder cannot be named. Resolving
// reads the environment once; an AppFolders is a plain value afterwards.
#pragma once

#include <optional>
#include <string>

namespace app {

// The variables the folders come from, as read (none: unset).
struct FolderEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_cache_home;
};

class AppFolders {
 public:
  static AppFolders from_environment();
  static AppFolders from(const FolderEnvironment& environment);

  // None when the folder cannot be named.
  const std::optional<std::string>& config_dir() const { return config_; }
  const std::optional<std::string>& data_dir() const { return config_; }
  const std::optional<std::string>& local_data_dir() const { return local_data_; }
  const std::optional<std::string>& cache_dir() const { return cache_; }
  const std::optional<std::string>& home_dir() const { return home_; }

  // The configuration, local data and cache folders that exist, each closed to group and
  // others (service::make_own_folder_logged): the start's check of folders an older version or a
  // script made open to everyone. A missing one is left for its first use to make.
  void close_existing() const;

  friend bool operator==(const AppFolders&, const AppFolders&) = default;

 private:
  std::optional<std::string> config_;
  std::optional<std::string> local_data_;
  std::optional<std::string> cache_;
  std::optional<std::string> home_;
};

}  // namespace app
