#include "service/own_folder.h"

#include <mutex>
#include <set>

#include "platform/fs/own_folder.h"
#include "service/logfile.h"

namespace service {
namespace {

// The folders already logged as left alone; a folder is made at every save, and one line a run
// is enough.
struct ForeignFolders {
  std::mutex mutex;  // guards logged
  std::set<std::string> logged;
};

ForeignFolders& foreign_folders() {
  static ForeignFolders folders;
  return folders;
}

}  // namespace

platform::FsResult<void> make_own_folder_logged(const std::string& dir) {
  auto made = platform::std_fs::make_own_folder(dir);
  if (!made) return std::unexpected(std::move(made.error()));
  switch (*made) {
    case platform::std_fs::OwnFolder::Closed:
      break;
    case platform::std_fs::OwnFolder::Narrowed:
      logfile::info("cartella aperta ad altri utenti, ora riservata al proprietario: " + dir);
      break;
    case platform::std_fs::OwnFolder::Foreign: {
      ForeignFolders& folders = foreign_folders();
      const std::lock_guard lock(folders.mutex);
      if (folders.logged.insert(dir).second) {
        logfile::warn("cartella non creata dal programma, permessi lasciati come sono: " + dir);
      }
      break;
    }
  }
  return {};
}

}  // namespace service
