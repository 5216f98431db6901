/*
 * Turns the icon's rectangle into the panel's top left corner and decides what a click does.
 * Placement works in doubles, clamps each axis to the work area and goes through to_pixel only at
 * the end. The focus-loss mark answers whether a click comes too soon, and toggle_step takes that
 * answer as a plain flag.
 */
#include "app/tray/panel_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace app::tray {

std::int32_t to_pixel(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // The limits are tested before the cast because converting a double outside the 32-bit range is
  // undefined behaviour.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

PanelPoint place_panel(const IconRect& icon, double scale, std::optional<WorkArea> work_area) {
  const double s = (std::isnan(scale) || scale <= 0) ? 1.0 : scale;
  const double factor = icon.logical ? s : 1.0;
  const double x = icon.x * factor;
  const double y = icon.y * factor;
  const double w = icon.width * factor;
  const double h = icon.height * factor;
  const WorkArea area = work_area.value_or(
      WorkArea{0, 0, std::numeric_limits<double>::max(), std::numeric_limits<double>::max()});
  const double pw = kPanelWidth * s;
  const double ph = kPanelHeight * s;

  const double lo = area.left + 8;
  // Raising hi to lo makes the left side win when the panel is too wide for the area.
  const double hi = std::max(lo, area.left + area.width - pw - 8);
  const double px = std::min(hi, std::max(lo, x + w * 0.5 - pw * 0.5));

  double py = 0;
  if (y - area.top > 0.5 * area.height) {
    py = std::max(y - ph - 8, area.top + 8);
  } else {
    py = std::min(y + h + 8, std::max(area.top + area.height - ph - 8, area.top));
  }
  return PanelPoint{to_pixel(px), to_pixel(py)};
}

ToggleStep toggle_step(bool panel_exists, bool panel_visible, bool too_soon) {
  if (!panel_exists) return ToggleStep::ShowMainWindow;
  if (panel_visible) return ToggleStep::HidePanel;
  return too_soon ? ToggleStep::StayHidden : ToggleStep::OpenPanel;
}

void FocusLossMark::record(std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  last_ms_ = now_ms;
}

bool FocusLossMark::too_soon(std::uint64_t now_ms) const {
  std::lock_guard lock(mutex_);
  if (!last_ms_) return false;
  // An earlier reading gives 0, since the unsigned subtraction would wrap to a huge elapsed time.
  const std::uint64_t elapsed = now_ms >= *last_ms_ ? now_ms - *last_ms_ : 0;
  return elapsed < kRefocusGuardMs;
}

}  // namespace app::tray
