#include "platform/fs/posix_trash.h"

#include <cerrno>

#include <gio/gio.h>
#include <sys/stat.h>

namespace platform::std_fs {

std::expected<void, std::string> send_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) {
    return {};
  }
  std::string reason = error != nullptr && error->message != nullptr
                           ? std::string(error->message)
                           : std::string("errore sconosciuto del cestino");
  if (error != nullptr) {
    g_error_free(error);
  }
  return std::unexpected(std::move(reason));
}

std::expected<bool, int> is_same_folder(int dir, const std::string& path) {
  struct stat by_path {};
  struct stat opened {};
  if (::stat(path.c_str(), &by_path) != 0 || ::fstat(dir, &opened) != 0) {
    return std::unexpected(errno);
  }
  return by_path.st_dev == opened.st_dev && by_path.st_ino == opened.st_ino;
}

}  // namespace platform::std_fs
