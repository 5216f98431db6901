/*
 * Builds the command table at compile time and turns an incoming invocation into a call of the
 * matching body. A lookup by name comes first, and ownership of the invocation moves only once an
 * entry is found. From then on the reply belongs to the resolver inside the call, so destroying
 * the call settles an invoke that the body left unanswered. Direct and task entries share the same
 * guarded runner and differ in the thread and in how long the call lives.
 */
#include "app/commands/dispatcher.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/commands/connection_and_picker.h"
#include "app/commands/diagnostics.h"
#include "app/commands/service_control.h"
#include "app/commands/settings_commands.h"
#include "app/commands/setup_folder.h"
#include "app/commands/sign_in_commands.h"
#include "app/commands/trash_commands.h"
#include "app/commands/update_commands.h"
#include "app/commands/web_pages.h"
#include "app/ipc/arg_readers.h"
#include "service/error_view.h"

namespace app::commands {
namespace {

// The arguments of `name`, as declared once beside their readers.
constexpr std::span<const ipc::ArgSpec> args_of(std::string_view name) {
  // A linear scan is enough here, since the table is built by the compiler and no search of this
  // kind happens at run time.
  for (const ipc::CommandArgs& command : ipc::kCommandArgs) {
    if (command.command == name) return command.args;
  }
  // Reaching this throw during constant evaluation is not allowed, so a table name without a
  // declaration stops the build instead of raising an exception in the running program.
  throw "a command of the table has no argument declaration";
}

// Being consteval, it forces the argument lookup into compilation. Entries that name no fallback
// reject with the internal error; a command whose page expects a usable value after a failure has
// to pass its own.
consteval CommandEntry command_entry(std::string_view name, Runs runs, Body body,
                                     Fallback fallback = Fallback::Internal) {
  return CommandEntry{name, runs, fallback, body, args_of(name)};
}

// A direct body holds the calling thread until it returns, so work that can block belongs under
// the task marker below.
constexpr Runs kDirect = Runs::Direct;
constexpr Runs kTask = Runs::Task;

// The order has to follow the argument declarations, because the check below compares the two
// lists index by index. Too many entries do not compile, and a forgotten one leaves a trailing
// entry with an empty name, which fails that comparison.
constexpr std::array<CommandEntry, ipc::kCommandCount> kTable{{
    command_entry("login", kTask, login),
    command_entry("verify_two_factor", kTask, verify_two_factor),
    command_entry("resume_login", kTask, resume_login),
    command_entry("browser_login", kTask, browser_login),
    command_entry("cancel_browser_login", kDirect, cancel_browser_login),
    command_entry("check_server", kTask, check_server),
    command_entry("legal_pages", kTask, legal_pages, Fallback::Null),
    command_entry("default_folder", kDirect, default_folder),
    command_entry("pick_folder", kTask, pick_folder),
    command_entry("check_setup_folder", kDirect, check_setup_folder),
    command_entry("finish_setup", kDirect, finish_setup),
    command_entry("set_welcome_shown", kDirect, set_welcome_shown),
    command_entry("logout", kTask, logout),
    command_entry("keychain_status", kTask, keychain_status),
    command_entry("keychain_fix", kTask, keychain_fix),
    command_entry("restart_service", kDirect, restart_service),
    command_entry("test_connection", kTask, test_connection),
    command_entry("app_info", kDirect, app_info),
    command_entry("status", kDirect, status),
    command_entry("attention", kDirect, attention),
    command_entry("recent_activity", kDirect, recent_activity),
    command_entry("update_status", kDirect, update_status),
    command_entry("account_logo", kDirect, account_logo),
    command_entry("quit_app", kDirect, quit_app),
    command_entry("send_command", kDirect, send_command),
    command_entry("set_selection", kDirect, set_selection),
    command_entry("selection_view", kDirect, selection_view),
    command_entry("pending_mass_changes", kDirect, pending_mass_changes),
    command_entry("set_workspace_selected", kDirect, set_workspace_selected),
    command_entry("set_share_selected", kDirect, set_share_selected),
    command_entry("plesk_backup_choice", kDirect, plesk_backup_choice),
    command_entry("set_plesk_backup_selected", kDirect, set_plesk_backup_selected),
    command_entry("check_change_folder", kDirect, check_change_folder),
    command_entry("change_folder", kDirect, change_folder),
    command_entry("open_folder", kDirect, open_folder),
    command_entry("reveal_path", kDirect, reveal_path),
    command_entry("set_language", kDirect, set_language),
    command_entry("set_theme", kDirect, set_theme),
    command_entry("set_notifications", kDirect, set_notifications),
    command_entry("set_notify_prefs", kDirect, set_notify_prefs),
    command_entry("snooze_notifications", kDirect, snooze_notifications),
    command_entry("dismiss_share_review", kDirect, dismiss_share_review),
    command_entry("set_bandwidth", kDirect, set_bandwidth),
    command_entry("get_protection", kDirect, get_protection),
    command_entry("set_protection", kDirect, set_protection),
    command_entry("set_proxy", kDirect, set_proxy),
    command_entry("set_proxy_manual", kDirect, set_proxy_manual),
    command_entry("set_autostart", kDirect, set_autostart),
    command_entry("test_notification", kDirect, test_notification),
    command_entry("open_link", kDirect, open_link),
    command_entry("open_download_page", kDirect, open_download_page),
    command_entry("open_web", kDirect, open_web),
    command_entry("open_web_link", kDirect, open_web_link),
    command_entry("open_web_folder", kDirect, open_web_folder),
    command_entry("open_server_page", kDirect, open_server_page),
    command_entry("open_account_settings", kDirect, open_account_settings),
    command_entry("open_purchase", kDirect, open_purchase),
    command_entry("open_password_reset", kDirect, open_password_reset),
    command_entry("open_restore_point", kDirect, open_restore_point),
    command_entry("open_guide", kDirect, open_guide),
    command_entry("open_shared_guide", kDirect, open_shared_guide),
    command_entry("open_legal_page", kDirect, open_legal_page),
    command_entry("open_legal_acceptance", kDirect, open_legal_acceptance),
    command_entry("open_settings", kDirect, open_settings),
    command_entry("open_protection_dialog", kDirect, open_protection_dialog),
    command_entry("trash_available", kDirect, trash_available),
    command_entry("trash_list", kTask, trash_list),
    command_entry("trash_restore", kTask, trash_restore),
    command_entry("diagnostics", kDirect, diagnostics),
    command_entry("save_diagnostics", kTask, save_diagnostics),
    command_entry("save_log", kTask, save_log),
    command_entry("check_updates", kTask, check_updates, Fallback::EmptyUpdateStatus),
    command_entry("install_update", kTask, install_update),
}};

// Every declared command once, seventeen of them tasks.
consteval bool table_well_formed() {
  // The count pins the thread choice: changing one command from direct to task gives 18 and stops
  // the build until the number is updated. Two opposite changes would cancel out and still give
  // 17.
  std::size_t tasks = 0;
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].name != ipc::kCommandArgs[i].command) return false;
    if (kTable[i].runs == Runs::Task) ++tasks;
  }
  return tasks == 17;
}
static_assert(table_well_formed(), "the command table and its declarations disagree");

// Leaves the call alive and possibly unanswered after an exception. The fallback goes out when the
// owner of the call destroys it, which is the end of invoke for a direct command and the
// destruction of the job for a task.
void run_guarded(const CommandEntry& entry, Call& call,
                 const std::function<void(std::string_view)>& before_body) {
  try {
    // Calling an empty std::function throws, and the guard would swallow that and skip the body,
    // so the hook is tested first. A hook that throws also keeps the body from running.
    if (before_body) before_body(entry.name);
    entry.body(call);
  } catch (...) {
    // The detail stays here: the page receives the command's fallback from its resolver.
  }
}

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  // Built on first use, with initialization that is safe across threads, and deliberately never
  // deleted, so a thread still looking up a command during process exit does not meet a destroyed
  // map. The keys and pointers refer to the static table and stay valid.
  static const auto* const by_name = [] {
    auto* made = new std::unordered_map<std::string_view, const CommandEntry*>();
    for (const CommandEntry& entry : kTable) made->emplace(entry.name, &entry);
    return made;
  }();
  const auto found = by_name->find(name);
  return found == by_name->end() ? nullptr : found->second;
}

Dispatcher::Dispatcher(DispatchOptions options) : options_(std::move(options)) {}

bool Dispatcher::invoke(const App& app, shell::Invocation& invocation) const {
  // The lookup precedes any move, which is what lets a false result hand the invocation back
  // untouched, reply included.
  const CommandEntry* const entry = find_command(invocation.name);
  if (entry == nullptr) return false;
  // From here the caller's object is moved from, and every later path must return true, since the
  // reply is no longer there for the caller to use.
  shell::Invocation taken = std::move(invocation);
  // An invoke without JSON arguments becomes a bytes invocation that still carries the command
  // name. The resolver takes the reply together with the entry's fallback, so an answer is assured
  // before any body code starts.
  Call call{app,
            taken.arguments ? ipc::Invocation::with_json(std::move(taken.name), *taken.arguments)
                            : ipc::Invocation::with_bytes(std::move(taken.name)),
            std::move(taken.window_label), Resolver(std::move(taken.reply), entry->fallback)};
  if (entry->runs == Runs::Direct) {
    run_guarded(*entry, call, options_.before_body);
    return true;
  }
  // The job may outlive this dispatcher, so it owns the call and a copy of the hook instead of
  // capturing this. The entry pointer is fine to keep because it points into the static table. The
  // lambda is mutable because bodies receive the call by non-const reference.
  TaskPool::Job job = [entry, call = std::move(call),
                       before_body = options_.before_body]() mutable {
    run_guarded(*entry, call, before_body);
  };
  if (options_.run_task) {
    options_.run_task(std::move(job));
  } else {
    TaskPool::process().submit(std::move(job));
  }
  return true;
}

}  // namespace app::commands

namespace app::main {

bool invoke_handler(const App& app, shell::Invocation& invocation) {
  // Default options mean no hook and the process's pool. The dispatcher is created once and never
  // destroyed, so it stays usable while static objects are torn down.
  static const commands::Dispatcher* const dispatcher = new commands::Dispatcher();
  return dispatcher->invoke(app, invocation);
}

}  // namespace app::main
