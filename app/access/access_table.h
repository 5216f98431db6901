// Which of the shell's own operations a page may call, and from where. The page reaches the
// native side through the application's commands; the shell's facility operations (a window's
// size, an event listener, a path helper...) are a separate road, and this table is the whole of
// what it admits: the default operations of the nine core facilities, to the windows "main" and
// "pannello" only, and only for our own local pages. Everything else is refused, every dialog,
// notification, opener, updater and autostart operation and every operation that changes a
// window or a web view among them: those effects exist only behind the application's commands.
//
// An operation key is "<facility>:<operation>", both snake_case. The table is built once and is
// read-only afterwards; `well_formed` states its rules (keys sorted and unique, one grant each,
// exactly the two labels, local pages only).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::access {

struct Grant {
  std::vector<std::string> window_labels;  // whole labels; no pattern
  bool local_only = true;

  friend bool operator==(const Grant&, const Grant&) = default;
};

struct AccessTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;

  friend bool operator==(const AccessTable&, const AccessTable&) = default;
};

// The admitted operations, in ascending key order.
std::span<const std::string_view> granted_operations();

// The table every window of the application is held to.
AccessTable build_table();

bool well_formed(const AccessTable& table);

enum class Decision { Admitted, Refused };

// The decision for a page of the window `label` calling the operation `key`; `local` says the
// page is one of ours, served on our own scheme into one of our views.
Decision decide(const AccessTable& table, std::string_view key, std::string_view label, bool local);

}  // namespace app::access
