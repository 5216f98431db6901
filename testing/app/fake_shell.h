// The desktop shell for tests: records every call in order, runs posted tasks only when the
// test says so (as a main loop would, later), answers the openers with a scripted success and
// the dialogs from a script of answers (a cancel once the script is used up). It has the two
// windows of the application unless a test removes one, and a tray unless a test says not.
//
// Where it differs from the real shell: nothing is shown; the operations that the real shell
// posts to its main loop are recorded at once on the caller's thread; an opener's answer comes
// at once on the caller's thread, not later on the main loop.
//
// Safe to use from any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/shell.h"

namespace test_support {

// One recorded call: the operation's name and its arguments as text, in order (an absent
// optional argument as "<none>").
struct ShellCall {
  std::string op;
  std::vector<std::string> args;

  friend bool operator==(const ShellCall&, const ShellCall&) = default;
};

class FakeShell final : public app::Shell {
 public:
  static constexpr std::string_view kNone = "<none>";

  FakeShell();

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
  void request_attention(std::string label, app::AttentionKind kind) override;
  void hide_panel() override;
  void show_main_window() override;
  void navigate_main_window(std::string screen) override;
  void flush_window_geometry() override;
  void exit(int code) override;
  void restart() override;

  // The script.
  void set_window(std::string label, bool exists);
  void set_tray_available(bool available);
  void set_openers_succeed(bool succeed);
  // The next answers of each dialog, in order; none is a cancel.
  void answer_folder_picks(std::vector<std::optional<std::string>> answers);
  void answer_save_dialogs(std::vector<std::optional<std::string>> answers);

  // What happened.
  std::vector<ShellCall> calls() const;
  // The calls of one operation, in order.
  std::vector<ShellCall> calls_of(std::string_view op) const;
  std::vector<service::ServiceEvent> notified_events() const;
  // Runs the tasks posted so far (and those they post), in order, on the caller's thread; the
  // number run.
  std::size_t run_posted();

  // --- For the event pump's tests: a look at the application at the moment of a call ---
  // Runs after a call is recorded, for every operation but `post`, the openers and the dialogs:
  // on the caller's thread and without the fake's lock held, so it may read the application's
  // state. None stops it.
  void set_on_call(std::function<void(const ShellCall&)> hook);

 private:
  void record(std::string op, std::vector<std::string> args);
  void answer_opener(std::string op, std::string target, const Opened& opened);

  mutable std::mutex mutex_;  // guards every member below
  std::vector<ShellCall> calls_;
  std::vector<service::ServiceEvent> notified_;
  std::deque<std::function<void()>> posted_;
  std::set<std::string, std::less<>> windows_;
  bool tray_available_ = true;
  bool openers_succeed_ = true;
  std::deque<std::optional<std::string>> folder_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  // For the event pump's tests (see set_on_call).
  std::function<void(const ShellCall&)> on_call_;
};

}  // namespace test_support
