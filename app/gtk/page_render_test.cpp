// The page as WebKitGTK draws it in the program's own windows, under a virtual display
// (scripts/with-desktop): the real shell serving the real asset table, every screen a person
// reaches, in Italian with the light theme and in English with the dark one. The native side's
// answers are the test's, so one start per language walks through every screen; at each the test
// reads what the engine applied (the style sheet's rules, the font, a few computed styles that
// the page's Chromium tests read too, the images) and takes a snapshot of the web view, which
// must not be blank and must hold the brand's orange (the images) or the theme's. The snapshots are written into the
// build tree (page-screens/) for a person to look at. Every wait watches the page and is bounded
// by VELUCARTA_E2E_WAIT_SECONDS.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/assets/front_end_assets.h"
#include "app/context/app_context.h"
#include "app/gtk/desktop.h"
#include "testing/app/app_harness.h"
#include "testing/app/main_context_owner.h"
#include "testing/app/page_script.h"
#include "testing/wait_limit.h"
#include "ui_text/ui_text.h"

namespace app::shell {
namespace {
namespace gtk_page_render_test {

using nlohmann::json;

// The theme's values as the style sheet defines them, as an engine reports computed colours.
struct Theme {
  const char* name;
  const char* primary;  // the primary button's background
  const char* surface;  // a card's background
  std::uint32_t accent;   // 0xRRGGBB, as the snapshot holds them
  std::uint32_t primary_rgb;
};
constexpr Theme kLight{"light", "rgb(201, 72, 0)", "rgb(255, 255, 255)", 0xfc5e00, 0xc94800};
constexpr Theme kDark{"dark", "rgb(217, 86, 11)", "rgb(32, 36, 44)", 0xff7a2e, 0xd9560b};
// The product's orange, in the wordmark and the symbol in both themes.
constexpr std::uint32_t kBrandOrange = 0xfc5e00;

struct Walk {
  const char* language;
  const Theme* theme;
};

// What the engine applied on the screen shown: JSON with the sheet's rules, the font, the
// computed styles the screens' classes get, and the images shown that did not load or are drawn
// with no width.
constexpr const char* kRendered = R"js(
  await document.fonts.ready;
  let rules = 0;
  for (const sheet of document.styleSheets) {
    try { rules += sheet.cssRules.length; } catch (e) {}
  }
  const style = (selector, property) => {
    const element = [...document.querySelectorAll(selector)].find((e) => e.offsetParent !== null);
    return element ? getComputedStyle(element)[property] : null;
  };
  const broken = [...document.images]
    .filter((img) => img.offsetParent !== null &&
                     !(img.complete && img.naturalWidth > 0 && img.offsetWidth > 0))
    .map((img) => img.getAttribute('src'));
  return {
    rules,
    family: getComputedStyle(document.body).fontFamily,
    nunito: [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Nunito' &&
                                            f.status === 'loaded'),
    primary: style('button.primary', 'backgroundColor'),
    card: style('.card', 'backgroundColor'),
    radius: style('.card', 'borderTopLeftRadius'),
    sidebar: style('.sidebar', 'width'),
    narrow: window.innerWidth <= 820,
    broken,
  };
)js";

// The pairs of letters a line break fell between in the element's text, and its count of lines:
// a path breaks after a separator, never inside a name that fits on a line.
constexpr const char* kBreaksInsideNames = R"js(
  const element = document.querySelector(selector);
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const letters = [];
  for (let node; (node = walker.nextNode());) {
    for (let i = 0; i < node.length; ++i) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      // A position at a soft break may be reported as an empty box at the end of the line.
      const box = [...range.getClientRects()].find((rect) => rect.width > 0);
      letters.push({letter: node.data[i], top: box ? box.top : null});
    }
  }
  const word = /[\p{L}\p{N}]/u;
  let top = null, lines = 1;
  const inside = [];
  letters.forEach(({letter, top: at}, i) => {
    if (at === null) return;
    if (top !== null && at > top + 2) {
      ++lines;
      const before = letters[i - 1].letter;
      if (word.test(before) && word.test(letter)) inside.push(before + letter);
    }
    top = at;
  });
  return {inside, lines};
)js";

// A snapshot of the visible part of a web view; none if the view gave none.
cairo_surface_t* snapshot(WebKitWebView* view) {
  struct Outcome {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } outcome;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto& out = *static_cast<Outcome*>(data);
        out.surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out.done = true;
      },
      &outcome);
  // The outcome lives on this frame: the wait ends only when the callback has run.
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  return outcome.surface;
}

struct Pixels {
  std::size_t colours = 0;  // distinct colours
  std::size_t brand = 0;    // pixels within a few steps of the brand's or the theme's orange
};

bool near(std::uint32_t pixel, std::uint32_t colour) {
  const auto channel = [](std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xff); };
  for (int shift : {0, 8, 16}) {
    if (std::abs(channel(pixel, shift) - channel(colour, shift)) > 6) return false;
  }
  return true;
}

Pixels count_pixels(cairo_surface_t* surface, const Theme& theme) {
  Pixels pixels;
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::set<std::uint32_t> seen;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgb = row[x] & 0xffffffu;
      if (seen.size() < 4096) seen.insert(rgb);
      if (near(rgb, kBrandOrange) || near(rgb, theme.accent) || near(rgb, theme.primary_rgb)) {
        ++pixels.brand;
      }
    }
  }
  pixels.colours = seen.size();
  return pixels;
}

class PageRenderTest : public ::testing::TestWithParam<Walk> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-desktop";
    const Walk walk = GetParam();
    answers_ = signed_out(walk);
    Desktop::Options options;
    options.shell_seams = GtkShell::Seams::system();
    options.shell_seams.open_uri = [](const std::string&) { return true; };
    options.command_handler = [this](Invocation& invocation) {
      const auto found = answers_.find(invocation.name);
      if (found == answers_.end()) {
        invocation.reply.resolve("null");
      } else if (found->second.contains("reject")) {
        invocation.reply.reject(found->second["reject"].dump());
      } else {
        invocation.reply.resolve(found->second["value"].dump());
      }
      return true;
    };
    desktop_ =
        std::make_unique<Desktop>(context_, AppFolders::from_environment(), std::move(options));
    ASSERT_TRUE(desktop_->build().has_value());
    ASSERT_TRUE(desktop_->shell().create_window(panel_window_layout()).has_value());
    main_ = desktop_->shell().web_view("main");
    screens_ = std::filesystem::path(VELUCARTA_TREE) / "page-screens";
    std::filesystem::create_directories(screens_);
  }

  void TearDown() override {
    if (desktop_) desktop_->shut_down();
  }

  bool run_until(const std::function<bool()>& done) const {
    return test_support::run_loop_until(done, patience_);
  }

  std::optional<json> in_page(WebKitWebView* view, const std::string& body) const {
    return test_support::run_in_page(view, body, patience_);
  }

  static json info(const Walk& walk) {
    return {{"version", "1.7.3"},
            {"channel", "stable"},
            {"language", walk.language},
            {"theme", walk.theme->name},
            {"device_name", "computer"},
            {"wiped", false},
            {"links",
             {{"website", "https://velucarta.example/"},
              {"company", "https://brontel.example/"},
              {"provider", "https://ferrovane.example/"}}}};
  }

  static std::map<std::string, json> signed_out(const Walk& walk) {
    return {
        {"app_info", {{"value", info(walk)}}},
        {"status",
         {{"value",
           {{"configured", false}, {"starting", false}, {"status", nullptr}, {"error", nullptr}}}}},
        {"keychain_status", {{"value", {{"state", "ok"}, {"saved", true}}}}},
        {"recent_activity", {{"value", json::array()}}},
        {"attention", {{"value", json::array()}}},
        {"pending_mass_changes", {{"value", json::array()}}},
        {"default_folder", {{"value", "/home/utente/Velucarta"}}},
        {"check_setup_folder", {{"value", true}}},
        {"check_change_folder", {{"value", true}}},
        {"check_server",
         {{"value",
           {{"client_supported", true}, {"browser_login", false}, {"tenant_name", "Studio Rossi"}}}}},
        {"login",
         {{"value",
           {{"result", "two_factor_required"}, {"challenge_id", "c1"}, {"methods", {"totp"}}}}}},
        {"get_protection",
         {{"value",
           {{"delete_threshold", 10},
            {"confirm_deletes", true},
            {"exclusions", json::array()},
            {"default_exclusions", {"~$*", "*.tmp", ".DS_Store"}},
            {"threshold_min", 5},
            {"threshold_max", 500}}}}},
        {"diagnostics", {{"value", "Velucarta 1.7.3\n"}}},
        {"trash_available", {{"value", true}}},
        {"trash_list",
         {{"value",
           {{"items",
             {{{"id", "t1"},
               {"kind", "file"},
               {"name", "preventivo.pdf"},
               {"original_path", "Clienti/Rossi/preventivo.pdf"},
               {"original_parent_id", "p1"},
               {"size", 2048},
               {"item_count", nullptr},
               {"deleted_at", "2026-03-10T08:15:00Z"},
               {"deleted_from", "this_device"},
               {"sha256", nullptr}}}},
            {"next_cursor", nullptr},
            {"has_more", false}}}}},
    };
  }

  // A signed-in status with `extra` over an idle engine.
  static json configured(json extra = json::object()) {
    json status = {{"state", {{"state", "idle"}}},
                   {"paused", false},
                   {"pending_mass_changes", 0},
                   {"pending_deletes", 0},
                   {"perimeters", json::array()}};
    status.update(extra);
    return {{"configured", true}, {"starting", false}, {"status", status}, {"error", nullptr}};
  }

  // Resizes the main window as a person would and waits until the page has the new size.
  ::testing::AssertionResult resize_main(int width, int height) {
    gtk_window_resize(desktop_->shell().window("main"), width, height);
    return shows(main_, "window.innerWidth === " + std::to_string(width) +
                            " && window.innerHeight === " + std::to_string(height));
  }

  void answer(const std::string& command, json value) { answers_[command] = {{"value", value}}; }

  void emit(const std::string& event, const json& payload = nullptr) {
    desktop_->shell().emit_to("main", event, payload.dump());
  }

  // Runs `action` (script) until `shown` (script ending in a truth value) holds: a click the
  // page was not ready for is lost, so it is made again until its effect shows.
  ::testing::AssertionResult act_until(WebKitWebView* view, const std::string& action,
                                       const std::string& shown) {
    const bool done = run_until([&] {
      const auto seen = in_page(view, "return " + shown + ";");
      if (seen && *seen == json(true)) return true;
      if (!action.empty()) (void)in_page(view, action + "; return true;");
      return false;
    });
    if (done) return ::testing::AssertionSuccess();
    const auto text = in_page(view, "return document.body.innerText;");
    return ::testing::AssertionFailure() << "the page shows:\n" << (text ? text->dump() : "none");
  }

  ::testing::AssertionResult shows(WebKitWebView* view, const std::string& shown) {
    return act_until(view, "", shown);
  }

  static std::string click(const std::string& selector) {
    return "document.querySelector(" + json(selector).dump() + ")?.click()";
  }

  static std::string type_into(const std::string& selector, const std::string& text) {
    return "(() => { const f = document.querySelector(" + json(selector).dump() +
           "); if (!f) return; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "
           "'value').set.call(f, " +
           json(text).dump() + "); f.dispatchEvent(new Event('input', {bubbles: true})); })()";
  }

  // What the engine drew for the screen shown: the checks above, and its snapshot kept as
  // page-screens/<language>-<screen>.png.
  void expect_rendered(WebKitWebView* view, const std::string& screen) {
    SCOPED_TRACE(screen);
    const Walk walk = GetParam();
    // A screen just drawn may still be fetching or decoding its images and faces: what counts is
    // what it shows once they came, which a loaded machine makes later.
    ASSERT_TRUE(shows(view,
                      "document.fonts.status === 'loaded' && [...document.images].every((img) => "
                      "img.offsetParent === null || img.complete)"));
    const auto rendered = in_page(view, kRendered);
    ASSERT_TRUE(rendered && rendered->is_object());
    const json& r = *rendered;
    EXPECT_GT(r["rules"].get<int>(), 0) << "the style sheet did not apply";
    EXPECT_TRUE(r["family"].get<std::string>().starts_with("Nunito")) << r["family"];
    EXPECT_TRUE(r["nunito"].get<bool>()) << "no Nunito face loaded";
    if (!r["primary"].is_null()) {
      EXPECT_EQ(r["primary"], std::string(walk.theme->primary));
    }
    if (!r["card"].is_null()) {
      EXPECT_EQ(r["card"], std::string(walk.theme->surface));
      EXPECT_EQ(r["radius"], "16px");
    }
    if (!r["sidebar"].is_null()) {
      EXPECT_EQ(r["sidebar"], r["narrow"].get<bool>() ? "200px" : "236px");
    }
    EXPECT_EQ(r["broken"], json::array()) << "images that did not load";

    cairo_surface_t* surface = snapshot(view);
    ASSERT_NE(surface, nullptr) << "no snapshot";
    const Pixels pixels = count_pixels(surface, *walk.theme);
    EXPECT_GT(pixels.colours, 16u) << "a blank snapshot";
    EXPECT_GT(pixels.brand, 8u) << "no brand colour in the snapshot";
    const std::string file = std::string(walk.language) + "-" + screen + ".png";
    cairo_surface_write_to_png(surface, (screens_ / file).c_str());
    cairo_surface_destroy(surface);
  }

  test::MainContextOwner main_context_;  // first made, last let go of
  const std::chrono::seconds patience_ = test_support::wait_limit();
  const app_context::AppContext context_ = app_context::build(assets::front_end_assets());
  std::map<std::string, json> answers_;
  std::unique_ptr<Desktop> desktop_;
  WebKitWebView* main_ = nullptr;
  std::filesystem::path screens_;
};

TEST_P(PageRenderTest, EveryScreenIsDrawnWithItsStylesFontAndImages) {
  const Walk walk = GetParam();
  WebKitWebView* main = main_;

  // The wizard: sign-in, the two-step code, the folder, the summary.
  ASSERT_TRUE(shows(main, "document.querySelector('#server-url') !== null"));
  expect_rendered(main, "1-sign-in");
  ASSERT_TRUE(act_until(main,
                        type_into("#server-url", "archivio.example") + ";" +
                            type_into("input[type=email]", "mario@studio.example") + ";" +
                            type_into("input[type=password]", "segreto") + ";" +
                            click("form.login-form button[type=submit]"),
                        "document.querySelector('input.code') !== null"));
  expect_rendered(main, "2-two-step");
  ASSERT_TRUE(act_until(main, type_into("input.code", "123456") + ";" + click("form .primary"),
                        "document.querySelector('.stack > .path') !== null"));
  expect_rendered(main, "3-folder");
  ASSERT_TRUE(act_until(main, click(".stack > .actions .primary"),
                        "document.querySelector('dd.path') !== null"));
  expect_rendered(main, "4-summary");

  // Signed in: the first choice of what to sync over the shell, then the welcome tour.
  json signed_in = info(walk);
  signed_in.update({{"server_url", "https://archivio.example"},
                    {"email", "mario@studio.example"},
                    {"local_root", "/home/utente/Velucarta/un-nome-di-cartella-molto-lungo-che-"
                                   "non-entra-in-una-riga-sola/Documenti"},
                    {"welcome_shown", false}});
  answer("app_info", signed_in);
  answer("status", configured({{"first_choice", true}}));
  const auto folder = [](const char* id, const char* name) {
    return json{{"id", id},         {"parent", nullptr}, {"name", name},         {"size", 1048576},
                {"files", 12},      {"local_size", 0},   {"online_only", false}};
  };
  answer("selection_view", {{"first_choice", true},
                            {"ready", true},
                            {"total_size", 2097152},
                            {"total_files", 24},
                            {"total_local", 0},
                            {"workspaces_available", false},
                            {"spaces", json::array()},
                            {"free_disk", nullptr},
                            {"root_files", 0},
                            {"root_files_size", 0},
                            {"folders", {folder("a", "Clienti"), folder("b", "Progetti")}}});
  const std::string selection = "document.querySelector('[aria-labelledby=selection-title]')";
  ASSERT_TRUE(act_until(main, click(".actions.spread .primary"),
                        selection + "?.querySelector('.selection-row') != null"));
  expect_rendered(main, "5-selection");
  answer("status", configured());
  const std::string welcome = "document.querySelector('[aria-labelledby=welcome-title]')";
  ASSERT_TRUE(act_until(main, click("[aria-labelledby=selection-title] .actions button"),
                        selection + " === null && " + welcome + " !== null"));
  expect_rendered(main, "6-welcome");
  signed_in["welcome_shown"] = true;
  answer("app_info", signed_in);
  const auto now_ms = static_cast<std::int64_t>(g_get_real_time() / 1000);
  answer("recent_activity",
         {{{"at", now_ms - 60000},
           {"event",
            {{"type", "item_synced"},
             {"direction", "upload"},
             {"action", "created"},
             {"path", "Clienti/Rossi/preventivo.pdf"}}}}});
  emit("service-changed");
  ASSERT_TRUE(act_until(main, click("[aria-labelledby=welcome-title] .primary"),
                        welcome + " === null && document.querySelector('.status-card') !== null"));
  expect_rendered(main, "7-status");
  const auto breaks = in_page(main, std::string("const selector = '.cards-2 .path';") +
                                        kBreaksInsideNames);
  ASSERT_TRUE(breaks.has_value());
  EXPECT_GT((*breaks)["lines"].get<int>(), 1) << "the long path fits on one line: nothing tested";
  EXPECT_EQ((*breaks)["inside"], json::array()) << "a path broken inside a name";

  // The sections of the sidebar, and every settings tab (the sync tab holds the protection pane).
  ASSERT_TRUE(act_until(main, click(".sidebar .nav-item:nth-of-type(2)"),
                        "document.querySelector('.trash-item') !== null"));
  expect_rendered(main, "8-trash");
  ASSERT_TRUE(act_until(main, click(".sidebar .nav-item:nth-of-type(4)"),
                        "document.querySelector('.about-head') !== null"));
  expect_rendered(main, "9-about");
  for (const char* tab : {"general", "account", "sync", "network", "notifications", "about"}) {
    const std::string id = std::string("#settings-tab-") + tab;
    ASSERT_TRUE(act_until(main, click(".sidebar .nav-item:nth-of-type(3)") + ";" + click(id),
                          "document.querySelector('" + id + "[aria-selected=true]') !== null"))
        << tab;
    expect_rendered(main, std::string("10-settings-") + tab);
    if (std::string_view(tab) == "general") {
      // The theme's select is a field of the page's, not the toolkit's grey box.
      const auto select = in_page(main, R"js(
        const box = getComputedStyle(document.querySelector('select'));
        return {appearance: box.appearance || box.webkitAppearance, background: box.backgroundColor,
                arrow: box.backgroundImage.includes('gradient')};
      )js");
      ASSERT_TRUE(select.has_value());
      EXPECT_EQ((*select)["appearance"], "none");
      EXPECT_EQ((*select)["background"], std::string(walk.theme->surface));
      EXPECT_EQ((*select)["arrow"], true);
    }
  }

  // The smallest window the program allows: the sidebar does not overflow sideways and the tabs
  // keep one row. The widest: the screen keeps a readable width.
  ASSERT_TRUE(resize_main(720, 440));
  const auto small = in_page(main, R"js(
    const sidebar = document.querySelector('.sidebar');
    const tops = [...document.querySelectorAll('.tabs button')].map((tab) => tab.offsetTop);
    return {overflow: sidebar.scrollWidth - sidebar.clientWidth, rows: new Set(tops).size};
  )js");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ((*small)["overflow"], 0) << "the sidebar scrolls sideways";
  EXPECT_EQ((*small)["rows"], 1) << "the settings tabs wrap";
  expect_rendered(main, "10-settings-small");
  ASSERT_TRUE(resize_main(1900, 1000));
  const auto wide = in_page(main, "return document.querySelector('.page').offsetWidth;");
  ASSERT_TRUE(wide.has_value());
  EXPECT_LE(wide->get<int>(), 1120) << "the screen stretches across the window";
  ASSERT_TRUE(resize_main(940, 640));

  // The reviews: a held mass change, then the upload guard's pause.
  answer("status", configured({{"pending_mass_changes", 1}}));
  answer("pending_mass_changes",
         {{{"id", "m1"},
           {"kind", "delete"},
           {"paths", {"Clienti/Rossi/preventivo.pdf", "Clienti/Bianchi/fattura.pdf"}}}});
  emit("engine-event", {{"type", "mass_change_pending"}});
  ASSERT_TRUE(shows(main, "document.querySelector('.content h1')?.textContent !== '' && "
                          "document.querySelector('.tabs') === null && "
                          "document.querySelectorAll('.card li').length === 2"));
  expect_rendered(main, "11-mass-change");
  answer("status", configured({{"upload_guard",
                                {{"modified", 40},
                                 {"suspicious", 0},
                                 {"ransomware", 0},
                                 {"encrypted", 0},
                                 {"reported", false},
                                 {"restore_point_url", nullptr},
                                 {"restore_point_known", true},
                                 {"paths", {"Progetti/a.docx", "Progetti/b.docx"}}}}}));
  answer("pending_mass_changes", json::array());
  emit("engine-event", {{"type", "upload_guard_triggered"}});
  ASSERT_TRUE(shows(main, "[...document.querySelectorAll('.card li')].some("
                          "(li) => li.textContent === 'Progetti/a.docx')"));
  expect_rendered(main, "12-upload-guard");

  // The blocked page: the session ended and only a new sign-in helps.
  answer("status", {{"configured", true},
                    {"starting", false},
                    {"status", nullptr},
                    {"error", {{"kind", "login_required"}}}});
  // Awaited by its own title: the upload guard's review, still up, also has a card and no
  // status card.
  const auto blocked_title =
      ui_text::lookup(ui_text::language_from_setting(std::string(walk.language)),
                      "blocked.login_required");
  ASSERT_TRUE(blocked_title.has_value());
  ASSERT_TRUE(act_until(main, click(".sidebar .nav-item:nth-of-type(1)"),
                        "document.querySelector('.content .status-card .status-title')"
                        "?.textContent === " +
                            json(std::string(*blocked_title)).dump()));
  expect_rendered(main, "13-blocked");

  // The panel, shown as the tray icon shows it.
  GtkWindow* panel_window = desktop_->shell().window("pannello");
  ASSERT_NE(panel_window, nullptr);
  gtk_widget_show(GTK_WIDGET(panel_window));
  WebKitWebView* panel = desktop_->shell().web_view("pannello");
  // The panel reads the activity again when the service changes, as when it gains the focus.
  desktop_->shell().emit_to("pannello", "service-changed", std::nullopt);
  ASSERT_TRUE(shows(panel, "document.querySelector('.panel .activity-row') !== null"));
  expect_rendered(panel, "14-panel");
  const auto row = in_page(panel, R"js(
    const row = document.querySelector('.activity-row');
    return row.querySelector('.time').getBoundingClientRect().left - row.getBoundingClientRect().left;
  )js");
  ASSERT_TRUE(row.has_value());
  EXPECT_LT(row->get<double>(), 1.0) << "the activity row is not aligned to its start";
}

INSTANTIATE_TEST_SUITE_P(Languages, PageRenderTest,
                         ::testing::Values(Walk{"it", &kLight}, Walk{"en", &kDark}),
                         [](const auto& info) { return std::string(info.param.language); });

}  // namespace gtk_page_render_test
}  // namespace
}  // namespace app::shell
