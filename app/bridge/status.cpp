/*
 * Reports the service's state to the page and the tray, and clears or prunes what waits for the
 * user's attention. The shared data lives in the application state, each part behind its own lock.
 * current_status waits for the service slot, while is_running and has_start_failure only try it
 * and fall back to a fixed answer. attention_items opens the synced root before it takes the
 * attention lock, then looks up each usable key relative to that descriptor.
 */
#include "app/bridge/status.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/app_state.h"
#include "app/settings/settings.h"

namespace app::bridge {
namespace {

// The key as a path below the root, or none when it cannot be one.
std::optional<std::string_view> relative_item_path(std::string_view key) {
  while (key.starts_with('/')) key.remove_prefix(1);
  // A NUL would end the C string early, and the lookup would then test a shorter path than the key
  // names.
  if (key.empty() || key.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view rest = key;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // For "/docs/a.txt" the leading slash is already gone, and "docs" and "a.txt" pass in turn.
    // "a//b" and "a/" each yield an empty part and are refused, and ".." would climb out of the
    // root.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) return key;
    rest.remove_prefix(slash + 1);
  }
}

bool keeps_attention_always(const ActivityEntry& entry) {
  const engine::EngineEvent* event = std::get_if<engine::EngineEvent>(&entry.event.payload);
  return event != nullptr && event->is<engine::EngineEvent::IncompatibleName>();
}

// Only a lookup that says there is nothing at the path counts as gone.
bool item_is_gone(int root, std::string_view relative) {
  struct stat info {};
  // The view need not end in a NUL, so it is copied into a string for the system call.
  const std::string path(relative);
  if (::fstatat(root, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

class RootFolder {
 public:
  // O_PATH gives a descriptor that serves only as a base for lookups and needs no read permission
  // on the folder; O_DIRECTORY refuses anything else at that path.
  explicit RootFolder(const std::string& path)
      : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~RootFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  RootFolder(const RootFolder&) = delete;
  RootFolder& operator=(const RootFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

StatusReply current_status(const App& app) {
  return current_status(app,
                        [](const service::ServiceHandle& handle)
                            -> std::expected<service::StatusView, service::ServiceErrorView> {
                          return handle.status_snapshot();
                        });
}

StatusReply current_status(const App& app, const StatusSnapshot& snapshot) {
  StatusReply reply;
  reply.configured = Settings::load(app).account_binding().has_value();
  app.state().service.with([&](ServiceSlot& slot) {
    if (slot.is<ServiceSlot::Starting>()) {
      reply.starting = true;
    } else if (const auto* running = std::get_if<ServiceSlot::Running>(&slot.state)) {
      try {
        std::expected<service::StatusView, service::ServiceErrorView> taken =
            snapshot(running->handle);
        if (taken) {
          // The connection error is taken out before the status is moved, so the reply carries it
          // once, at its own level, and the status no longer holds it.
          reply.error = std::exchange(taken->connection_error, std::nullopt);
          reply.status = std::move(*taken);
        } else {
          reply.error = std::move(taken.error());
        }
      } catch (...) {
        reply.error = service::ServiceErrorView::of(service::ServiceErrorKind::Internal);
      }
    } else if (const auto* failed = std::get_if<ServiceSlot::Failed>(&slot.state)) {
      // The error is copied, so the slot keeps it for the next reading.
      reply.error = failed->error;
    }
  });
  return reply;
}

bool is_running(const App& app) {
  return app.state()
      .service.try_with([](ServiceSlot& slot) { return slot.is<ServiceSlot::Running>(); })
      .value_or(true);
}

bool has_start_failure(const App& app) {
  return app.state()
      .service.try_with([](ServiceSlot& slot) { return slot.holds_start_failure(); })
      .value_or(false);
}

void clear_attention(const App& app) {
  AppState& state = app.state();
  state.activity.with([](auto& activity) { activity.clear(); });
  state.attention.with([](auto& attention) { attention.clear(); });
  state.web_todos.with([](auto& todos) { todos.clear(); });
}

void attention_items(const App& app) {
  const std::optional<std::string> local_root = Settings::load(app).local_root;
  if (!local_root) return;
  const RootFolder root(*local_root);
  // A root that cannot be opened says nothing about the files inside it (a drive not mounted).
  if (root.fd() < 0) return;
  app.state().attention.with([&](std::map<std::string, ActivityEntry>& attention) {
    for (auto it = attention.begin(); it != attention.end();) {
      const std::optional<std::string_view> relative = relative_item_path(it->first);
      // The two cheap tests come first, so an entry that must stay causes no lookup. `relative`
      // points into the entry's key and is not used after the erase.
      if (!keeps_attention_always(it->second) && relative && item_is_gone(root.fd(), *relative)) {
        it = attention.erase(it);
      } else {
        ++it;
      }
    }
  });
}

}  // namespace app::bridge
