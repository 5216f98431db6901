/*
 * Opens a URI with GIO first and turns to xdg-open only if that fails and GIO knows no handler for
 * the scheme. When a handler exists but could not be launched, the caller gets GIO's error instead
 * of a second attempt.
 */
#include "platform/net/open_uri.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {
namespace {

bool gio_has_handler(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  // Text without a scheme, such as "index.html", counts as having no handler and so goes on to
  // xdg-open.
  if (scheme == nullptr) return false;
  GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme);
  g_free(scheme);
  if (app == nullptr) return false;
  g_object_unref(app);
  return true;
}

std::expected<void, OpenUriError> spawn_xdg_open(const std::string& uri) {
  // Local copies, because argv wants writable char pointers.
  std::string program = "xdg-open";
  std::string argument = uri;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno.
  const int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) {
    return std::unexpected(OpenUriError{std::string("xdg-open could not start: ") +
                                        std::strerror(error)});
  }
  // An ended child stays a zombie until it is waited for. The waiter holds only a copy of the pid,
  // so it may outlive this call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

std::expected<void, OpenUriError> open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // GIO's message names what failed, not the URI.
  std::string message = error != nullptr ? error->message : "no handler";
  g_clear_error(&error);
  if (!gio_has_handler(uri)) return spawn_xdg_open(uri);
  return std::unexpected(OpenUriError{std::move(message)});
}

}  // namespace platform
