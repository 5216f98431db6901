// The dispatcher's side of one invoke's answer. A resolver answers exactly once: a second
// answer is a bug of the command and aborts. One destroyed unanswered (a body left by an
// exception, a job the pool never ran) sends its command's fallback, so the page never waits
// for an answer that cannot come any more. The fallback is the `internal` service error for
// every command but the two that never reject: the legal pages answer null, and the update
// check answers the empty update status.
//
// The helpers below give every command the same answer forms: null, a written document, a text
// that could not be written (rejected as a JSON string), or a service error (rejected with the
// object tagged "kind").
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "app/core/encodings.h"
#include "app/core/invocation.h"
#include "service/error_view.h"

namespace app {

// What an unanswered invoke is answered with.
enum class Fallback { Internal, Null, EmptyUpdateStatus };

// Owned by whoever runs the command: the calling thread, then the job that carries it.
class Resolver {
 public:
  Resolver(shell::Reply reply, Fallback fallback);
  Resolver(Resolver&&) noexcept = default;
  Resolver& operator=(Resolver&&) = delete;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void resolve(std::string json);
  void reject(std::string json);
  bool answered() const { return answered_; }

 private:
  shell::Reply reply_;
  Fallback fallback_;
  bool answered_ = false;
};

// The JSON text of a command's fallback answer, and whether it rejects.
std::pair<shell::AnswerKind, std::string> fallback_answer(Fallback fallback);

void resolve_null(Resolver& resolver);
// The document, or the writer's failure as a JSON string.
void answer_written(Resolver& resolver, const view::WriteResult& written);
void reject_service_error(Resolver& resolver, const service::ServiceErrorView& error);

// A body's result: the value written by `write` (a text, or a `WriteResult`), or its service
// error.
template <typename T, typename Write>
void answer_outcome(Resolver& resolver, const std::expected<T, service::ServiceErrorView>& outcome,
                    Write&& write) {
  if (!outcome) {
    reject_service_error(resolver, outcome.error());
    return;
  }
  answer_written(resolver, view::WriteResult(std::forward<Write>(write)(*outcome)));
}

}  // namespace app
