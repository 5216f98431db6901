// One main-window geometry, as "finestra.json" holds it and as the recorder keeps it, and the
// process's geometry state behind the window-geometry lock.
//
// Units differ on purpose: the position is in physical pixels of the virtual desktop (as the
// window system reports it, possibly negative), the inner size in logical pixels (physical
// divided by the monitor's scale factor), so a size survives a change of scaling.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "protocol/json_record.h"
#include "protocol/json_signed.h"

namespace app::window_size {

struct Saved {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double width = 0;
  double height = 0;
  // x, y, width and height then describe the last normal placement.
  bool maximized = false;

  // The floats compare as numbers.
  friend bool operator==(const Saved&, const Saved&) = default;

  // Read in either form; a missing "maximized" is false, width and height must be numbers.
  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare<Saved>(
        "Saved", r::required<r::I32>("x", &Saved::x), r::required<r::I32>("y", &Saved::y),
        r::required<r::F64>("width", &Saved::width), r::required<r::F64>("height", &Saved::height),
        r::defaulted("maximized", &Saved::maximized, [] { return false; }));
  }
};

// One per application handle. Starts empty and is never persisted itself.
class GeometryState {
 public:
  std::mutex geometry_mutex;              // guards the members below, held across a file write
  std::optional<Saved> pending;           // the latest geometry recorded, written or not
  std::optional<Saved> last_saved;        // the geometry last handed to the writer
  std::optional<std::uint64_t> saved_at;  // when, on the clock's monotonic milliseconds
};

// What the window's geometry rules work on (app/window_size/window_size.h): the state, the
// configuration folder "finestra.json" sits in (none when it cannot be named: nothing is then read
// or written), and the clock the write interval is read on.
struct GeometryFile {
  GeometryState& state;
  std::optional<std::string> folder;
  platform::Clock& clock;
};

}  // namespace app::window_size
