// The tray icon on a private session bus under a virtual display (scripts/with-desktop): the
// real GTK shell with its windows, and a watcher and host of the test's own. These cases prove
// the wiring (registration, properties, the menu over dbusmenu, the clicks); the rules of what
// the tray shows are the pure tables' business.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/assets/front_end_assets.h"
#include "app/context/app_context.h"
#include "app/core/app_state.h"
#include "app/gtk/desktop.h"
#include "app/gtk/tray_host.h"
#include "app/settings/settings.h"
#include "app/tray/panel_placement.h"
#include "app/tray/status_icons.h"
#include "service/logfile.h"
#include "testing/app/fake_status_watcher.h"
#include "testing/app/main_context_owner.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/wait_limit.h"

namespace app::shell {
namespace {
namespace gtk_tray_bus_test {

using test_support::FakeStatusWatcher;

// Compared whole, with the log's warning prefix, so a change of the wording in `TrayHost::create`
// has to be made here too.
constexpr std::string_view kNoHost =
    "AVVISO icona nella barra di sistema non disponibile: nessun host sulla sessione";

// Replies, signals and window changes arrive through the main loop, so the cases wait by running
// it until `done` holds; false means the time limit passed first.
bool run_until(const std::function<bool()>& done) {
  return test_support::pump_main_context_until(test_support::wait_limit(), done);
}

// GIO shares one session connection within a process, so this is the same unique name that the
// tray item registers under.
std::string bus_name() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = g_dbus_connection_get_unique_name(bus);
  g_object_unref(bus);
  return name;
}

class TrayBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-desktop";
    const AppFolders folders = AppFolders::from_environment();
    // A log folder of its own keeps the counted lines apart from other logs.
    logs_ = std::filesystem::path(*folders.local_data_dir()) / "logs-tray";
    ASSERT_THAT(service::logfile::init(logs_.string()), testing_support::IsOk());
    Desktop::Options options;
    // Opening a link is answered as done without starting anything.
    options.shell_seams.open_uri = [](const std::string&) { return true; };
    options.command_handler = [](Invocation&) { return false; };
    desktop_ = std::make_unique<Desktop>(context_, folders, std::move(options));
    // Saved before `build`, as the labels and tooltips below are expected in Italian.
    Settings settings;
    settings.language = "it";
    ASSERT_THAT(Settings::save(desktop_->app(), settings), testing_support::IsOk());
    ASSERT_TRUE(desktop_->build().has_value());
    // The click case looks this window up by its label, so it has to exist beforehand.
    ASSERT_TRUE(desktop_->shell().create_window(panel_window_layout()).has_value());
  }

  void TearDown() override {
    // Null when `SetUp` stopped before making the desktop, as `TearDown` runs even then.
    if (desktop_) desktop_->shut_down();
  }

  GtkShell& shell() { return desktop_->shell(); }
  // A label without a window counts as not visible.
  bool visible(std::string_view label) {
    GtkWindow* window = shell().window(label);
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
  }
  std::size_t no_host_lines() const {
    const auto lines = test_support::log_lines_in(logs_);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), kNoHost));
  }

  test::MainContextOwner main_context_;  // first made, last let go of
  app_context::AppContext context_ = app_context::build(assets::front_end_assets());
  std::filesystem::path logs_;
  // Declared after the context it is built over, and so destroyed before it.
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(TrayBusTest, WithoutAWatcherTheTrayIsUnavailableAndTheWindowStaysReachable) {
  // Succeeds even with no watcher: the absence is only learnt when the name watch answers, which
  // is when the line is written.
  ASSERT_TRUE(shell().create_tray().has_value());
  ASSERT_TRUE(run_until([&] { return no_host_lines() == 1; }));
  EXPECT_FALSE(shell().tray_available());

  shell().hide_window(kMainWindowLabel);
  shell().show_main_window();
  EXPECT_TRUE(run_until([&] { return visible(kMainWindowLabel); }));

  // A watcher that comes later gets the item; the line was written once.
  FakeStatusWatcher watcher(test_support::wait_limit());
  ASSERT_TRUE(watcher.wait_for_registration());
  // The item names itself by its connection's unique name, not by a well-known one.
  EXPECT_EQ(watcher.registrations().front(), bus_name());
  EXPECT_TRUE(run_until([&] { return shell().tray_available(); }));
  // Still one: the line belongs to the first answer of the watch, and the watcher's arrival is a
  // later one.
  EXPECT_EQ(no_host_lines(), 1u);
}

TEST_F(TrayBusTest, TheHostReadsTheItemWalksItsMenuAndClicksIt) {
  FakeStatusWatcher watcher(test_support::wait_limit());
  ASSERT_TRUE(shell().create_tray().has_value());
  ASSERT_TRUE(watcher.wait_for_registration());
  // The name the watcher was given is the address that the host uses for each call below.
  const std::string item = watcher.registrations().front();
  ASSERT_TRUE(run_until([&] { return shell().tray_available(); }));

  EXPECT_EQ(watcher.tooltip_title(item), "Velucarta: Accesso non effettuato");
  EXPECT_EQ(watcher.string_property(item, "Id"), "principale");
  const auto icons = tray::rasterise_icons();
  ASSERT_TRUE(icons.has_value());
  const auto pixmaps = watcher.icon_pixmaps(item);
  ASSERT_TRUE(pixmaps.has_value());
  // No account is signed in, so the faded icon is the one the host must read, at each rasterised
  // size.
  const auto& faded = (*icons)[static_cast<std::size_t>(tray::TrayIcon::Faded)];
  // Asserted before the loop, which indexes both lists.
  ASSERT_EQ(pixmaps->size(), faded.size());
  for (std::size_t i = 0; i < faded.size(); ++i) {
    EXPECT_EQ((*pixmaps)[i].width, faded[i].width);
    EXPECT_EQ((*pixmaps)[i].argb, faded[i].argb) << "size " << faded[i].width;
  }

  const auto menu = watcher.menu_layout(item);
  ASSERT_TRUE(menu.has_value());
  std::vector<std::tuple<std::string, std::string, bool, bool>> seen;
  for (const auto& entry : *menu) {
    seen.emplace_back(entry.type, entry.label, entry.enabled, entry.visible);
  }
  using Row = std::tuple<std::string, std::string, bool, bool>;
  // The rows fix the order as well as the content; "Disconnetti…" is sent though invisible, which
  // shows that such an entry keeps its place in the menu.
  EXPECT_THAT(
      seen,
      testing::ElementsAre(
          Row{"standard", "Accesso non effettuato", false, true}, Row{"separator", "", true, true},
          Row{"standard", "Apri Velucarta", true, true},
          Row{"standard", "Apri la cartella", false, true},
          Row{"standard", "Apri l'archivio nel browser", false, true},
          Row{"separator", "", true, true}, Row{"standard", "Sincronizza ora", false, true},
          Row{"standard", "Impostazioni…", true, true},
          Row{"standard", "Disconnetti…", false, false}, Row{"separator", "", true, true},
          Row{"standard", "Metti in pausa", false, true}, Row{"standard", "Esci", true, true}));

  // "Apri Velucarta" brings the hidden main window back.
  shell().hide_window(kMainWindowLabel);
  // Index 2 is the third row above, "Apri Velucarta"; the id comes from the layout the host read.
  ASSERT_TRUE(watcher.click_menu_item(item, (*menu)[2].id));
  EXPECT_TRUE(run_until([&] { return visible(kMainWindowLabel); }));

  // A refresh after the attention changed: the host hears of the new tooltip and reads it.
  desktop_->app().state().attention.with([](auto& records) { records["a.txt"] = ActivityEntry{}; });
  shell().refresh_tray();
  // The signal carries no text, so the host reads the property again below.
  ASSERT_TRUE(run_until([&] { return watcher.signals_seen("NewToolTip") >= 1; }));
  EXPECT_EQ(watcher.tooltip_title(item),
            "Velucarta: Accesso non effettuato · file da controllare: 1");

  // A host that asks for our own menu gets it; the panel stays as it was.
  ASSERT_TRUE(watcher.context_menu(item, 1700, 1048));
  EXPECT_TRUE(run_until([&] { return shell().tray_host()->menu_popped_up(); }));
  EXPECT_FALSE(visible(kPanelWindowLabel));
}

TEST_F(TrayBusTest, ALeftClickTogglesThePanelBesideThePointAndARestartedWatcherGetsTheItem) {
  auto watcher = std::make_unique<FakeStatusWatcher>(test_support::wait_limit());
  ASSERT_TRUE(shell().create_tray().has_value());
  ASSERT_TRUE(watcher->wait_for_registration());
  const std::string item = watcher->registrations().front();

  // The first click shows the panel, and the same click again, further down, hides it.
  ASSERT_TRUE(watcher->activate(item, 1700, 1048));
  ASSERT_TRUE(run_until([&] { return visible(kPanelWindowLabel); }));
  // No window manager on the virtual screen: the work area is the whole 1920 x 1080 screen.
  const tray::PanelPoint expected =
      tray::place_panel({1700, 1048, 1, 1, false}, 1.0, tray::WorkArea{0, 0, 1920, 1080});
  // Outside the lambda so that a failed wait can print the last position seen.
  int x = 0;
  int y = 0;
  // The window may be visible before it has its final place, so the position is waited for too.
  ASSERT_TRUE(run_until([&] {
    gtk_window_get_position(shell().window(kPanelWindowLabel), &x, &y);
    return x == expected.x && y == expected.y;
  })) << x
      << "," << y;

  ASSERT_TRUE(watcher->activate(item, 1700, 1048));
  EXPECT_TRUE(run_until([&] { return !visible(kPanelWindowLabel); }));

  // The watcher goes and comes back: the item registers with the new one.
  watcher.reset();
  // Waited for, so that the `true` below can only come from the new registration.
  ASSERT_TRUE(run_until([&] { return !shell().tray_available(); }));
  watcher = std::make_unique<FakeStatusWatcher>(test_support::wait_limit());
  ASSERT_TRUE(watcher->wait_for_registration());
  // The same name as before, as the process keeps its bus connection while the watcher is
  // replaced.
  EXPECT_EQ(watcher->registrations().front(), item);
  EXPECT_TRUE(run_until([&] { return shell().tray_available(); }));
}

}  // namespace gtk_tray_bus_test
}  // namespace
}  // namespace app::shell
