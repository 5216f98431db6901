// A message a page posts to the native side, and where it goes. The page posts
// {"command": name, "args": {...}} for one of the application's commands, or names one of the
// shell's own operations as {"operation": "<facility>:<operation>", ...}. Only our own pages may
// post at all. A command goes to the dispatcher as an invocation; an operation is held to the
// access table, and since the page needs none of them, an admitted one is answered
// "unsupported". Bad input (a page not ours, an operation outside the table, arguments that are
// neither JSON nor bytes, a message that names nothing) is refused with a log line, nothing run.
//
// Every answer goes back as the envelope the page opens: {"ok":true,"value":…} or
// {"ok":false,"error":…}, so a rejection keeps its shape (an error object stays an object).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/access/access_table.h"
#include "app/core/invocation.h"

namespace app::shell {

// A message as the web view hands it over, already read out of the script value.
struct PageMessage {
  std::optional<std::string> command;
  std::optional<std::string> operation;
  enum class Arguments { Json, Bytes, Unreadable };
  Arguments arguments_kind = Arguments::Unreadable;
  std::string arguments_json;  // when Json
};

// Takes the invocation when it knows the command (see `main::invoke_handler`).
using CommandHandler = std::function<bool(Invocation&)>;

// The envelope text of one answer. An answer that is not JSON becomes an internal error.
std::string envelope(AnswerKind kind, std::string_view json);

void route_page_message(const access::AccessTable& table, const CommandHandler& handler,
                        std::string_view window_label, std::string_view page_uri,
                        PageMessage message, Reply reply);

}  // namespace app::shell
