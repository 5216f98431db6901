// One invoke of a command that runs on the calling thread, through the dispatcher as the page
// sends it, and every answer it gave by the time the dispatcher returned. `invoke_inline` does
// the same for a task command too, running its job at once on the calling thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/core/app.h"
#include "app/core/invocation.h"
#include "app/core/shell.h"

namespace test_support {

using DirectAnswer = std::pair<app::shell::AnswerKind, std::string>;

inline std::vector<DirectAnswer> invoke_with(const app::commands::Dispatcher& dispatcher,
                                             const app::App& app, std::string name,
                                             std::string arguments) {
  auto answers = std::make_shared<std::vector<DirectAnswer>>();
  app::shell::Invocation invocation{
      std::move(name), std::move(arguments), std::string(app::kMainWindowLabel),
      app::shell::Reply([answers](app::shell::AnswerKind kind, std::string json) {
        answers->emplace_back(kind, std::move(json));
      })};
  if (!dispatcher.invoke(app, invocation)) return {};
  return *answers;
}

inline std::vector<DirectAnswer> invoke_direct(const app::App& app, std::string name,
                                               std::string arguments) {
  return invoke_with(app::commands::Dispatcher(), app, std::move(name), std::move(arguments));
}

inline std::vector<DirectAnswer> invoke_inline(const app::App& app, std::string name,
                                               std::string arguments) {
  const app::commands::Dispatcher inline_tasks(app::commands::DispatchOptions{
      .run_task = [](app::TaskPool::Job job) { job(); }, .before_body = {}});
  return invoke_with(inline_tasks, app, std::move(name), std::move(arguments));
}

// The one answer of a command that resolved with `json`.
inline std::vector<DirectAnswer> resolved_with(std::string json) {
  return {{app::shell::AnswerKind::Resolve, std::move(json)}};
}

}  // namespace test_support
