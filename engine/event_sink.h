// The receiver of one engine's events. The engine calls it on its own thread, synchronously and
// in the order it produces events; the sink takes each event over and cannot refuse it, so the
// engine neither buffers nor retries. The fleet's member sink implements it.
#pragma once

#include "engine/engine_event.h"

namespace engine {

class EventSink {
 public:
  virtual ~EventSink() = default;

  virtual void emit(EngineEvent event) = 0;

  // The engine was handed to the calling thread (`Engine::bind_to_this_thread`): a sink that
  // checks its caller's thread follows it there.
  virtual void bind_to_this_thread() {}
};

}  // namespace engine
