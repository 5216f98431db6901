/*
 * Runs submitted jobs on detached threads that share one State with the pool. Submitting queues a
 * job and either wakes an idle thread or starts one; each thread drains the queue, then waits
 * until a job, the idle limit or the stop ends its wait. The counters change only under the queue
 * mutex, which is what lets submit choose correctly.
 */
#include "app/commands/task_pool.h"

#include <system_error>
#include <thread>
#include <utility>

namespace app {

struct TaskPool::State {
  explicit State(std::chrono::milliseconds limit) : idle_limit(limit) {}

  const std::chrono::milliseconds idle_limit;
  mutable std::mutex queue_mutex;  // guards every member below
  std::condition_variable job_queued;
  std::condition_variable thread_ended;
  std::deque<Job> queue;
  std::size_t live = 0;
  std::size_t idle = 0;
  std::size_t starting = 0;
  bool stopping = false;
};

TaskPool::TaskPool(std::chrono::milliseconds idle_limit)
    : state_(std::make_shared<State>(idle_limit)) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(state_->queue_mutex);
  state_->stopping = true;
  state_->job_queued.notify_all();
  // Waiting releases the lock, so threads can drain the queue before they leave.
  state_->thread_ended.wait(lock, [&] { return state_->live == 0; });
}

void TaskPool::submit(Job job) {
  Job unrun;
  {
    std::lock_guard lock(state_->queue_mutex);
    if (state_->stopping) {
      unrun = std::move(job);
    } else {
      state_->queue.push_back(std::move(job));
      // A woken thread counts as idle until it retakes the lock, so the queue length matters: with
      // one idle thread, two quick submits give 1 >= 1, then 1 < 2, which starts a second thread.
      if (state_->idle + state_->starting >= state_->queue.size()) {
        state_->job_queued.notify_one();
      } else {
        try {
          std::thread([state = state_] { work(state); }).detach();
          // Counted after the constructor succeeds, so a failure needs no undoing; the new thread
          // blocks on the mutex until submit releases it.
          ++state_->starting;
          ++state_->live;
        } catch (const std::system_error&) {
          // The job just queued is the last one and has no thread: hand it back to its owner.
          unrun = std::move(state_->queue.back());
          state_->queue.pop_back();
        }
      }
    }
  }
  // Destroyed outside the lock: its owner answers from its destructor.
}

void TaskPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->queue_mutex);
  --state->starting;
  while (true) {
    if (state->queue.empty()) {
      ++state->idle;
      state->job_queued.wait_for(lock, state->idle_limit,
                                 [&] { return !state->queue.empty() || state->stopping; });
      --state->idle;
      if (state->queue.empty()) break;
    }
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job's faults are its own; the thread stays for the next one.
    }
    // Destroys the captures while unlocked, since their destructors may call back into the pool.
    job = nullptr;
    lock.lock();
  }
  --state->live;
  state->thread_ended.notify_all();
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(state_->queue_mutex);
  return state_->live;
}

std::size_t TaskPool::idle_threads() const {
  std::lock_guard lock(state_->queue_mutex);
  return state_->idle;
}

TaskPool& TaskPool::process() {
  // Held by pointer so that no destructor waits for jobs at exit.
  static TaskPool* const pool = new TaskPool();
  return *pool;
}

}  // namespace app
