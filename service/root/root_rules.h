// Whether a folder may serve as a synced root at all, before anything about its content is
// asked. A root must be an absolute folder with a parent, must not be the user's home folder
// itself, must neither lie inside nor hold one of the application's own folders (syncing the
// state databases or the log would feed the sync its own writes), and must not be one of the
// system's top-level folders.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "service/error_view.h"

namespace service {

// Success, or LocalFolder for the first rule the folder breaks. Each path is judged as the
// binding would store it (canonical_root): the folder need not exist, and a link on the way
// to a folder not made yet cannot smuggle it into one of the application's own folders.
[[nodiscard]] std::expected<void, ServiceErrorView> forbidden_root_reason(
    const std::string& folder, const std::optional<std::string>& home,
    std::span<const std::string> own_folders);

}  // namespace service
