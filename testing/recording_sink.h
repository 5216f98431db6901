// An EventSink for tests: it keeps every event in a log the test holds (the engine owns the
// sink itself), and fails the test when it is called on any thread but the one that made it, or
// the one the engine was handed to, since an engine emits only on its owner's thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/event_sink.h"
#include "platform/owner_thread.h"

namespace test_support {

class EventLog {
 public:
  // Every event received since the last take, in order, and empties the log.
  std::vector<engine::EngineEvent> take();
  // The same as the events' compact JSON texts.
  std::vector<std::string> take_texts();

  void add(engine::EngineEvent event);

 private:
  std::mutex events_mutex_;  // guards events_
  std::vector<engine::EngineEvent> events_;
};

class RecordingSink final : public engine::EventSink {
 public:
  explicit RecordingSink(std::shared_ptr<EventLog> log)
      : log_(std::move(log)) {}

  void emit(engine::EngineEvent event) override;
  // The engine was handed over: its new thread is the one that may emit.
  void bind_to_this_thread() override { owner_.take(); }

 private:
  std::shared_ptr<EventLog> log_;
  platform::OwnerThread owner_;
};

}  // namespace test_support
