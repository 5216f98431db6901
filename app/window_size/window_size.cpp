/*
 * Keeps a window's position, inner size and maximized state in a small JSON file and puts the
 * window back where it fits on a monitor. restore reads the file and applies saved_placement, or
 * default_placement when there is no usable record. on_moved_or_resized then keeps the latest
 * geometry as pending in the shared GeometryState and writes it about once a second at most; flush
 * writes what was held back. The state is touched only under geometry_mutex. Positions and work
 * areas are in physical pixels, sizes in logical ones, and the scale factor converts between them.
 */
#include "app/window_size/window_size.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/fs/whole_file.h"
#include "protocol/json_pretty.h"
#include "protocol/json_text/record.h"
#include "service/own_folder.h"

namespace app::window_size {
namespace {

namespace std_fs = platform::std_fs;

// encode takes its key names from here by index, so the declared order must stay x, y, width,
// height, maximized.
constexpr const auto& kDeclaration = protocol::json_record::declaration_of<Saved>;

// The outer frame counts as the inner size plus this much, in logical pixels.
constexpr double kFrameWidth = 16;
constexpr double kFrameHeight = 40;
// Never smaller than this, whatever the work area; and a minimum of at most this.
constexpr LogicalSize kSmallest{320, 240};
constexpr LogicalSize kLargestMinimum{720, 440};
// The default size is this share of the work area, within these bounds.
constexpr double kDefaultWidthShare = 0.75;
constexpr double kDefaultHeightShare = 0.92;
constexpr double kDefaultWidthMin = 940, kDefaultWidthMax = 1180;
constexpr double kDefaultHeightMin = 640, kDefaultHeightMax = 860;
// The probe point below and right of the saved corner, in logical pixels: inside the title bar.
constexpr double kProbeRight = 120, kProbeDown = 24;

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Zero and negative scales also become 1, so fit_on never divides by zero.
double floor_scale(double scale) { return scale < 1 ? 1 : scale; }

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, kI32Min, kI32Max));
}

// A product truncated toward zero into the signed 32-bit range (NaN gives 0).
std::int32_t truncate_i32(double value) {
  // std::clamp would hand NaN on, and converting that to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(std::trunc(value), static_cast<double>(kI32Min), static_cast<double>(kI32Max)));
}

// The same into 64 bits, far beyond any pixel count.
std::int64_t truncate_i64(double value) {
  // Just below 2^63, about 9.22e18, so the conversion stays in range.
  constexpr double kLimit = 9.0e18;
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// What fits on the monitor, and the minimum inner size that never exceeds it.
struct Fit {
  LogicalSize available;
  LogicalSize minimum;
};

// A 1920 x 1040 area at scale 1.5 leaves 1264 x 653.3, with a minimum of 720 x 440. At scale 1 a
// 400 x 300 area leaves 384 x 260, and the minimum shrinks to the same. Since the minimum never
// exceeds what is available, the bounds given to std::clamp in saved_placement are in order.
Fit fit_on(const WorkArea& area, double s) {
  Fit fit;
  fit.available = {std::max(area.width / s - kFrameWidth, kSmallest.width),
                   std::max(area.height / s - kFrameHeight, kSmallest.height)};
  fit.minimum = {std::min(fit.available.width, kLargestMinimum.width),
                 std::min(fit.available.height, kLargestMinimum.height)};
  return fit;
}

// The right and bottom edges are outside, so a point on the border of two adjoining monitors
// belongs to one of them. The sums are 64-bit so that they can't overflow.
bool holds(const WorkArea& area, std::int64_t x, std::int64_t y) {
  return area.x <= x && x < std::int64_t{area.x} + area.width && area.y <= y &&
         y < std::int64_t{area.y} + area.height;
}

void write_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  out += text;
  // Keeps whole numbers recognizable as fractions: 940 becomes 940.0, while 1e+22 stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// The minimum is set before the size, and maximizing comes last, once the normal size and position
// are in place.
void apply(WindowOps& window, const Placement& placement) {
  window.set_min_inner_size(placement.min_size);
  window.set_inner_size(placement.size);
  window.set_outer_position(placement.position);
  if (placement.maximize) window.maximize();
}

// Under the geometry lock: writes the record and counts it as written, whatever the outcome.
void save_as_written(const GeometryFile& geometry, const Saved& record) {
  save(geometry.folder, record);
  // Set even when the write failed, so the same geometry is not tried again on every event.
  geometry.state.last_saved = record;
  geometry.state.saved_at = geometry.clock.now_ms();
}

}  // namespace

std::string encode(const Saved& record) {
  const auto& keys = kDeclaration.keys;
  std::string out = "{";
  const auto key = [&](std::size_t index) {
    if (index > 0) out += ',';
    protocol::json_pretty::append_string(out, keys[index]);
    out += ':';
  };
  key(0);
  out += std::to_string(record.x);
  key(1);
  out += std::to_string(record.y);
  key(2);
  write_number(out, record.width);
  key(3);
  write_number(out, record.height);
  key(4);
  out += record.maximized ? "true" : "false";
  out += '}';
  return out;
}

std::optional<Saved> decode(std::string_view text) {
  auto record = protocol::json_text::read_body<Saved>(text);
  if (!record) return std::nullopt;
  return *record;
}

// The first monitor whose work area holds the probe point gets the window; none means no
// placement. With a 1920 x 1040 area at scale 1, a window saved at x 1700 and 940 wide probes at
// 1820 and is accepted, then moves left to 1920 - 956 = 964 to fit.
std::optional<Placement> saved_placement(const Saved& record, std::span<const Monitor> monitors) {
  if (!std::isfinite(record.width) || !std::isfinite(record.height)) return std::nullopt;
  for (const Monitor& monitor : monitors) {
    const double s = floor_scale(monitor.scale_factor);
    const std::int32_t px = clamp_i32(std::int64_t{record.x} + truncate_i32(kProbeRight * s));
    const std::int32_t py = clamp_i32(std::int64_t{record.y} + truncate_i32(kProbeDown * s));
    const WorkArea& area = monitor.work_area;
    if (!holds(area, px, py)) continue;
    const Fit fit = fit_on(area, s);
    Placement placement;
    placement.min_size = fit.minimum;
    placement.size = {std::clamp(record.width, fit.minimum.width, fit.available.width),
                      std::clamp(record.height, fit.minimum.height, fit.available.height)};
    const std::int64_t right =
        std::int64_t{area.x} + area.width - truncate_i64((placement.size.width + kFrameWidth) * s);
    const std::int64_t bottom = std::int64_t{area.y} + area.height -
                                truncate_i64((placement.size.height + kFrameHeight) * s);
    // The outer max wins, so a window too large for the area keeps its top left corner at the
    // area's corner.
    placement.position = {
        clamp_i32(std::max<std::int64_t>(area.x, std::min<std::int64_t>(record.x, right))),
        clamp_i32(std::max<std::int64_t>(area.y, std::min<std::int64_t>(record.y, bottom)))};
    placement.maximize = record.maximized;
    return placement;
  }
  return std::nullopt;
}

Placement default_placement(const Monitor& monitor) {
  const WorkArea& area = monitor.work_area;
  const double s = floor_scale(monitor.scale_factor);
  const Fit fit = fit_on(area, s);
  const double w = area.width / s;
  const double h = area.height / s;
  // For a 1920 x 1040 area at scale 1, the shares 1440 x 956.8 are cut to 1180 x 860.
  const LogicalSize wanted{
      std::clamp(kDefaultWidthShare * w, kDefaultWidthMin, kDefaultWidthMax),
      std::clamp(kDefaultHeightShare * h, kDefaultHeightMin, kDefaultHeightMax)};
  Placement placement;
  placement.min_size = fit.minimum;
  placement.size = {std::min(wanted.width, fit.available.width),
                    std::min(wanted.height, fit.available.height)};
  // In that example (1920 - 1196) / 2 = 362 and (1040 - 900) / 2 = 70. A frame larger than the
  // area gives 0, not a negative offset.
  const double left = std::max(0.0, (area.width - (placement.size.width + kFrameWidth) * s) / 2);
  const double top = std::max(0.0, (area.height - (placement.size.height + kFrameHeight) * s) / 2);
  // Halves round away from zero.
  placement.position = {clamp_i32(truncate_i64(std::round(area.x + left))),
                        clamp_i32(truncate_i64(std::round(area.y + top)))};
  return placement;
}

std::optional<std::string> file_path(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  return std_fs::path_in(*folder, kFileName);
}

void restore(const GeometryFile& geometry, WindowOps& window) {
  std::optional<Saved> record;
  if (const auto path = file_path(geometry.folder)) {
    if (auto text = std_fs::read_whole_file(*path)) record = decode(*text);
  }
  std::optional<Placement> placement;
  if (record) {
    // An unanswered query counts as no monitors, which leads to the default placement.
    const std::vector<Monitor> monitors = window.monitors().value_or(std::vector<Monitor>{});
    placement = saved_placement(*record, monitors);
  }
  if (!placement) {
    std::optional<Monitor> monitor = window.current_monitor();
    if (!monitor) monitor = window.primary_monitor();
    // With no monitor known the window stays as it is.
    if (!monitor) return;
    apply(window, default_placement(*monitor));
    return;
  }
  apply(window, *placement);
  GeometryState& state = geometry.state;
  // Taken only after apply, because on_moved_or_resized takes the same lock and may be called as
  // the window changes.
  const std::lock_guard lock(state.geometry_mutex);
  // Holds the fitted geometry, not the one read, and gives a maximized window a normal size to
  // keep.
  state.pending = Saved{placement->position.x, placement->position.y, placement->size.width,
                        placement->size.height, record->maximized};
}

void on_moved_or_resized(const GeometryFile& geometry, WindowOps& window) {
  // A minimized window leaves pending alone, so the last usable geometry survives.
  if (window.is_minimized().value_or(false)) return;
  const bool maximized = window.is_maximized().value_or(false);
  GeometryState& state = geometry.state;
  const std::lock_guard lock(state.geometry_mutex);
  Saved candidate;
  if (maximized) {
    // A maximized window changes only the flag; its normal position and size come from pending.
    // Without any there is nothing worth saving.
    if (!state.pending) return;
    candidate = *state.pending;
    candidate.maximized = true;
  } else {
    const auto position = window.outer_position();
    const auto size = window.inner_size();
    const auto scale = window.scale_factor();
    if (!position || !size || !scale) return;
    // The scale as reported, without the floor the placement applies.
    candidate = Saved{position->x, position->y, size->width / *scale, size->height / *scale, false};
  }
  // Stored before the checks below, so that flush can write what they hold back.
  state.pending = candidate;
  // 999 ms after the last write gives 0 and waits, 1000 ms gives 1 and goes on. A clock set back
  // by a second or more doesn't block writing either.
  if (state.saved_at && (geometry.clock.now_ms() - *state.saved_at) / 1000 == 0) return;
  if (state.last_saved == candidate) return;
  save_as_written(geometry, candidate);
}

// Ignores the one-second limit, and writes nothing when the pending geometry is already the last
// saved one.
void flush(const GeometryFile& geometry) {
  GeometryState& state = geometry.state;
  const std::lock_guard lock(state.geometry_mutex);
  if (!state.pending || state.last_saved == state.pending) return;
  save_as_written(geometry, *state.pending);
}

// Reports no failure: without a folder, or when it can't be made, nothing is written.
void save(const std::optional<std::string>& folder, const Saved& record) {
  if (!folder) return;
  if (!service::make_own_folder_logged(*folder)) return;
  (void)std_fs::replace_file(*folder, kFileName, encode(record));
}

}  // namespace app::window_size
