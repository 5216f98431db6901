// The desktop shell on GTK 3 and WebKitGTK: the application's windows, each a web view showing
// our page from the asset table on our own scheme; the page's commands in and events out; the
// openers, the dialogs and the program's end. GTK is touched on the main thread only: every
// operation of `app::Shell` posts its work to the main context through one queue and returns at
// once (the two dialogs then wait for their answer, off the main thread).
//
// Every WebKit file lands in one of two places: website data in the local data folder's
// "EBWebView" (the one folder the remote wipe keeps), the cache in the cache folder. Without a
// local data folder the views keep nothing at all.
//
// The commands reach the dispatcher through the handler given to `attach`; the window events go
// to the events handler. Both hold the application handle, which holds this shell, so `detach`
// (on the main thread, when the loop has ended) drops them and the windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/context/app_context.h"
#include "app/core/app_folders.h"
#include "app/core/shell.h"
#include "app/gtk/main_loop_queue.h"
#include "app/gtk/owned.h"
#include "app/gtk/page_message.h"
#include "app/gtk/window_events.h"
#include "app/tray/panel_placement.h"
#include "app/tray/tray_model.h"
#include "app/window_size/window_size.h"
#include "platform/owner_thread.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace app::shell {

class TrayHost;

struct WindowLayout {
  std::string label;
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool centered = false;
  bool visible = true;
  // The tray panel's: no frame, above the others, no taskbar or pager entry, no focus on show.
  bool decorated = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool focus_on_map = true;
};

// The main window as the configuration describes it, and the hidden tray panel.
WindowLayout main_window_layout(const config::AppConfig& config);
WindowLayout panel_window_layout();

// Owned by the main thread, the one that owns the default main context, except the `app::Shell`
// operations, which any thread may call; the main-thread methods stop the process when another
// thread calls in. The shell may end on any thread: the application handle shares it, and the last
// copy may go on a command's worker after the desktop has shut down. `detach` takes the toolkit's
// objects down first, on the main thread; a shell never detached ends by detaching, so it must end
// on the main thread.
class GtkShell final : public Shell {
 public:
  // Answers a dialog on the main loop: the chosen path (or file URL), none for a cancel.
  using DialogAnswer = std::function<void(std::optional<std::string>)>;
  struct Seams {
    // Hands an address to the desktop; whether it took it. Main thread.
    std::function<bool(const std::string& uri)> open_uri;
    // Shows the folder dialog over `parent` (may be null); answers once. Main thread.
    std::function<void(GtkWindow* parent, DialogAnswer answer)> pick_folder;
    std::function<void(GtkWindow* parent, std::string proposed_name, DialogAnswer answer)>
        save_file;

    // The desktop's opener and GTK's native file dialogs.
    static Seams system();
  };
  struct Handlers {
    CommandHandler command;
    // True prevents the desktop's own handling of the event.
    std::function<bool(std::string_view label, main::WindowEventKind kind)> window_event;
    std::function<void()> flush_geometry;
    std::function<void(int code)> quit;
    // The notifications and the file manager's entry; each is called on the main loop.
    std::function<void(const service::ServiceEvent& event)> notify_engine_event;
    std::function<void(std::string key, TextArgs args)> show_translated;
    std::function<void(std::optional<std::string> folder)> update_nav_pane_entry;
    // What the tray shows now; called on the thread that asks for a refresh.
    std::function<tray::TrayView()> tray_view;
    // A tray menu item was clicked; main loop.
    std::function<void(std::string_view id)> tray_menu;
  };

  // Main thread. `application` may be null (windows then belong to no GtkApplication).
  GtkShell(const app_context::AppContext& context, AppFolders folders, Seams seams,
           GtkApplication* application);
  ~GtkShell() override;

  // Main thread.
  void attach(Handlers handlers);
  // Main thread: drops the handlers, closes the queue and destroys the windows.
  void detach();

  // Main thread. Creates the window with its web view loading our start page.
  std::expected<void, std::string> create_window(const WindowLayout& layout);
  // Main thread; none when there is no such window.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  std::unique_ptr<window_size::WindowOps> window_ops(std::string_view label) const;
  void hide_window(std::string_view label);
  void tell_page_focused(std::string_view label);
  // Main thread. Builds the tray icon from the current view; the error is the shell's text.
  std::expected<void, std::string> create_tray();
  // Main thread; none before `create_tray` succeeded.
  TrayHost* tray_host() const { return tray_.get(); }
  // Main thread. The left click on the tray icon at a point of the root window (physical
  // pixels; 0, 0 for the pointer's position).
  void toggle_panel(int x, int y);
  // The exit code asked for last (0 until one is).
  int exit_code() const;
  // Whether the program is to start again once the loop has ended. The new program is started
  // only then, since while this one holds the application's name on the bus a new start would
  // only hand its arguments over to it.
  bool restart_requested() const;

  // app::Shell
  void post(std::function<void()> task) override;
  bool has_window(std::string_view label) override;
  void emit_all(std::string event, std::optional<std::string> payload) override;
  void emit_to(std::string label, std::string event, std::optional<std::string> payload) override;
  void refresh_tray() override;
  bool tray_available() override;
  void notify_engine_event(const service::ServiceEvent& event) override;
  void show_translated(std::string key, TextArgs args) override;
  void update_nav_pane_entry(std::optional<std::string> folder) override;
  void open_url(std::string url, Opened opened) override;
  void open_folder(std::string path, Opened opened) override;
  void reveal_path(std::string path) override;
  std::optional<std::string> pick_folder() override;
  std::optional<std::string> save_file_dialog(std::string proposed_name) override;
  void request_attention(std::string label, AttentionKind kind) override;
  void hide_panel() override;
  void show_main_window() override;
  void navigate_main_window(std::string screen) override;
  void flush_window_geometry() override;
  void exit(int code) override;
  void restart() override;

  struct PageWindow;

 private:
  friend struct GtkShellCallbacks;

  WebKitWebContext* web_context();
  void emit_now(std::string_view label, const std::string& event,
                const std::optional<std::string>& payload);
  void show_main_now();
  bool open_folder_now(const std::string& path);
  void place_and_open_panel(GtkWindow* panel, int x, int y);
  std::optional<std::string> wait_for_dialog(
      std::function<void(GtkWindow* parent, DialogAnswer answer)> show);

  // The maker's, which owns the default main context.
  platform::OwnerThread main_thread_;
  // Main thread; read by the destructor wherever it runs.
  bool detached_ = false;
  const app_context::AppContext& context_;
  const AppFolders folders_;
  const Seams seams_;
  GtkApplication* application_;
  std::shared_ptr<MainLoopQueue> queue_;
  Handlers handlers_;
  ObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<PageWindow>, std::less<>> windows_;

  std::unique_ptr<TrayHost> tray_;
  std::atomic<bool> tray_created_{false};
  std::atomic<bool> tray_registered_{false};
  std::mutex tray_mutex_;  // guards tray_view_ and tray_requested_
  std::function<tray::TrayView()> tray_view_;
  // Refreshes are numbered as they begin; the main loop shows only a newer one than it showed,
  // so a view computed earlier on a slower thread never replaces a later one.
  std::uint64_t tray_requested_ = 0;
  std::uint64_t tray_shown_ = 0;  // main thread
  tray::FocusLossMark panel_focus_loss_;

  mutable std::mutex labels_mutex_;  // guards labels_, exit_code_ and restart_requested_
  std::set<std::string, std::less<>> labels_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
};

}  // namespace app::shell
