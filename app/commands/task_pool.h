// The threads the page's long commands run on. A job goes to an idle thread when one waits, or
// to a new thread otherwise: there is no cap, because a job may wait for minutes (a browser
// sign-in, a dialog the user leaves open) and a capped pool would leave the page's other long
// commands queued behind it. A thread left idle for the idle limit ends; the next job starts a
// new one.
//
// No lock is held while a job runs or waits. A job the pool cannot run (no thread could be
// started, or the pool is being destroyed) is destroyed unrun, which is how its owner learns of
// it: the command's resolver then sends its fallback.
//
// Invariant, under the queue lock: the jobs queued never outnumber the threads that are idle or
// starting, so every queued job has a thread on its way to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace app {

// Safe to use from any thread.
class TaskPool {
 public:
  using Job = std::move_only_function<void()>;

  static constexpr std::chrono::milliseconds kIdleLimit = std::chrono::minutes(1);

  explicit TaskPool(std::chrono::milliseconds idle_limit = kIdleLimit);
  // Lets the queued and running jobs finish and waits for every thread to end.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(Job job);

  // Threads alive now, running a job, idle or starting.
  std::size_t threads() const;
  std::size_t idle_threads() const;

  // The pool of the program's commands; never destroyed, so a job may outlive `main`'s locals.
  static TaskPool& process();

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace app
