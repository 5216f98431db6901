// Where the tray panel opens, and whether a click on the icon may open it at all.
//
// The panel sits centred on the icon, 8 pixels inside the work area's sides; above the icon when
// the icon lies in the lower half of the work area (a bottom taskbar), else below it. All of it
// is in physical pixels of the root window: a logical icon rectangle is scaled first, and the
// panel's own logical size is scaled too.
//
// The click that opens the panel is often the click that took the focus away from it a moment
// before (the panel hides on a focus loss): within 400 ms of the last focus loss a click leaves
// the panel hidden, so one click never hides and reopens it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace app::tray {

inline constexpr int kPanelWidth = 340;  // logical pixels
inline constexpr int kPanelHeight = 440;
inline constexpr std::uint64_t kRefocusGuardMs = 400;

struct IconRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool logical = false;  // false: physical pixels
};

struct WorkArea {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

struct PanelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const PanelPoint&, const PanelPoint&) = default;
};

// `work_area`: of the monitor under the icon, else of the primary one; none when neither could
// be found (then the whole plane counts). `scale` below or at 0, or not a number, counts as 1.
PanelPoint place_panel(const IconRect& icon, double scale, std::optional<WorkArea> work_area);

// Rounds half away from zero and saturates at the limits of 32 bits; not a number gives 0.
std::int32_t to_pixel(double value);

// What a left click on the icon does: without a panel the main window comes forward; a visible
// panel hides; a hidden one opens unless the click comes too soon after its focus loss.
enum class ToggleStep { ShowMainWindow, HidePanel, StayHidden, OpenPanel };
ToggleStep toggle_step(bool panel_exists, bool panel_visible, bool too_soon);

// The instant of the panel's last focus loss, on the monotonic clock. Written by the panel's
// focus handler, read by the click on the icon; any thread.
class FocusLossMark {
 public:
  void record(std::uint64_t now_ms);
  // Whether a click at `now_ms` comes too soon after the last focus loss to open the panel.
  bool too_soon(std::uint64_t now_ms) const;

 private:
  mutable std::mutex mutex_;  // guards last_ms_
  std::optional<std::uint64_t> last_ms_;
};

}  // namespace app::tray
