// A call made on a thread of its own and waited for at most a limit: for operations on the
// keychain, the server or the system that may hang, where the caller must go on without them.
// The worker owns copies of everything it uses, since it may outlive the caller; an answer that
// comes after the limit goes with the worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace service {

// A channel for one answer, shared by the caller and its worker. The caller may give up before
// the answer comes; the worker then sends into a channel nobody reads, which goes with the
// worker's share.
template <typename Answer>
class OneShot {
 public:
  // Called once by the worker: its answer, or none when it ended without one.
  void send(std::optional<Answer> answer) {
    {
      const std::lock_guard lock(one_shot_mutex_);
      answer_ = std::move(answer);
      done_ = true;
    }
    sent_.notify_all();
  }

  // The answer, or none when none came within `timeout` or the worker ended without one.
  std::optional<Answer> receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(one_shot_mutex_);
    if (!sent_.wait_for(lock, timeout, [&] { return done_; })) return std::nullopt;
    return std::move(answer_);
  }

 private:
  std::mutex one_shot_mutex_;
  std::condition_variable sent_;
  bool done_ = false;             // guarded by one_shot_mutex_
  std::optional<Answer> answer_;  // guarded by one_shot_mutex_
};

struct NothingAfterCall {
  void operator()() const {}
};

// Runs `work` on a detached thread and waits at most `limit` for what it returns. None when no
// answer came in time, when `work` threw, or when no thread could be started. `after` runs once
// in every case: on the worker between the call and its answer, or on the caller when no thread
// could be started.
template <typename Answer, typename Work, typename After = NothingAfterCall>
std::optional<Answer> run_limited_call(std::chrono::milliseconds limit, Work work,
                                       After after = {}) {
  auto channel = std::make_shared<OneShot<Answer>>();
  try {
    std::thread([channel, after, work = std::move(work)]() mutable {
      std::optional<Answer> answer;
      try {
        answer = work();
      } catch (...) {
        // Ends without an answer, which the caller reads as none in time.
      }
      after();
      channel->send(std::move(answer));
    }).detach();
  } catch (const std::system_error&) {
    after();
    return std::nullopt;
  }
  return channel->receive(limit);
}

}  // namespace service
