/*
 * Turns a fixed list of operation keys into an access table, checks a table against that list, and
 * answers single calls from a table. build_table gives each key one grant, for the main and panel
 * windows and for local pages; well_formed measures a table by the same list and the same two
 * labels, so the two functions have to change together. decide looks only at the table it is
 * handed and refuses whatever no grant covers.
 */
#include "app/access/access_table.h"

#include <algorithm>
#include <array>

#include "app/core/shell.h"

namespace app::access {

namespace {

// Byte-wise ascending, as the table holds them.
constexpr std::array<std::string_view, 92> kGranted = {
    "app:bundle_type",
    "app:identifier",
    "app:name",
    "app:register_listener",
    "app:remove_listener",
    "app:shell_version",
    "app:supports_multiple_windows",
    "app:version",
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
    "image:from_bytes",
    "image:from_path",
    "image:new",
    "image:rgba",
    "image:size",
    "menu:append",
    "menu:create_default",
    "menu:get",
    "menu:insert",
    "menu:is_checked",
    "menu:is_enabled",
    "menu:items",
    "menu:new",
    "menu:popup",
    "menu:prepend",
    "menu:remove",
    "menu:remove_at",
    "menu:set_accelerator",
    "menu:set_as_app_menu",
    "menu:set_as_help_menu",
    "menu:set_as_window_menu",
    "menu:set_as_windows_menu",
    "menu:set_checked",
    "menu:set_enabled",
    "menu:set_icon",
    "menu:set_text",
    "menu:text",
    "path:basename",
    "path:dirname",
    "path:extname",
    "path:is_absolute",
    "path:join",
    "path:normalize",
    "path:resolve",
    "path:resolve_directory",
    "resources:close",
    "tray:get_by_id",
    "tray:new",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",
    "webview:list_all",
    "webview:position",
    "webview:size",
    "webview:toggle_devtools",
    "window:activity_name",
    "window:available_monitors",
    "window:current_monitor",
    "window:cursor_position",
    "window:inner_position",
    "window:inner_size",
    "window:is_always_on_top",
    "window:is_closable",
    "window:is_decorated",
    "window:is_enabled",
    "window:is_focused",
    "window:is_fullscreen",
    "window:is_maximizable",
    "window:is_maximized",
    "window:is_minimizable",
    "window:is_minimized",
    "window:is_resizable",
    "window:is_visible",
    "window:list_all",
    "window:monitor_at_point",
    "window:outer_position",
    "window:outer_size",
    "window:primary_monitor",
    "window:scale_factor",
    "window:scene_identifier",
    "window:theme",
    "window:title",
    "window:toggle_maximize",
};

}  // namespace

// The view is over a constant, so it stays valid for the whole run. A new key has to go in at its
// sorted place, and the array's length of 92 has to grow with it.
std::span<const std::string_view> granted_operations() { return kGranted; }

AccessTable build_table() {
  AccessTable table;
  for (const std::string_view key : kGranted) {
    Grant grant;
    grant.window_labels = {std::string(kMainWindowLabel), std::string(kPanelWindowLabel)};
    grant.local_only = true;
    // A key listed twice would overwrite its own entry and leave the table smaller than the list,
    // which well_formed then rejects.
    table.allowed.insert_or_assign(std::string(key), std::vector<Grant>{std::move(grant)});
  }
  return table;
}

bool well_formed(const AccessTable& table) {
  // Map keys are unique, so equal sizes together with the membership search below prove that the
  // table holds exactly the listed keys. The search itself relies on the list being sorted.
  if (table.allowed.size() != kGranted.size()) return false;
  for (const auto& [key, grants] : table.allowed) {
    if (!std::binary_search(kGranted.begin(), kGranted.end(), std::string_view(key))) return false;
    // The size is tested first so that front() is not called on an empty list of grants.
    if (grants.size() != 1 || !grants.front().local_only) return false;
    const auto& labels = grants.front().window_labels;
    // Order counts as well as content: the same two labels swapped are rejected.
    if (labels.size() != 2 || labels[0] != kMainWindowLabel || labels[1] != kPanelWindowLabel) {
      return false;
    }
  }
  return true;
}

Decision decide(const AccessTable& table, std::string_view key, std::string_view label,
                bool local) {
  const auto entry = table.allowed.find(key);
  if (entry == table.allowed.end()) return Decision::Refused;
  for (const Grant& grant : entry->second) {
    // A local-only grant is passed over for a remote page, so with a table from build_table a
    // remote call is refused whatever its label.
    if (grant.local_only && !local) continue;
    if (std::find(grant.window_labels.begin(), grant.window_labels.end(), label) !=
        grant.window_labels.end()) {
      return Decision::Admitted;
    }
  }
  return Decision::Refused;
}

}  // namespace app::access
