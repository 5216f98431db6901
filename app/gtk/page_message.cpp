/*
 * Routes a page's message to the command handler or refuses it, and wraps answers for the page.
 * The page's address is checked first, then a named operation, then the command and its arguments;
 * each exit either answers the reply or leaves it with the invocation that the handler took.
 */
#include "app/gtk/page_message.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/core/service_error_json.h"
#include "app/gtk/navigation.h"
#include "service/error_view.h"
#include "service/logfile.h"

namespace app::shell {

namespace {

// The reason is dumped as a JSON string because envelope parses every answer as JSON.
void refuse(Reply& reply, std::string_view why) {
  service::logfile::warn("messaggio della pagina rifiutato: " + std::string(why));
  reply.reject(nlohmann::json(std::string(why)).dump());
}

}  // namespace

std::string envelope(AnswerKind kind, std::string_view json) {
  // With exceptions turned off, bad text yields a discarded value, which is tested below.
  nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
  bool ok = kind == AnswerKind::Resolve;
  if (value.is_discarded()) {
    ok = false;
    value = nlohmann::json::parse(view::write_service_error_text(
        service::ServiceErrorView::of(service::ServiceErrorKind::Internal)));
  }
  // Keeps insertion order, so "ok" stays ahead of "error"; the plain type would sort the keys.
  nlohmann::ordered_json out;
  out["ok"] = ok;
  out[ok ? "value" : "error"] = std::move(value);
  return out.dump();
}

void route_page_message(const access::AccessTable& table, const CommandHandler& handler,
                        std::string_view window_label, std::string_view page_uri,
                        PageMessage message, Reply reply) {
  if (!is_own_page(page_uri)) return refuse(reply, "page not ours");
  // A message that names both an operation and a command is handled as an operation.
  if (message.operation) {
    if (access::decide(table, *message.operation, window_label, true) ==
        access::Decision::Refused) {
      return refuse(reply, "operation not allowed: " + *message.operation);
    }
    return reply.reject(nlohmann::json("unsupported").dump());
  }
  if (!message.command) return refuse(reply, "message names no command");
  std::optional<std::string> arguments;
  switch (message.arguments_kind) {
    case PageMessage::Arguments::Json:
      if (nlohmann::json::accept(message.arguments_json)) {
        arguments = std::move(message.arguments_json);
        break;
      }
      [[fallthrough]];
    case PageMessage::Arguments::Unreadable:
      return refuse(reply, "unreadable arguments of " + *message.command);
    case PageMessage::Arguments::Bytes:
      break;
  }
  Invocation invocation{*message.command, std::move(arguments), std::string(window_label),
                        std::move(reply)};
  if (handler(invocation)) return;
  // The reply was moved into the invocation, so a handler that returns false must leave its name
  // and reply untouched.
  refuse(invocation.reply, "unknown command: " + invocation.name);
}

}  // namespace app::shell
