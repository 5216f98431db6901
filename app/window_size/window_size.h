// The main window reopens where the user left it. "finestra.json", beside the settings file,
// holds its outer position, inner size and maximized state; `restore` places the window from it
// at start (or gives it a default size centred on its monitor), every move and resize is
// recorded and written at most once per whole second, and `flush` writes what is still pending
// when the window is closed or the program ends.
//
// The placement rules are pure functions over a saved record and the monitors (work areas in
// physical pixels and their scale factors); the window itself is reached through `WindowOps`,
// whose desktop implementation comes with the shell. Nothing here logs, reports or retries: a
// geometry that cannot be read or written is simply not used.
//
// The file: one compact line {"x":…,"y":…,"width":…,"height":…,"maximized":…}, x and y as
// integers, width and height as the shortest decimal that reads back as the same double (an
// integral one keeping ".0", a non-finite one as null). Reading is lenient only in these ways:
// any key order, unknown keys ignored, "maximized" may be missing (false), the array
// [x, y, width, height, maximized?] in place of the object, blanks around the value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/window_geometry.h"

namespace app::window_size {

inline constexpr std::string_view kFileName = "finestra.json";

struct Position {  // physical pixels, virtual-desktop coordinates
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A monitor's rectangle less the taskbar and docked bars, in physical pixels.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

struct Monitor {
  WorkArea work_area;
  double scale_factor = 1;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The window as the placement sees it. Any query may fail (none); a failed setter is ignored.
// Called on the main thread only.
class WindowOps {
 public:
  virtual ~WindowOps() = default;

  virtual std::optional<bool> is_minimized() = 0;
  virtual std::optional<bool> is_maximized() = 0;
  virtual std::optional<Position> outer_position() = 0;
  virtual std::optional<PhysicalSize> inner_size() = 0;
  virtual std::optional<double> scale_factor() = 0;
  // The monitor the window is on; none when it is on none or the query fails.
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // In the desktop's order; none when the list cannot be obtained.
  virtual std::optional<std::vector<Monitor>> monitors() = 0;

  virtual void set_min_inner_size(LogicalSize size) = 0;
  virtual void set_inner_size(LogicalSize size) = 0;
  virtual void set_outer_position(Position position) = 0;
  virtual void maximize() = 0;
};

// What `restore` applies, in this order: the minimum inner size, the inner size, the outer
// position, then maximize when asked.
struct Placement {
  LogicalSize min_size;
  LogicalSize size;
  Position position;
  bool maximize = false;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The file's line for a record, and the record of a file's text (none: unusable).
std::string encode(const Saved& record);
std::optional<Saved> decode(std::string_view text);

// The saved record placed on the first monitor that holds its probe point (120·s right of and
// 24·s below the saved corner, s the scale factor raised to at least 1), pulled inside that
// monitor's work area and sized within what fits; none when no monitor holds the probe or the
// saved size is not finite.
std::optional<Placement> saved_placement(const Saved& record, std::span<const Monitor> monitors);
// The default size centred in the monitor's work area (or at its corner when it does not fit).
Placement default_placement(const Monitor& monitor);

// The path of the file, none when the configuration folder cannot be named.
std::optional<std::string> file_path(const std::optional<std::string>& folder);
// At start: places the window from the file, else by default on its monitor (the primary one
// when it is on none; nothing changes when neither is known).
void restore(const GeometryFile& geometry, WindowOps& window);
// For every move and resize event of the main window.
void on_moved_or_resized(const GeometryFile& geometry, WindowOps& window);
// Writes the pending geometry unless it is the one last written; harmless to repeat.
void flush(const GeometryFile& geometry);
// Writes one record to the file in `folder`; every failure is silent.
void save(const std::optional<std::string>& folder, const Saved& record);

}  // namespace app::window_size
