#include "platform/fs/posix_trash.h"

#include <gio/gio.h>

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

}  // namespace platform::std_fs
