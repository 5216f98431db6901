// A GTK window as the geometry rules see it. GTK counts in application pixels, which are the
// logical pixels of those rules (GTK 3 scales by whole numbers); positions and work areas are
// turned into physical pixels by the monitor's scale. Under Wayland a window can neither read
// nor set its position, so those queries fail and the position setter does nothing: only the
// size is restored there.
#pragma once

#include "app/window_size/window_size.h"

typedef struct _GtkWindow GtkWindow;

namespace app::shell {

// Main thread only; the window must outlive it.
class GtkWindowOps final : public window_size::WindowOps {
 public:
  explicit GtkWindowOps(GtkWindow* window) : window_(window) {}

  std::optional<bool> is_minimized() override;
  std::optional<bool> is_maximized() override;
  std::optional<window_size::Position> outer_position() override;
  std::optional<window_size::PhysicalSize> inner_size() override;
  std::optional<double> scale_factor() override;
  std::optional<window_size::Monitor> current_monitor() override;
  std::optional<window_size::Monitor> primary_monitor() override;
  std::optional<std::vector<window_size::Monitor>> monitors() override;

  void set_min_inner_size(window_size::LogicalSize size) override;
  void set_inner_size(window_size::LogicalSize size) override;
  void set_outer_position(window_size::Position position) override;
  void maximize() override;

 private:
  bool positions_known() const;

  GtkWindow* window_;
};

}  // namespace app::shell
