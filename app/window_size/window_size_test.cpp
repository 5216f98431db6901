/*
 * Checks the placement arithmetic, the file's line format and the throttled recording of the main
 * window's geometry, without a real window. The pure functions run over tables of cases. The
 * stateful tests build a ScratchApp, whose folder and clock the test drives, set the fake window's
 * fields as a user's action would, send the event and then read the file back. Steps within such a
 * test share one app and one clock, so their order matters: what the file should hold depends on
 * what was written before and how long ago.
 */
#include "app/window_size/window_size.h"

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scratch_app.h"

namespace app::window_size {
namespace {
namespace window_size_window_size_test {

using test::ScratchApp;

Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double s) {
  return Monitor{WorkArea{x, y, w, h}, s};
}

// A window whose queries answer what the test set, and which records every setter call.
class RecordingWindow final : public WindowOps {
 public:
  // The two sizes get a type each although both wrap a LogicalSize. A minimum size and an inner
  // size applied in the wrong order would otherwise compare equal whenever their numbers match.
  struct MinSize {
    LogicalSize size;
    bool operator==(const MinSize&) const = default;
  };
  struct Size {
    LogicalSize size;
    bool operator==(const Size&) const = default;
  };
  struct Move {
    Position position;
    bool operator==(const Move&) const = default;
  };
  // Carries no data, so any two are equal; its place in the list of calls is what a test compares.
  struct Maximize {
    bool operator==(const Maximize&) const = default;
  };
  using Call = std::variant<MinSize, Size, Move, Maximize>;

  // The defaults describe a normal window at (10, 20), 1000 by 700 physical pixels at scale 1.
  // Setting a field to none makes that query fail.
  std::optional<bool> minimized = false;
  std::optional<bool> maximized = false;
  std::optional<Position> position = Position{10, 20};
  std::optional<PhysicalSize> inner = PhysicalSize{1000, 700};
  std::optional<double> scale = 1.0;
  // None until a test sets it, which stands for a window that is on no monitor.
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  // An empty list, which is a successful answer with no monitors, unlike none, which is a failed
  // query.
  std::optional<std::vector<Monitor>> all = std::vector<Monitor>{};
  std::vector<Call> calls;

  std::optional<bool> is_minimized() override { return minimized; }
  std::optional<bool> is_maximized() override { return maximized; }
  std::optional<Position> outer_position() override { return position; }
  std::optional<PhysicalSize> inner_size() override { return inner; }
  std::optional<double> scale_factor() override { return scale; }
  std::optional<Monitor> current_monitor() override { return current; }
  std::optional<Monitor> primary_monitor() override { return primary; }
  std::optional<std::vector<Monitor>> monitors() override { return all; }
  // Setters only append to `calls` and leave the fields alone, so a later query still gives what
  // the test set, not what was applied.
  void set_min_inner_size(LogicalSize size) override { calls.push_back(MinSize{size}); }
  void set_inner_size(LogicalSize size) override { calls.push_back(Size{size}); }
  void set_outer_position(Position p) override { calls.push_back(Move{p}); }
  void maximize() override { calls.push_back(Maximize{}); }
};

// Spells out the calls a placement must cause, in the order `restore` has to make them. Comparing
// whole vectors catches a missing, extra or misplaced call as well as a wrong value.
std::vector<RecordingWindow::Call> applied(const Placement& p) {
  std::vector<RecordingWindow::Call> calls{RecordingWindow::MinSize{p.min_size},
                                           RecordingWindow::Size{p.size},
                                           RecordingWindow::Move{p.position}};
  // A placement without the flag must cause no call at all, since WindowOps has no way to undo a
  // maximize.
  if (p.maximize) calls.push_back(RecordingWindow::Maximize{});
  return calls;
}

TEST(WindowGeometry, DefaultPlacementOnWorkAreasOfEverySize) {
  struct Case {
    const char* what;
    Monitor monitor;
    Placement expected;
  };
  // The expected numbers leave 16 by 40 logical pixels around the inner size for the frame. At
  // 1920x1040 and 1.25 the area is 1536 by 832 logical pixels, and the size is 75% of that width
  // and 92% of that height: 1152 by 765.44. The frame is then (1152 + 16) * 1.25 = 1460 physical
  // pixels wide, and (1920 - 1460) / 2 = 230 is the left edge.
  const Case cases[] = {
      {"1920x1040 at 1.25",
       monitor(0, 0, 1920, 1040, 1.25),
       {{720, 440}, {1152, 765.44}, {230, 17}, false}},
      {"1024x600 at 1", monitor(0, 0, 1024, 600, 1), {{720, 440}, {940, 560}, {34, 0}, false}},
      {"smaller than the default window",
       monitor(100, 50, 600, 400, 1),
       {{584, 360}, {584, 360}, {100, 50}, false}},
      {"tiny: the available size never drops below 320x240",
       monitor(0, 0, 200, 100, 1),
       {{320, 240}, {320, 240}, {0, 0}, false}},
      {"a scale below 1 counts as 1",
       monitor(0, 0, 1024, 600, 0.5),
       {{720, 440}, {940, 560}, {34, 0}, false}},
      {"large and scaled: capped at 1180x860",
       monitor(-3840, 0, 7680, 4320, 2),
       {{720, 440}, {1180, 860}, {-1196, 1260}, false}},
      {"a very large scale",
       monitor(0, 0, 1920, 1080, 100),
       {{320, 240}, {320, 240}, {0, 0}, false}},
  };
  for (const Case& c : cases) {
    const Placement placed = default_placement(c.monitor);
    EXPECT_EQ(placed.min_size, c.expected.min_size) << c.what;
    // The sizes come from divisions and fractions of doubles, so they are compared with a
    // tolerance; the position is in whole pixels and must match exactly.
    EXPECT_NEAR(placed.size.width, c.expected.size.width, 1e-9) << c.what;
    EXPECT_NEAR(placed.size.height, c.expected.size.height, 1e-9) << c.what;
    EXPECT_EQ(placed.position, c.expected.position) << c.what;
    EXPECT_FALSE(placed.maximize) << c.what;
  }
}

TEST(WindowGeometry, SavedRecordsArePulledInsideTheirMonitor) {
  const std::vector<Monitor> one{monitor(0, 0, 1920, 1040, 1)};
  // The second monitor starts exactly where the first ends, at x = 1920, so one pixel decides
  // which of them holds a probe.
  const std::vector<Monitor> two{monitor(0, 0, 1920, 1040, 1), monitor(1920, 0, 1280, 1024, 2)};
  struct Case {
    const char* what;
    Saved saved;
    std::vector<Monitor> monitors;
    std::optional<Placement> expected;  // none: the default placement
  };
  // In the first row the frame needs 1000 + 16 pixels, so the left edge moves from 1500 to 1920 -
  // 1016 = 904. The edge rows add the probe offset: 1800 + 120 = 1920 is already outside, and so
  // is 1016 + 24 = 1040, while 1015 + 24 = 1039 is the last row inside. There the top becomes 1040
  // - (600 + 40) = 400.
  const Case cases[] = {
      {"pulled left so the frame ends at the right edge",
       {1500, 100, 1000, 700, false},
       one,
       Placement{{720, 440}, {1000, 700}, {904, 100}, false}},
      {"a width far above the work area",
       {0, 0, 5000, 700, false},
       one,
       Placement{{720, 440}, {1904, 700}, {0, 0}, false}},
      {"a size far below the minimum",
       {0, 0, 300, 100, false},
       one,
       Placement{{720, 440}, {720, 440}, {0, 0}, false}},
      {"maximized keeps its normal geometry",
       {10, 10, 800, 600, true},
       one,
       Placement{{720, 440}, {800, 600}, {10, 10}, true}},
      {"the probe decides the monitor: the second, scaled",
       {1900, 10, 800, 600, false},
       two,
       // Probe at 2140: on the second monitor, whose 1280 px hold 624 logical pixels.
       // Its frame fills the work area's height, so the top is pulled up to it.
       Placement{{624, 440}, {624, 472}, {1920, 0}, false}},
      {"a probe left of every monitor", {-200, 10, 800, 600, false}, one, std::nullopt},
      {"a probe on the right edge is outside", {1800, 10, 800, 600, false}, one, std::nullopt},
      {"a probe on the bottom edge is outside", {10, 1016, 800, 600, false}, one, std::nullopt},
      {"a probe just inside the bottom edge",
       {10, 1015, 800, 600, false},
       one,
       Placement{{720, 440}, {800, 600}, {10, 400}, false}},
      {"no monitor at all", {10, 10, 800, 600, false}, {}, std::nullopt},
      {"a width that is not finite",
       {10, 10, std::numeric_limits<double>::infinity(), 600, false},
       one,
       std::nullopt},
      {"a probe past the end of the range saturates onto the last pixel",
       {std::numeric_limits<std::int32_t>::max(), 10, 800, 600, false},
       {monitor(std::numeric_limits<std::int32_t>::max() - 10, 0, 100, 100, 1)},
       Placement{
           {320, 240}, {320, 240}, {std::numeric_limits<std::int32_t>::max() - 10, 0}, false}},
  };
  for (const Case& c : cases) {
    const auto placed = saved_placement(c.saved, c.monitors);
    // Stops the test on a mismatch, because the comparison below dereferences both optionals once
    // `placed` holds a value.
    ASSERT_EQ(placed.has_value(), c.expected.has_value()) << c.what;
    if (placed) {
      EXPECT_EQ(*placed, *c.expected) << c.what;
    }
  }
}

TEST(WindowGeometry, TheFileLineReadsBackAsTheRecord) {
  struct Case {
    Saved saved;
    std::string line;
  };
  // The numbers cover the forms a double can take: an integral value with its ".0", a fraction in
  // its shortest form, and 1e22, which is written with an exponent and gets no ".0".
  const Case cases[] = {
      {{904, 100, 1000, 700, false},
       R"({"x":904,"y":100,"width":1000.0,"height":700.0,"maximized":false})"},
      {{-1920, -5, 1152, 765.44, true},
       R"({"x":-1920,"y":-5,"width":1152.0,"height":765.44,"maximized":true})"},
      {{0, 0, 0.1, 1e22, false}, R"({"x":0,"y":0,"width":0.1,"height":1e+22,"maximized":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.saved), c.line);
    EXPECT_EQ(decode(c.line), c.saved) << c.line;
  }
  // Only the writing is checked here. NaN never equals itself, and a null width makes the line
  // unreadable, so this record cannot make the round trip.
  const Saved odd{1, 2, std::nan(""), -std::numeric_limits<double>::infinity(), false};
  EXPECT_EQ(encode(odd), R"({"x":1,"y":2,"width":null,"height":null,"maximized":false})");
}

TEST(WindowGeometry, ReadingIsLenientOnlyWhereAllowed) {
  const Saved plain{10, 20, 800, 600, false};
  struct Case {
    std::string text;
    std::optional<Saved> read;
  };
  // The refused rows each break one rule: a fractional x, a null width, a repeated key, an x one
  // above the largest 32-bit integer, a missing x, a number for the flag, text after the value, an
  // array that is too short, and an empty file.
  const Case cases[] = {
      {R"( {"height":600,"width":800,"y":20,"x":10} )", plain},
      {R"({"x":10,"y":20,"width":800,"height":600,"extra":[1],"maximized":false})", plain},
      {R"([10,20,800,600])", plain},
      {R"([10,20,800.0,600.0,true])", Saved{10, 20, 800, 600, true}},
      {R"({"x":10.5,"y":20,"width":800,"height":600})", std::nullopt},
      {R"({"x":10,"y":20,"width":null,"height":600})", std::nullopt},
      {R"({"x":10,"x":11,"y":20,"width":800,"height":600})", std::nullopt},
      {R"({"x":2147483648,"y":20,"width":800,"height":600})", std::nullopt},
      {R"({"y":20,"width":800,"height":600})", std::nullopt},
      {R"({"x":10,"y":20,"width":800,"height":600,"maximized":1})", std::nullopt},
      {R"({"x":10,"y":20,"width":800,"height":600} x)", std::nullopt},
      {R"([10,20,800])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.read) << c.text;
}

TEST(WindowGeometry, RestorePlacesFromTheFileOrByDefault) {
  const Monitor screen = monitor(0, 0, 1920, 1040, 1);
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::optional<Monitor> current, primary;
    std::optional<Placement> expected;  // none: nothing applied
    // Whether the app holds a geometry to write after the restore. That is so only when the file
    // was used; a default placement leaves nothing pending.
    bool pending;
  };
  const Placement from_file{{720, 440}, {1000, 700}, {904, 100}, false};
  // Taken from the function itself, so this test checks only when the default is chosen; its
  // numbers have a test of their own.
  const Placement by_default = default_placement(screen);
  const Case cases[] = {
      {"from the file", R"({"x":1500,"y":100,"width":1000,"height":700})", std::nullopt,
       std::nullopt, from_file, true},
      {"no file", std::nullopt, screen, std::nullopt, by_default, false},
      {"an unusable file, on no monitor: the primary", "{", std::nullopt, screen, by_default,
       false},
      {"a place no monitor shows", R"({"x":5000,"y":100,"width":1000,"height":700})", screen,
       std::nullopt, by_default, false},
      {"no monitor known: nothing changes", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    // A new app for each row, so that no pending geometry or file carries over from the row
    // before.
    ScratchApp scratch;
    if (c.file) scratch.home.write("conf/velucarta/finestra.json", *c.file);
    RecordingWindow window;
    window.all = std::vector<Monitor>{screen};
    window.current = c.current;
    window.primary = c.primary;
    restore(scratch.app.geometry_file(), window);
    EXPECT_EQ(window.calls,
              c.expected ? applied(*c.expected) : std::vector<RecordingWindow::Call>{})
        << c.what;
    EXPECT_EQ(scratch.app.geometry().pending.has_value(), c.pending) << c.what;
    // Quitting right after a restore writes the file when a geometry was restored.
    flush(scratch.app.geometry_file());
    if (c.pending) {
      // The file now holds the corrected x of 904, not the 1500 it was read with: what becomes
      // pending is the placement as applied.
      EXPECT_EQ(scratch.home.read("conf/velucarta/finestra.json"),
                encode(Saved{904, 100, 1000, 700, false}))
          << c.what;
    } else {
      // After a default placement the flush leaves the disk as it was: a missing file stays
      // missing and the unusable "{" is not overwritten.
      EXPECT_EQ(scratch.home.read("conf/velucarta/finestra.json"), c.file) << c.what;
    }
  }
}

TEST(WindowGeometry, MovesAreWrittenOncePerSecondAndFlushWritesTheRest) {
  ScratchApp scratch;
  scratch.clock->advance(5000);
  RecordingWindow window;
  const auto file = [&] { return scratch.home.read("conf/velucarta/finestra.json"); };

  window.position = Position{100, 100};
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(file(), encode({100, 100, 1000, 700, false})) << "the first move is written";

  // The clock counts milliseconds, so 999 is the longest wait that still holds a write back; the
  // single one added next completes the second.
  scratch.clock->advance(999);
  window.position = Position{200, 100};
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(file(), encode({100, 100, 1000, 700, false})) << "within the second: pending";

  scratch.clock->advance(1);
  // Physical pixels are saved as logical ones: 1500 / 1.5 = 1000 and 900 / 1.5 = 600.
  window.inner = PhysicalSize{1500, 900};
  window.scale = 1.5;
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(file(), encode({200, 100, 1000, 600, false})) << "a whole second later";

  // Minimized: nothing recorded. Maximized: the normal geometry with the flag.
  scratch.clock->advance(5000);
  window.minimized = true;
  // Windows parks minimized windows at this position. Recording it would make the next start look
  // for a place no monitor shows.
  window.position = Position{-32000, -32000};
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(file(), encode({200, 100, 1000, 600, false}));
  window.minimized = std::nullopt;  // a failed query counts as not minimized
  // The position is still the parked one, yet the file keeps (200, 100) and 1000 by 600: a
  // maximized window changes only the flag of the last normal record.
  window.maximized = true;
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(file(), encode({200, 100, 1000, 600, true}));

  // An unchanged geometry is not written again, even after the interval.
  std::filesystem::remove(scratch.home / "conf/velucarta/finestra.json");
  // With the file deleted, any write would bring it back, so its absence proves that none took
  // place. The interval has passed, which leaves the unchanged record as the only reason.
  scratch.clock->advance(5000);
  on_moved_or_resized(scratch.app.geometry_file(), window);
  flush(scratch.app.geometry_file());
  EXPECT_EQ(file(), std::nullopt);

  // A failed query skips the event.
  window.maximized = false;
  // Without the scale the physical size cannot be turned into a logical one, so no record can be
  // made.
  window.scale = std::nullopt;
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(file(), std::nullopt);

  // Pending within the second, then the flush writes it; a second flush writes nothing.
  window.scale = 1.0;
  window.position = Position{300, 300};
  on_moved_or_resized(scratch.app.geometry_file(), window);
  scratch.clock->advance(10);
  // Only 10 ms after the last write, so this position stays pending until the flush, which does
  // not wait for the interval.
  window.position = Position{400, 300};
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(file(), encode({300, 300, 1500, 900, false}));
  flush(scratch.app.geometry_file());
  EXPECT_EQ(file(), encode({400, 300, 1500, 900, false}));
  std::filesystem::remove(scratch.home / "conf/velucarta/finestra.json");
  flush(scratch.app.geometry_file());
  EXPECT_EQ(file(), std::nullopt);
}

// The flag needs an earlier normal geometry to go with. With none recorded, the maximized window's
// own size must not be taken for it.
TEST(WindowGeometry, AMaximizeBeforeAnyRecordRecordsNothing) {
  ScratchApp scratch;
  RecordingWindow window;
  window.maximized = true;
  on_moved_or_resized(scratch.app.geometry_file(), window);
  flush(scratch.app.geometry_file());
  EXPECT_FALSE(scratch.app.geometry().pending.has_value());
  EXPECT_FALSE(scratch.home.exists("conf/velucarta/finestra.json"));
}

TEST(WindowGeometry, AFailedWriteStillCountsAsWritten) {
  ScratchApp scratch;
  scratch.home.mkdir("conf/velucarta/finestra.json.tmp");  // the write cannot open its sibling
  RecordingWindow window;
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_FALSE(scratch.home.exists("conf/velucarta/finestra.json"));
  // The path is clear again, so from here on a write would succeed if one were tried.
  std::filesystem::remove(scratch.home / "conf/velucarta/finestra.json.tmp");
  scratch.clock->advance(2000);
  // The geometry is the one whose write failed, and two seconds have passed. Neither this event
  // nor the flush tries it again, because a failed write is remembered as the last one written.
  on_moved_or_resized(scratch.app.geometry_file(), window);
  flush(scratch.app.geometry_file());
  EXPECT_FALSE(scratch.home.exists("conf/velucarta/finestra.json"));
  // A move by one pixel makes a different record, which is enough for the next event to write.
  window.position = Position{11, 20};
  on_moved_or_resized(scratch.app.geometry_file(), window);
  EXPECT_EQ(scratch.home.read("conf/velucarta/finestra.json"), encode({11, 20, 1000, 700, false}));
  // Without a configuration folder nothing is written and nothing fails.
  const App nameless(AppFolders::from({}), scratch.clock);
  on_moved_or_resized(nameless.geometry_file(), window);
  flush(nameless.geometry_file());
  EXPECT_EQ(file_path(nameless.folders().config_dir()), std::nullopt);
}

}  // namespace window_size_window_size_test
}  // namespace
}  // namespace app::window_size
