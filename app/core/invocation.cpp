/*
 * Carries one answer back to the page through a sink that is emptied as it is used. resolve(),
 * reject() and the destructor all go through answer(), and an empty sink marks a reply that was
 * answered or moved from.
 */
#include "app/core/invocation.h"

#include <utility>

#include "app/core/service_error_json.h"
#include "service/error_view.h"

namespace app::shell {

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

// A plain move may leave the source function in any valid state; the exchange makes it empty, so
// the moved-from reply stays silent when destroyed.
Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Takes over the old sink, so that an unanswered invoke is rejected when this local goes,
    // after the new sink is in place.
    Reply dropped(std::move(*this));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) {
    answer(AnswerKind::Reject, view::write_service_error_text(service::ServiceErrorView::of(
                                   service::ServiceErrorKind::Internal)));
  }
}

void Reply::resolve(std::string json) { answer(AnswerKind::Resolve, std::move(json)); }

void Reply::reject(std::string json) { answer(AnswerKind::Reject, std::move(json)); }

void Reply::answer(AnswerKind kind, std::string json) {
  // Emptied before the call, so a second answer does nothing, even one made from inside the sink.
  Sink sink = std::exchange(sink_, nullptr);
  if (sink) sink(kind, std::move(json));
}

}  // namespace app::shell
