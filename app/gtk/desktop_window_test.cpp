// The desktop window under a virtual display (scripts/with-desktop): the real GTK shell and web
// views in process, then the real program as a user starts it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app/assets/front_end_assets.h"
#include "app/bridge/status.h"
#include "app/commands/dispatcher.h"
#include "app/context/app_context.h"
#include "app/core/invocation.h"
#include "app/core/service_error_json.h"
#include "app/gtk/desktop.h"
#include "app/gtk/navigation.h"
#include "app/view/status_reply_json.h"
#include "platform/fs/posix_test_support.h"
#include "service/error_view.h"
#include "service/logfile.h"
#include "service/web_view_folder.h"
#include "testing/app/main_context_owner.h"
#include "testing/app/page_script.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"
#include "testing/wait_limit.h"

// Last: Xlib defines macros (Status, Bool, None) that other headers would trip over.
// clang-format off
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// clang-format on

namespace app::shell {
namespace {
namespace gtk_desktop_window_test {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

bool run_until(const std::function<bool()>& done) {
  return test_support::run_loop_until(done, test_support::wait_limit());
}

std::optional<json> in_page(WebKitWebView* view, const std::string& body) {
  return test_support::run_in_page(view, body, test_support::wait_limit());
}

// The page's post to the native side, answered as the envelope (as the page receives it).
std::optional<json> post(WebKitWebView* view, const json& message) {
  auto answer = in_page(view, "return await window.webkit.messageHandlers.velucarta.postMessage(" +
                                  message.dump() + ");");
  if (!answer || !answer->is_string()) return answer;
  return json::parse(answer->get<std::string>(), nullptr, false);
}

// The page's own script has run: it titles the document from the catalogue once it starts (what
// it draws next depends on the commands it asks, which are not the window's business).
bool page_started(WebKitWebView* view) {
  if (webkit_web_view_is_loading(view)) return false;
  const auto started =
      in_page(view, "return document.readyState === 'complete' && document.title;");
  return started && started->is_string() && !started->get<std::string>().empty();
}

// The critical warnings that GLib and the libraries on it (GTK, WebKit) gave in this process: a
// refused property or a failed precondition goes no further than such a line.
std::mutex criticals_mutex;
std::vector<std::string> criticals;  // guarded by criticals_mutex

GLogWriterOutput keep_criticals(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
  if ((level & G_LOG_LEVEL_CRITICAL) != 0) {
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(fields[i].key) != "MESSAGE") continue;
      const auto* text = static_cast<const char*>(fields[i].value);
      std::lock_guard lock(criticals_mutex);
      criticals.emplace_back(fields[i].length < 0 ? std::string(text)
                                                  : std::string(text, fields[i].length));
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

std::vector<std::string> criticals_so_far() {
  std::lock_guard lock(criticals_mutex);
  return criticals;
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_log_set_writer_func(keep_criticals, nullptr, nullptr); }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-desktop";
    {
      std::lock_guard lock(criticals_mutex);
      criticals.clear();
    }
    Desktop::Options options;
    options.shell_seams = GtkShell::Seams::system();
    options.shell_seams.open_uri = [this](const std::string& uri) {
      std::lock_guard lock(mutex_);
      opened_.push_back(uri);
      return true;
    };
    options.command_handler = [this](Invocation& invocation) {
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(invocation.name);
        if (invocation.window_label == "main") ++asked_by_main_;
      }
      if (invocation.name == "status") {
        invocation.reply.resolve(view::write_status_reply(bridge::current_status(desktop_->app())));
        return true;
      }
      if (invocation.name == "fail") {
        service::ServiceErrorView error =
            service::ServiceErrorView::of(service::ServiceErrorKind::FolderInUse);
        invocation.reply.reject(view::write_service_error_text(error));
        return true;
      }
      // The rest of what the page asks at its start goes to the application's own commands.
      return main::invoke_handler(desktop_->app(), invocation);
    };
    desktop_ =
        std::make_unique<Desktop>(context_, AppFolders::from_environment(), std::move(options));
    ASSERT_TRUE(desktop_->build().has_value());
    ASSERT_TRUE(desktop_->shell().create_window(panel_window_layout()).has_value());
  }

  void TearDown() override {
    if (desktop_) desktop_->shut_down();
  }

  WebKitWebView* view(std::string_view label) { return desktop_->shell().web_view(label); }

  test::MainContextOwner main_context_;  // first made, last let go of
  app_context::AppContext context_ = app_context::build(assets::front_end_assets());
  std::unique_ptr<Desktop> desktop_;
  // The log of the cases that read it, apart from the program's.
  platform::std_fs::test::ScratchDir logs_;
  std::mutex mutex_;  // guards opened_, asked_ and asked_by_main_
  std::vector<std::string> opened_;
  // The commands the pages invoked, in order.
  std::vector<std::string> asked_;
  // Of those, the ones the main window's page invoked (the panel's page asks at its own start).
  std::size_t asked_by_main_ = 0;
};

// The panel's view relates to the main one and so shares its web process and its web context,
// which WebKit takes from the related view, and neither window is made with a critical warning.
TEST_F(DesktopWindowTest, ThePanelSharesTheMainViewsContextWithoutAWarning) {
  for (const char* label : {"main", "pannello"}) {
    ASSERT_TRUE(run_until([&] { return page_started(view(label)); })) << label;
  }
  EXPECT_EQ(webkit_web_view_get_context(view("pannello")),
            webkit_web_view_get_context(view("main")));
  EXPECT_EQ(criticals_so_far(), std::vector<std::string>{});
}

TEST_F(DesktopWindowTest, BothWindowsShowThePageUnderTheirLabels) {
  for (const char* label : {"main", "pannello"}) {
    ASSERT_TRUE(run_until([&] { return page_started(view(label)); })) << label;
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view(label))), kStartPage);
    EXPECT_EQ(in_page(view(label), "return window.__VELUCARTA_WINDOW__;"), json(label));
    // The view hears of the title from the web process some time after the page set it.
    const auto title = [&] {
      const gchar* now = webkit_web_view_get_title(view(label));
      return std::string(now != nullptr ? now : "");
    };
    EXPECT_TRUE(run_until([&] { return title() == "Velucarta"; })) << label << ": " << title();
  }
  EXPECT_STREQ(gtk_window_get_title(desktop_->shell().window("main")), "Velucarta");
  EXPECT_FALSE(std::string(gtk_window_get_title(desktop_->shell().window("pannello"))).empty());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(desktop_->shell().window("main"))));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(desktop_->shell().window("pannello"))));
}

// The main window shows its loading frame at once, asks for the application's facts, and draws
// a screen with text: the frame may be drawn before the question goes out, so each is awaited.
TEST_F(DesktopWindowTest, TheMainPageDrawsItsFirstScreen) {
  WebKitWebView* main = view("main");
  ASSERT_TRUE(run_until([&] { return page_started(main); }));
  EXPECT_TRUE(run_until([&] {
    std::lock_guard lock(mutex_);
    return std::find(asked_.begin(), asked_.end(), "app_info") != asked_.end();
  }));
  EXPECT_TRUE(run_until([&] {
    const auto drawn = in_page(main, "return document.getElementById('root').childElementCount;");
    return drawn && drawn->is_number() && drawn->get<int>() > 0;
  }));
  const auto text = in_page(main, "return document.getElementById('root').innerText.trim();");
  ASSERT_TRUE(text && text->is_string());
  EXPECT_FALSE(text->get<std::string>().empty());
}

TEST_F(DesktopWindowTest, CommandsAreAnsweredAndShellOperationsRefused) {
  WebKitWebView* main = view("main");
  ASSERT_TRUE(run_until([&] { return page_started(main); }));

  const auto status = post(main, {{"command", "status"}, {"args", json::object()}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["ok"], true) << *status;
  EXPECT_EQ((*status)["value"]["configured"], false) << *status;

  const auto failed = post(main, {{"command", "fail"}, {"args", json::object()}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, (json{{"ok", false}, {"error", {{"kind", "folder_in_use"}}}}));

  const auto unknown = post(main, {{"command", "no_such_command"}, {"args", json::object()}});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ((*unknown)["ok"], false);
  EXPECT_TRUE((*unknown)["error"].is_string());

  const auto refused = post(main, {{"operation", "window:set_title"}, {"args", {{"t", "x"}}}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_NE((*refused)["error"], "unsupported");
  EXPECT_STREQ(gtk_window_get_title(desktop_->shell().window("main")), "Velucarta");

  const auto admitted = post(main, {{"operation", "window:inner_size"}});
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(*admitted, (json{{"ok", false}, {"error", "unsupported"}}));

  // Bytes are handed on without arguments.
  const auto bytes = in_page(main,
                             "return await window.webkit.messageHandlers.velucarta.postMessage("
                             "{command: 'status', args: new Uint8Array([1, 2])});");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(json::parse(bytes->get<std::string>())["ok"], true);
}

// A view can stand on another address without a navigation our policy judges: WebKit shows the
// page it makes for an address that did not load at that address. Such a page reaches the
// message channel like ours, and nothing it posts may run.
TEST_F(DesktopWindowTest, APageOffOurSchemeCannotInvoke) {
  ASSERT_THAT(service::logfile::init(logs_.path()), testing_support::IsOk());
  WebKitWebView* main = view("main");
  ASSERT_TRUE(run_until([&] { return page_started(main); }));
  const std::string elsewhere = "https://example.org/pagina";
  webkit_web_view_load_alternate_html(main, "<html><body>altrove</body></html>", elsewhere.c_str(),
                                      nullptr);
  ASSERT_TRUE(run_until([&] {
    const gchar* uri = webkit_web_view_get_uri(main);
    return !webkit_web_view_is_loading(main) && uri != nullptr && uri == elsewhere;
  }));
  ASSERT_EQ(in_page(main, "return typeof window.webkit.messageHandlers.velucarta;"), json("object"))
      << "the page off our scheme must reach the channel for this test to mean anything";
  std::size_t asked_before = 0;
  {
    std::lock_guard lock(mutex_);
    asked_before = asked_by_main_;
  }
  // What the page we left posted while it went is refused as well; only the lines from here on
  // are this case's.
  const std::size_t logged_before = test_support::log_lines_in(logs_.path()).size();

  for (const json& message : {json{{"command", "status"}, {"args", json::object()}},
                              json{{"command", "app_info"}, {"args", json::object()}},
                              json{{"operation", "window:inner_size"}}}) {
    SCOPED_TRACE(message.dump());
    EXPECT_EQ(post(main, message), (json{{"ok", false}, {"error", "page not ours"}}));
  }
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(asked_by_main_, asked_before) << "a command reached the handler";
  }
  const std::vector<std::string> all = test_support::log_lines_in(logs_.path());
  ASSERT_GE(all.size(), logged_before);
  EXPECT_EQ(
      std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logged_before), all.end()),
      std::vector<std::string>(3, "AVVISO messaggio della pagina rifiutato: page not ours"));

  // The window stays, and our page back in it is answered again.
  ASSERT_NE(desktop_->shell().window("main"), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(desktop_->shell().window("main"))));
  webkit_web_view_load_uri(main, std::string(kStartPage).c_str());
  ASSERT_TRUE(run_until([&] {
    const gchar* uri = webkit_web_view_get_uri(main);
    return uri != nullptr && uri == kStartPage && page_started(main);
  }));
  const auto status = post(main, {{"command", "status"}, {"args", json::object()}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["ok"], true) << *status;
}

TEST_F(DesktopWindowTest, EventsReachThePageAsArguments) {
  WebKitWebView* main = view("main");
  ASSERT_TRUE(run_until([&] { return page_started(main); }));
  // The page installs its receiver once its transport is first asked for, which may come after
  // the document has loaded: a wrapper put in before would be replaced and see nothing.
  ASSERT_TRUE(run_until([&] {
    return in_page(main, "return typeof window.__velucarta_emit === 'function';") == json(true);
  }));
  ASSERT_TRUE(
      in_page(main,
              "window.__seen = [];"
              "const emit = window.__velucarta_emit;"
              "window.__velucarta_emit = (n, p) => { window.__seen.push([n, p]); emit(n, p); };"
              "return true;")
          .has_value());
  // A name and a payload that would break out of any script they were spliced into.
  const std::string name = "x'); window.__pwned = true; ('";
  desktop_->shell().emit_all(name, R"({"quote":"\"');"})");
  desktop_->shell().emit_to("main", "service-changed", std::nullopt);
  std::optional<json> seen;
  ASSERT_TRUE(run_until([&] {
    seen = in_page(main, "return window.__seen;");
    return seen && seen->size() == 2;
  }));
  EXPECT_EQ((*seen)[0], (json{name, R"({"quote":"\"');"})"}));
  EXPECT_EQ((*seen)[1], (json{"service-changed", ""}));
  EXPECT_EQ(in_page(main, "return window.__pwned === true;"), json(false));
}

TEST_F(DesktopWindowTest, NavigationElsewhereIsBlocked) {
  WebKitWebView* main = view("main");
  ASSERT_TRUE(run_until([&] { return page_started(main); }));
  ASSERT_TRUE(in_page(main, "window.location.href = 'https://example.org/'; return true;"));
  ASSERT_TRUE(in_page(main, "window.open('https://example.org/other'); return true;"));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(main); }));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(main)), kStartPage);
  EXPECT_EQ(in_page(main, "return window.__VELUCARTA_WINDOW__;"), json("main"));
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(opened_.empty());  // neither came from the user's click
  }
}

TEST_F(DesktopWindowTest, WebKitKeepsItsFilesInItsTwoFolders) {
  WebKitWebView* main = view("main");
  ASSERT_TRUE(run_until([&] { return page_started(main); }));
  ASSERT_TRUE(in_page(main, "localStorage.setItem('probe', '1'); return true;"));
  // Storage is written by the network process in the background; the view's end flushes it.
  desktop_->shut_down();
  desktop_.reset();
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);

  const AppFolders folders = AppFolders::from_environment();
  const std::filesystem::path data =
      std::filesystem::path(*folders.local_data_dir()) / std::string(::service::kWebViewDataFolder);
  const std::filesystem::path cache = *folders.cache_dir();
  std::vector<std::string> stray;
  for (const char* root : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* at = std::getenv(root);
    if (at == nullptr || !std::filesystem::exists(at)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(at)) {
      const std::string path = entry.path().string();
      std::string lower = path;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("webkit") == std::string::npos) continue;
      if (path.starts_with(data.string() + "/") || path.starts_with(cache.string() + "/")) continue;
      stray.push_back(path);
    }
  }
  EXPECT_TRUE(stray.empty()) << ::testing::PrintToString(stray);
  EXPECT_TRUE(std::filesystem::is_directory(data)) << data;
  // Both made for their owner alone before WebKit saw them.
  for (const auto& folder : {data, cache}) {
    EXPECT_EQ(platform::std_fs::test::mode_of(folder), 0700u) << folder;
  }
}

// ---- The real program.

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end with `environment` changes (a value of none unsets).
ProgramRun run_program(
    const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment) {
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("velucarta-run-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  const std::string out = (scratch / "out").string();
  const std::string err = (scratch / "err").string();
  const pid_t child = ::fork();
  if (child == 0) {
    for (const auto& [name, value] : environment) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
      ::_exit(127);
    }
    std::vector<char*> argv;
    std::string program = VELUCARTA_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ProgramRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream o(out), e(err);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  std::filesystem::remove_all(scratch);
  return run;
}

std::filesystem::path log_file() {
  return std::filesystem::path(*AppFolders::from_environment().local_data_dir()) / "logs" /
         std::string(service::logfile::kFileName);
}

TEST(Program, SelfReportNeedsNoDisplayAndWritesNoLog) {
  for (const char* option : {"--diagnostics", "--diagnostica"}) {
    const ProgramRun run = run_program({"--minimized", option, "x"}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "Velucarta 1.7.3\nsistema: linux\npacchetto: non indicato\nportachiavi: pronto\n"
              "area di notifica: s\xc3\xac\n");
  }
  EXPECT_FALSE(std::filesystem::exists(log_file().parent_path()));
}

TEST(Program, WithoutADisplayEndsWithTheStartFailureCode) {
  const ProgramRun run =
      run_program({}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(run.code, 101);
  EXPECT_NE(run.err.find("avvio dell'applicazione non riuscito"), std::string::npos) << run.err;
}

// A window the program destroys while the walk below reads it answers BadWindow; Xlib's own
// handler would end the test for it.
int pass_over_x_error(::Display*, XErrorEvent*) { return 0; }

// The program's top-level window on the display, and whether it is mapped.
class Display {
 public:
  Display() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(&pass_over_x_error); }
  ~Display() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  std::optional<::Window> find(const std::string& title) {
    return find_below(DefaultRootWindow(display_), title);
  }
  bool viewable(::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    return attributes.map_state == IsViewable;
  }
  // Where the X server has the window, on the root window, and its size; none when it cannot
  // say.
  struct Placed {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Placed&, const Placed&) = default;
  };
  std::optional<Placed> placed(::Window window) {
    XSync(display_, False);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y,
                               &child)) {
      return std::nullopt;
    }
    return Placed{x, y, attributes.width, attributes.height};
  }
  // What a window manager's close button sends.
  void close(::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::optional<::Window> find_below(::Window at, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, at, &name) && name != nullptr) {
      const bool match = title == name;
      XFree(name);
      if (match) return at;
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, at, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<::Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = find_below(children[i], title);
    if (children != nullptr) XFree(children);
    return found;
  }

  ::Display* display_;
};

bool wait_for(const std::function<bool()>& done) {
  const auto until = Clock::now() + test_support::wait_limit();
  while (!done()) {
    if (Clock::now() > until) return false;
    ::usleep(20'000);
  }
  return true;
}

void PrintTo(const Display::Placed& at, std::ostream* out) {
  *out << at.width << "x" << at.height << " at (" << at.x << ", " << at.y << ")";
}

TEST_F(DesktopWindowTest, ThePanelHasItsSizeWhateverItsPageHoldsAndOpensAboveTheIcon) {
  Display display;
  ASSERT_TRUE(display.open());
  WebKitWebView* page = view("pannello");
  ASSERT_TRUE(run_until([&] { return page_started(page); }));
  GtkWindow* panel = desktop_->shell().window("pannello");
  // A page far taller and wider than the panel, as a long to-do list or an error text makes it.
  const std::string grow =
      "const more = document.createElement('div'); more.className = 'grown';"
      "more.style.height = '3000px'; more.style.width = '900px';"
      "document.body.appendChild(more); return true;";
  // The laid-out height of what was added (a view never shown has laid nothing out yet).
  const std::string grown =
      "return [...document.querySelectorAll('.grown')]"
      ".reduce((sum, element) => sum + element.offsetHeight, 0);";
  ASSERT_EQ(in_page(page, grow), json(true));

  // The left click on an icon near the bottom right of the 1920 x 1080 screen, which without a
  // window manager is the work area: centred on the icon, 8 pixels above it.
  desktop_->shell().toggle_panel(1700, 1060);
  const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(panel)));
  const auto settled = [&] {
    return display.viewable(xid) && in_page(page, "return innerHeight;").value_or(0) > 0;
  };
  ASSERT_TRUE(run_until(settled));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(in_page(page, grown), json(3000));
  const Display::Placed expected{1700 - 170 + 1, 1060 - 440 - 8, 340, 440};
  EXPECT_EQ(display.placed(xid), expected);
  EXPECT_EQ(in_page(page, "return [innerWidth, innerHeight];"), json({340, 440}));

  // The page growing while the panel shows moves nothing.
  ASSERT_EQ(in_page(page, grow), json(true));
  ASSERT_EQ(in_page(page, grown), json(6000));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(display.placed(xid), expected);
  EXPECT_EQ(in_page(page, "return [innerWidth, innerHeight];"), json({340, 440}));
}

TEST(Program, StartsOnceAndASecondLaunchBringsItForward) {
  Display display;
  ASSERT_TRUE(display.open());
  const pid_t first = ::fork();
  if (first == 0) {
    const std::string program = VELUCARTA_PROGRAM;
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(wait_for([&] {
    std::ifstream log(log_file());
    std::string text((std::istreambuf_iterator<char>(log)), {});
    return text.find("INFO avvio di Velucarta 1.7.3 (linux)") != std::string::npos;
  }));
  std::optional<::Window> window;
  ASSERT_TRUE(
      wait_for([&] { return (window = display.find("Velucarta")) && display.viewable(*window); }));

  // Closing hides; a second launch with "--minimized" changes nothing, one without shows it.
  // A close sent while the program is still settling may be taken before it listens; it is
  // sent again until the window goes.
  ASSERT_TRUE(wait_for([&, last = Clock::time_point()]() mutable {
    if (Clock::now() - last > std::chrono::seconds(1)) {
      display.close(*window);
      last = Clock::now();
    }
    return !display.viewable(*window);
  }));
  EXPECT_EQ(run_program({"--minimized"}, {}).code, 0);
  ::usleep(500'000);
  EXPECT_FALSE(display.viewable(*window));
  EXPECT_EQ(run_program({}, {}).code, 0);
  EXPECT_TRUE(wait_for([&] { return display.viewable(*window); }));

  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
}

}  // namespace gtk_desktop_window_test
}  // namespace
}  // namespace app::shell
