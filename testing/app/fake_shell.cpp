/*
 * Turns shell operations into a list of text records that a test can compare, and answers queries
 * from state the test sets. Plain operations go through record, which stores the call and then
 * runs the test's hook; openers and dialogs store theirs directly and take their answer from the
 * script. Posted tasks wait in a queue until run_posted. One mutex guards all of this state and is
 * released before a hook, an opener's answer or a task runs, since these may call back in.
 */
#include "testing/app/fake_shell.h"

#include <utility>

namespace test_support {
namespace {

std::string or_none(const std::optional<std::string>& value) {
  return value ? *value : std::string(FakeShell::kNone);
}

// The caller must hold the mutex. An empty result means either a scripted cancel or a script that
// ran out: after "a" and a cancel, the calls yield "a", then cancels from there on.
std::optional<std::string> next_answer(std::deque<std::optional<std::string>>& answers) {
  if (answers.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace

FakeShell::FakeShell()
    : windows_{std::string(app::kMainWindowLabel), std::string(app::kPanelWindowLabel)} {}

// The hook is copied under the lock and called after it is released: std::mutex is not recursive,
// so a hook that reads calls() would otherwise deadlock. The call is already in the list by then.
void FakeShell::record(std::string op, std::vector<std::string> args) {
  std::function<void(const ShellCall&)> hook;
  ShellCall call{std::move(op), std::move(args)};
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    hook = on_call_;
  }
  if (hook) hook(call);
}

void FakeShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  calls_.push_back(ShellCall{"post", {}});
  posted_.push_back(std::move(task));
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

void FakeShell::emit_all(std::string event, std::optional<std::string> payload) {
  record("emit_all", {std::move(event), or_none(payload)});
}

void FakeShell::emit_to(std::string label, std::string event, std::optional<std::string> payload) {
  record("emit_to", {std::move(label), std::move(event), or_none(payload)});
}

void FakeShell::refresh_tray() { record("refresh_tray", {}); }

bool FakeShell::tray_available() {
  std::lock_guard lock(mutex_);
  return tray_available_;
}

// Does not use record, because the call and its event must be stored under one lock to keep both
// lists in step. The hook's ShellCall carries no arguments; the event itself is in
// notified_events.
void FakeShell::notify_engine_event(const service::ServiceEvent& event) {
  std::function<void(const ShellCall&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(ShellCall{"notify_engine_event", {}});
    notified_.push_back(event);
    hook = on_call_;
  }
  if (hook) hook(ShellCall{"notify_engine_event", {}});
}

// The key comes first, then one "name=value" text for each argument, so key "k" with n set to 3 is
// recorded as "k", "n=3".
void FakeShell::show_translated(std::string key, TextArgs args) {
  std::vector<std::string> recorded{std::move(key)};
  for (auto& [name, value] : args) recorded.push_back(name + "=" + value);
  record("show_translated", std::move(recorded));
}

void FakeShell::update_nav_pane_entry(std::optional<std::string> folder) {
  record("update_nav_pane_entry", {or_none(folder)});
}

void FakeShell::open_url(std::string url, Opened opened) {
  answer_opener("open_url", std::move(url), opened);
}

void FakeShell::open_folder(std::string path, Opened opened) {
  answer_opener("open_folder", std::move(path), opened);
}

// The result is read in the same locked step as the recording, so a later set_openers_succeed does
// not change it. An empty callback is allowed.
void FakeShell::answer_opener(std::string op, std::string target, const Opened& opened) {
  bool succeed = false;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(ShellCall{std::move(op), {std::move(target)}});
    succeed = openers_succeed_;
  }
  // Outside the lock: the answer may call the shell again.
  if (opened) opened(succeed);
}

void FakeShell::reveal_path(std::string path) { record("reveal_path", {std::move(path)}); }

std::optional<std::string> FakeShell::pick_folder() {
  std::lock_guard lock(mutex_);
  calls_.push_back(ShellCall{"pick_folder", {}});
  return next_answer(folder_answers_);
}

std::optional<std::string> FakeShell::save_file_dialog(std::string proposed_name) {
  std::lock_guard lock(mutex_);
  calls_.push_back(ShellCall{"save_file_dialog", {std::move(proposed_name)}});
  return next_answer(save_answers_);
}

void FakeShell::request_attention(std::string label, app::AttentionKind kind) {
  record(
      "request_attention",
      {std::move(label), kind == app::AttentionKind::Informational ? "informational" : "critical"});
}

void FakeShell::hide_panel() { record("hide_panel", {}); }
void FakeShell::show_main_window() { record("show_main_window", {}); }
void FakeShell::navigate_main_window(std::string screen) {
  record("navigate_main_window", {std::move(screen)});
}
void FakeShell::flush_window_geometry() { record("flush_window_geometry", {}); }
// Only recorded: the process keeps running and the call returns to its caller.
void FakeShell::exit(int code) { record("exit", {std::to_string(code)}); }
void FakeShell::restart() { record("restart", {}); }

// Changes what has_window answers and nothing else; emit_to still records events for a removed
// label. Adding a label twice or removing an absent one has no effect.
void FakeShell::set_window(std::string label, bool exists) {
  std::lock_guard lock(mutex_);
  if (exists) {
    windows_.insert(std::move(label));
  } else {
    windows_.erase(label);
  }
}

void FakeShell::set_tray_available(bool available) {
  std::lock_guard lock(mutex_);
  tray_available_ = available;
}

void FakeShell::set_openers_succeed(bool succeed) {
  std::lock_guard lock(mutex_);
  openers_succeed_ = succeed;
}

// Appends to the answers still waiting instead of replacing them.
void FakeShell::answer_folder_picks(std::vector<std::optional<std::string>> answers) {
  std::lock_guard lock(mutex_);
  for (auto& answer : answers) folder_answers_.push_back(std::move(answer));
}

void FakeShell::answer_save_dialogs(std::vector<std::optional<std::string>> answers) {
  std::lock_guard lock(mutex_);
  for (auto& answer : answers) save_answers_.push_back(std::move(answer));
}

std::vector<ShellCall> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ShellCall> FakeShell::calls_of(std::string_view op) const {
  std::lock_guard lock(mutex_);
  std::vector<ShellCall> out;
  for (const ShellCall& call : calls_) {
    if (call.op == op) out.push_back(call);
  }
  return out;
}

std::vector<service::ServiceEvent> FakeShell::notified_events() const {
  std::lock_guard lock(mutex_);
  return notified_;
}

// A call that has already copied the old hook may still run it after this returns.
void FakeShell::set_on_call(std::function<void(const ShellCall&)> hook) {
  std::lock_guard lock(mutex_);
  on_call_ = std::move(hook);
}

// Takes one task at a time, so tasks posted by a running task are run and counted too: one task
// that posts a second gives 2. A task that always posts another would keep this from returning.
std::size_t FakeShell::run_posted() {
  std::size_t run = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return run;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Outside the lock: a task may call the shell again.
    task();
    ++run;
  }
}

}  // namespace test_support
