// The marker that holds a fresh installation back until the user has chosen which folders to
// synchronise: while "prima-scelta.json" exists in the data folder, the service starts but
// syncs nothing it has not synced before. Only the file's existence is ever tested.
#pragma once

#include <string_view>

namespace service {

inline constexpr std::string_view kFirstChoiceFile = "prima-scelta.json";
inline constexpr std::string_view kFirstChoiceText = "{\"pending\": true}\n";

// Creates `data_dir` and its missing parents, then writes the marker whole, replacing it
// atomically. A failed write logs an AVVISO line and gives false; the first-run set-up goes on
// and starts the service all the same, so the log line is what tells of it.
[[nodiscard]] bool request_first_choice(std::string_view data_dir);

}  // namespace service
