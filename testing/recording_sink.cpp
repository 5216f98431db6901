/*
 * Collects engine events under a lock until a test drains them; take_texts drains through take, so
 * an event handed out by one is gone for the other.
 */
#include "testing/recording_sink.h"

#include <gtest/gtest.h>

namespace test_support {

std::vector<engine::EngineEvent> EventLog::take() {
  std::lock_guard lock(events_mutex_);
  return std::exchange(events_, {});
}

std::vector<std::string> EventLog::take_texts() {
  std::vector<std::string> texts;
  for (const engine::EngineEvent& event : take()) texts.push_back(engine::to_json_text(event));
  return texts;
}

void EventLog::add(engine::EngineEvent event) {
  std::lock_guard lock(events_mutex_);
  events_.push_back(std::move(event));
}

void RecordingSink::emit(engine::EngineEvent event) {
  if (!owner_.is_owner()) {
    // The failure does not stop the call: the event still enters the log.
    ADD_FAILURE() << "event emitted off the engine's thread: " << engine::to_json_text(event);
  }
  log_->add(std::move(event));
}

}  // namespace test_support
