// The keys of the store's meta table, one constant each, so that the store, the engine and the
// upload guard spell every key alike. Values are texts; the form of each is given beside it.
#pragma once

#include <string_view>

namespace engine::db::meta_key {

// "1", written when the store is opened; the store's own key.
inline constexpr std::string_view kSchemaVersion = "schema_version";
// The server's change-feed cursor after the last full listing or change page. Absence makes the
// next pass list the whole remote tree again.
inline constexpr std::string_view kCursor = "cursor";
// The node id of the remote root of this engine's space.
inline constexpr std::string_view kRootId = "root_id";
// The folders kept online only: a compact JSON array of their node ids, in ascending byte order
// without repetitions; never the root's id. Absent: nothing is online only.
inline constexpr std::string_view kSelective = "selective";
// The node id of the file whose local copy is being deleted: committed before the deletion and
// removed with the node's rows after it (alone when it failed). Found by a pass, it means the
// engine stopped in between.
inline constexpr std::string_view kEvicting = "evicting";
// The relative path of the item the server last refused with name_conflict.
inline constexpr std::string_view kLastNameConflict = "last_name_conflict";
// The relative path of the item the server last refused with folder_too_deep.
inline constexpr std::string_view kLastTooDeep = "last_too_deep";

// The upload guard's state; nothing of it is kept in memory between passes.
// The signs already counted, one line per sign: its kind letter, a tab, the monotonic time it
// was first seen, a tab and its key ("M:", "S:", "R:" or "C:" followed by the path).
inline constexpr std::string_view kGuardSeen = "guard_seen";
// Present exactly while uploads are paused: the guard's own text of its four counts (modified,
// suspicious, ransomware, encrypted) separated by tabs, then one line per sample path.
inline constexpr std::string_view kGuardPaused = "guard_paused";
// The pause report waiting to be sent: the compact JSON text of a SecurityPauseReport.
inline constexpr std::string_view kGuardReport = "guard_report";
// "1" when the server said it notified someone of the pause, "0" when not; absent before.
inline constexpr std::string_view kGuardReported = "guard_reported";
// The restore-point link of the server's answer: a JSON string, or null for a refused link.
inline constexpr std::string_view kGuardRestore = "guard_restore";

}  // namespace engine::db::meta_key
