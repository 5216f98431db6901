/*
 * Carries a command's single answer to the shell's reply and supplies one when the command gave
 * none. The two answering methods set one shared flag before they hand their text on, and the
 * destructor reads that flag together with the reply's own state to decide whether a fallback is
 * due. The free helpers reduce each result to one of those two calls.
 */
#include "app/commands/resolver.h"

#include "app/core/service_error_json.h"
#include "app/core/update_status.h"
#include "platform/check.h"
#include "protocol/compact_json.h"

namespace app {

Resolver::Resolver(shell::Reply reply, Fallback fallback)
    : reply_(std::move(reply)), fallback_(fallback) {}

Resolver::~Resolver() {
  // The defaulted move copies answered_ as it stands, so a moved-from resolver can still read
  // false here; the reply is asked as well to keep it from sending a fallback of its own.
  if (answered_ || reply_.answered()) return;
  auto [kind, json] = fallback_answer(fallback_);
  if (kind == shell::AnswerKind::Resolve) {
    reply_.resolve(std::move(json));
  } else {
    reply_.reject(std::move(json));
  }
}

void Resolver::resolve(std::string json) {
  CHECK(!answered_, "a command answers its invoke once");
  answered_ = true;
  reply_.resolve(std::move(json));
}

void Resolver::reject(std::string json) {
  CHECK(!answered_, "a command answers its invoke once");
  answered_ = true;
  reply_.reject(std::move(json));
}

std::pair<shell::AnswerKind, std::string> fallback_answer(Fallback fallback) {
  switch (fallback) {
    case Fallback::Null:
      return {shell::AnswerKind::Resolve, "null"};
    case Fallback::EmptyUpdateStatus:
      return {shell::AnswerKind::Resolve,
              protocol::compact_json(view::write_update_status(updates::UpdateStatus{}))};
    case Fallback::Internal:
      break;
  }
  // Standing after the switch, this rejection also covers a value that matches no case.
  return {shell::AnswerKind::Reject, view::write_service_error_text(service::ServiceErrorView::of(
                                         service::ServiceErrorKind::Internal))};
}

void resolve_null(Resolver& resolver) { resolver.resolve("null"); }

void answer_written(Resolver& resolver, const view::WriteResult& written) {
  if (written) {
    resolver.resolve(*written);
    return;
  }
  std::string text;
  protocol::append_compact_text(text, written.error());
  resolver.reject(std::move(text));
}

void reject_service_error(Resolver& resolver, const service::ServiceErrorView& error) {
  resolver.reject(view::write_service_error_text(error));
}

}  // namespace app
