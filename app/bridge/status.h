// What the page reads after every "service-changed" (the status reply), the tray's quick looks
// at the service slot, and the small operations on the attention and activity views.
#pragma once

#include <expected>
#include <functional>

#include "app/core/app.h"
#include "app/view/status_reply.h"
#include "service/error_view.h"
#include "service/run/service_handle.h"
#include "service/views/status_view.h"

namespace app::bridge {

// How the reply asks the running service for its status; the handle's own snapshot in the
// program.
using StatusSnapshot = std::function<std::expected<service::StatusView, service::ServiceErrorView>(
    const service::ServiceHandle&)>;

// Never fails: a missing settings file counts as not configured, and a snapshot that fails or
// throws becomes the reply's error (internal for a throw). The snapshot is taken with the slot
// locked.
StatusReply current_status(const App& app);
StatusReply current_status(const App& app, const StatusSnapshot& snapshot);

// Never waits for the slot: a slot locked by another thread is a restart or a stop at work,
// which counts as running.
bool is_running(const App& app);
// Whether the last start failed for good (keychain_unavailable is a retry under way). Never
// waits either: a locked slot answers false.
bool has_start_failure(const App& app);

// Empties the activity list, the attention map and the web to-do list, each under its own lock.
void clear_attention(const App& app);

// Drops the attention entries whose item is gone from the synced root: only a lookup that says
// the path does not exist (ENOENT, ENOTDIR) removes one; any other failure (access denied, an
// unreadable root) keeps it. A link is looked at, not followed, so a dangling link's entry
// stays. Entries of names the computer cannot hold stay, and so do keys that cannot name a path
// below the root (an empty component, ".", "..", or NUL), which are never joined to it.
void attention_items(const App& app);

}  // namespace app::bridge
