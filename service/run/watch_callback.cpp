/*
 * Turns what the folder watcher reports into fleet messages that carry no path. Events pass
 * through a callback that drops those seen wholly inside a staging folder, while the limit error
 * is sent on from the callback and from both steps of setting the watch up. Send results are
 * ignored, so a closed channel changes nothing for the watcher.
 */
#include "service/run/watch_callback.h"

#include <algorithm>
#include <utility>

#include "engine/local_scan.h"

namespace service {
namespace {

bool is_limit(const platform::WatchError& error) {
  return error.kind == platform::WatchError::Kind::Limit;
}

void forward(const FleetSender& sender, const platform::WatchResult& result) {
  if (!result) {
    if (is_limit(result.error())) (void)sender.send(FleetMessage(FleetMessage::WatchLimited{}));
    return;
  }
  // Every kind the watcher reports counts, a metadata change too: the watcher never reports a
  // bare access, and inotify does not say which of a file's times changed.
  const std::vector<std::string>& paths = result->paths;
  // One outside path is enough: a rename from staging to "/r/a.txt" is sent. An event without
  // paths sends nothing.
  if (std::any_of(paths.begin(), paths.end(), [](const auto& path) { return !in_staging(path); })) {
    (void)sender.send(FleetMessage(FleetMessage::LocalChange{}));
  }
}

}  // namespace

bool in_staging(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    // Without a further slash, `substr(0, npos)` is the whole remainder, so the last component is
    // compared before the loop stops.
    if (path.substr(0, slash) == engine::kStagingFolderName) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

platform::WatchCallback watch_callback(FleetSender sender) {
  return [sender = std::move(sender)](const platform::WatchResult& result) {
    forward(sender, result);
  };
}

platform::WatchOptions watch_options(const platform::WatchSyscalls* syscalls) {
  platform::WatchOptions options;
  options.skip_names.emplace_back(engine::kStagingFolderName);
  options.syscalls = syscalls;
  return options;
}

std::optional<platform::DirWatcher> watch_synced_root(const std::string& root,
                                                      const FleetSender& sender,
                                                      const platform::WatchSyscalls* syscalls) {
  auto watcher = platform::DirWatcher::start(watch_callback(sender), watch_options(syscalls));
  if (!watcher) {
    // Other errors give none without a message; the caller sees only the empty result.
    if (is_limit(watcher.error())) (void)sender.send(FleetMessage(FleetMessage::WatchLimited{}));
    return std::nullopt;
  }
  auto watched = watcher->watch_tree(root);
  if (!watched && is_limit(watched.error())) {
    (void)sender.send(FleetMessage(FleetMessage::WatchLimited{}));
  }
  return std::move(*watcher);
}

}  // namespace service
