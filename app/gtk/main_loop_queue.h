// Hands work from any thread to one GLib main context, in order, without ever waiting for it.
// Tasks wait in a queue of our own behind a mutex; the first task of an empty queue attaches one
// source to the context, which runs everything queued when it fires. Posting never blocks on the
// main thread, so a thread that is joined while the main loop waits on it (quitting waits for
// the service to stop, and the service's threads post events) always gets through.
//
// After `close`, posted tasks are dropped unrun (destroyed on the posting thread) and the ones
// still waiting are destroyed; the context itself may already be gone by then.
#pragma once

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace app::shell {

// Safe from any thread.
class MainLoopQueue {
 public:
  // Holds a reference on `context` until closed.
  explicit MainLoopQueue(GMainContext* context);
  MainLoopQueue(const MainLoopQueue&) = delete;
  MainLoopQueue& operator=(const MainLoopQueue&) = delete;
  ~MainLoopQueue();

  void post(std::function<void()> task);
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace app::shell
