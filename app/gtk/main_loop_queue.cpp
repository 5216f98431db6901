#include "app/gtk/main_loop_queue.h"

#include <deque>
#include <mutex>
#include <utility>

#include <glib.h>

namespace app::shell {

struct MainLoopQueue::State {
  std::mutex mutex;                 // guards every member below
  GMainContext* context = nullptr;  // none once closed
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;  // a source is attached and has not run yet
};

namespace {

// GLib hands a source's data from the thread that attached it to the one that runs it through
// synchronisation of its own, which ThreadSanitizer cannot see (GLib is not built for it). The
// holder of the state is written and read under this lock, so the order is one the tool sees;
// it is taken once per batch, never while a task runs.
std::mutex& handoff_mutex() {
  static std::mutex mutex;
  return mutex;
}

gboolean run_queued(gpointer data) {
  std::shared_ptr<MainLoopQueue::State> held;
  {
    std::lock_guard handoff(handoff_mutex());
    held = *static_cast<std::shared_ptr<MainLoopQueue::State>*>(data);
  }
  MainLoopQueue::State& state = *held;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(state.mutex);
    batch.swap(state.tasks);
    state.scheduled = false;
  }
  // Run outside the lock: a task may post more, which go to the next batch.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void drop_state(gpointer data) {
  std::shared_ptr<MainLoopQueue::State> released;
  {
    std::lock_guard handoff(handoff_mutex());
    auto* holder = static_cast<std::shared_ptr<MainLoopQueue::State>*>(data);
    released = std::move(*holder);
    delete holder;
  }
  // The share may be the state's last: the state and whatever its tasks hold end here, outside
  // the lock, where a destructor that posts to a queue cannot meet it.
}

}  // namespace

MainLoopQueue::MainLoopQueue(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = g_main_context_ref(context);
}

MainLoopQueue::~MainLoopQueue() { close(); }

void MainLoopQueue::post(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (state_->context == nullptr) return;  // `task` is destroyed here, after the unlock
  state_->tasks.push_back(std::move(task));
  if (state_->scheduled) return;
  state_->scheduled = true;
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  std::shared_ptr<State>* holder = nullptr;
  {
    std::lock_guard handoff(handoff_mutex());
    holder = new std::shared_ptr<State>(state_);
  }
  g_source_set_callback(source, run_queued, holder, drop_state);
  g_source_attach(source, state_->context);
}

void MainLoopQueue::close() {
  std::deque<std::function<void()>> dropped;
  g_autoptr(GMainContext) context = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    context = std::exchange(state_->context, nullptr);
    dropped.swap(state_->tasks);
  }
  // A source still attached finds an empty queue and ends; the context's reference goes last.
  dropped.clear();
}

}  // namespace app::shell
