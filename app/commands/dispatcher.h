// The one entry from the page to the native side: every invoke goes through the dispatcher,
// which finds the command of exactly that name (same bytes, same length) in one table built
// once, and either runs it on the calling thread or hands it to the task pool as one job.
//
// Every command of the table answers its invoke exactly once, on every path:
// - its arguments are read in the order of their declaration (app/ipc/command_args.h); the first
//   that is missing or does not decode rejects the invoke with the argument error, and the body
//   does not run;
// - the body runs under a guard: an exception that leaves it is swallowed with its detail, and
//   the command's resolver, destroyed unanswered, sends the command's fallback;
// - a job the pool drops is destroyed unrun, and its resolver sends the fallback the same way.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/resolver.h"
#include "app/commands/task_pool.h"
#include "app/core/app.h"
#include "app/core/invocation.h"
#include "app/ipc/command_args.h"
#include "app/ipc/invocation.h"

namespace app::commands {

// Where a command runs: on the calling thread (the main loop's) or as a job of the task pool.
enum class Runs { Direct, Task };

// One invoke as a body receives it. Owned by the thread that runs the body.
struct Call {
  App app;
  ipc::Invocation args;
  std::string window_label;
  Resolver resolver;
};

using Body = void (*)(Call& call);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  Fallback fallback;
  Body body;
  // The argument declarations of the command.
  std::span<const ipc::ArgSpec> args;
};

// The 73 commands, in the order of the argument declarations.
std::span<const CommandEntry> command_table();
// The entry of exactly this name; none for any other.
const CommandEntry* find_command(std::string_view name);

struct DispatchOptions {
  // Where task commands run: the process's pool when empty.
  std::function<void(TaskPool::Job job)> run_task;
  // Runs inside the guard just before each body, with the command's name: tests make a body
  // throw or hold through it.
  std::function<void(std::string_view name)> before_body;
};

// Safe to use from any thread; keeps no state of its own beyond its options.
class Dispatcher {
 public:
  explicit Dispatcher(DispatchOptions options = {});

  // See `main::invoke_handler`.
  bool invoke(const App& app, shell::Invocation& invocation) const;

 private:
  DispatchOptions options_;
};

}  // namespace app::commands

namespace app::main {

// When a command of exactly that name exists, takes the invocation (moving it out) and answers
// it, at once or later from another thread, and gives true. Otherwise leaves the invocation as
// it was and gives false, for the caller to answer.
bool invoke_handler(const App& app, shell::Invocation& invocation);

}  // namespace app::main
