/*
 * Answers the geometry rules' questions about one GTK window and applies the sizes and positions
 * they choose. Reads multiply GTK's application pixels by a whole-number scale to give physical
 * pixels, and a position is divided by it on the way back; sizes are set in logical pixels and
 * need no scale. The window's own scale serves its size and position, a monitor's scale serves
 * that monitor's work area. An empty optional means the answer cannot be had.
 */
#include "app/gtk/gtk_window_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <gtk/gtk.h>

namespace app::shell {

namespace {

// At scale 2, a work area of 1920 by 1040 starting at x 1920 becomes 3840 by 2080 starting at x
// 3840. Width and height are clamped at zero before the cast, where a negative value would wrap to
// a huge one; the origin stays signed.
window_size::Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  window_size::Monitor described;
  described.work_area = window_size::WorkArea{
      .x = area.x * scale,
      .y = area.y * scale,
      .width = static_cast<std::uint32_t>(std::max(0, area.width) * scale),
      .height = static_cast<std::uint32_t>(std::max(0, area.height) * scale),
  };
  described.scale_factor = scale;
  return described;
}

int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// The range must be settled before the cast to int. NaN, infinity and 0.4 all give 1, the smallest
// size GTK accepts in a resize; 799.5 gives 800; 1e12 gives the largest int.
int to_application_pixels(double logical) {
  if (!std::isfinite(logical) || logical < 1) return 1;
  if (logical > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(std::lround(logical));
}

}  // namespace

bool GtkWindowOps::positions_known() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // Comparing the type's name as text needs no Wayland header of GDK.
  return display != nullptr && std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkWaylandDisplay";
}

std::optional<bool> GtkWindowOps::is_minimized() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (surface == nullptr) return false;  // never shown, so not minimized
  // The state is a set of flags, so the one bit is masked out rather than compared whole.
  return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<bool> GtkWindowOps::is_maximized() { return gtk_window_is_maximized(window_) != 0; }

std::optional<window_size::Position> GtkWindowOps::outer_position() {
  if (!positions_known()) return std::nullopt;
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int scale = scale_of(window_);
  return window_size::Position{x * scale, y * scale};
}

std::optional<window_size::PhysicalSize> GtkWindowOps::inner_size() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  // Tested before the casts to unsigned below, so a negative size cannot wrap.
  if (width <= 0 || height <= 0) return std::nullopt;
  const int scale = scale_of(window_);
  return window_size::PhysicalSize{static_cast<std::uint32_t>(width * scale),
                                   static_cast<std::uint32_t>(height * scale)};
}

std::optional<double> GtkWindowOps::scale_factor() { return scale_of(window_); }

std::optional<window_size::Monitor> GtkWindowOps::current_monitor() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // A window that is not yet realized has no surface, hence no current monitor; primary_monitor
  // needs only the display.
  if (surface == nullptr || display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
  if (monitor == nullptr) return std::nullopt;
  return monitor_of(monitor);
}

std::optional<window_size::Monitor> GtkWindowOps::primary_monitor() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a primary the first monitor stands in, as the window system itself would place.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  return monitor_of(monitor);
}

std::optional<std::vector<window_size::Monitor>> GtkWindowOps::monitors() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // No display gives no answer, while a display without monitors gives an empty list.
  if (display == nullptr) return std::nullopt;
  std::vector<window_size::Monitor> all;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
      all.push_back(monitor_of(monitor));
    }
  }
  return all;
}

void GtkWindowOps::set_min_inner_size(window_size::LogicalSize size) {
  GdkGeometry hints{};
  hints.min_width = to_application_pixels(size.width);
  hints.min_height = to_application_pixels(size.height);
  // Only the minimum size is flagged as set, so GTK ignores the zeroed fields of the hints.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void GtkWindowOps::set_inner_size(window_size::LogicalSize size) {
  gtk_window_resize(window_, to_application_pixels(size.width), to_application_pixels(size.height));
}

void GtkWindowOps::set_outer_position(window_size::Position position) {
  if (!positions_known()) return;
  const int scale = scale_of(window_);
  // Reverses outer_position: at scale 2, GTK's 150 is read as 300, and 300 / 2 is 150 again. The
  // divisor is at least 1.
  gtk_window_move(window_, position.x / scale, position.y / scale);
}

void GtkWindowOps::maximize() { gtk_window_maximize(window_); }

}  // namespace app::shell
