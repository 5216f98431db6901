/*
 * Turns environment variables into the application's folder paths and tightens those already on
 * disk. Each path goes through the same two steps: choose a base folder, then append the product's
 * folder name. A base that cannot be named passes through as none. Resolving touches no disk; only
 * the closing pass does.
 */
#include "app/core/app_folders.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/core/product.h"
#include "platform/fs/whole_file.h"
#include "service/own_folder.h"

namespace app {
namespace {

bool is_absolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

// Keeps unset (none) apart from set but empty (an empty string); the absolute-path test later
// rejects both.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The base folder from its variable, else `fallback` below an absolute home.
std::optional<std::string> base_folder(const std::optional<std::string>& variable,
                                       const std::optional<std::string>& home,
                                       std::string_view fallback) {
  // With home "/home/a", a cache variable of "./cache" is skipped and the base becomes
  // "/home/a/.cache"; with home "home/a" the result is none.
  if (is_absolute(variable)) return *variable;
  if (!is_absolute(home)) return std::nullopt;
  return platform::std_fs::path_in(*home, fallback);
}

std::optional<std::string> ours(std::optional<std::string> base) {
  if (!base) return std::nullopt;
  return platform::std_fs::path_in(*base, product::kFolderName);
}

}  // namespace

void AppFolders::close_existing() const {
  for (const std::optional<std::string>* folder : {&config_, &local_data_, &cache_}) {
    std::error_code error;
    // The error_code overload reports failure as false instead of throwing, so a folder that
    // cannot be examined is passed over like a missing one.
    if (*folder && std::filesystem::exists(**folder, error)) {
      (void)service::make_own_folder_logged(**folder);
    }
  }
}

AppFolders AppFolders::from_environment() {
  return from(FolderEnvironment{variable("HOME"), variable("XDG_CONFIG_HOME"),
                                variable("XDG_DATA_HOME"), variable("XDG_CACHE_HOME")});
}

AppFolders AppFolders::from(const FolderEnvironment& environment) {
  AppFolders folders;
  const auto& home = environment.home;
  folders.config_ = ours(base_folder(environment.xdg_config_home, home, ".config"));
  folders.local_data_ = ours(base_folder(environment.xdg_data_home, home, ".local/share"));
  folders.cache_ = ours(base_folder(environment.xdg_cache_home, home, ".cache"));
  if (is_absolute(home)) folders.home_ = *home;
  return folders;
}

}  // namespace app
