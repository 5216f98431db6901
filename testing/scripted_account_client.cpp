/*
 * Plays back account answers that a test queued, and records the calls made for them. The script_
 * methods append to two separate queues, and legal_status and download_logo take from the front of
 * theirs. The two flags are plain values that stay until set again.
 */
#include "testing/scripted_account_client.h"

#include <utility>

namespace test_support {

bool ScriptedAccountClient::wipe_requested() const {
  std::lock_guard lock(script_mutex_);
  return wipe_requested_;
}

bool ScriptedAccountClient::credentials_memory_only() const {
  std::lock_guard lock(script_mutex_);
  return memory_only_;
}

std::optional<bool> ScriptedAccountClient::legal_status() {
  std::lock_guard lock(script_mutex_);
  // Counted before the queue is looked at, so a call that finds no scripted answer counts too.
  ++legal_calls_;
  if (legal_answers_.empty()) return std::nullopt;
  // Copied out before the pop, which destroys the front element.
  auto answer = legal_answers_.front();
  legal_answers_.pop_front();
  return answer;
}

http::ApiResult<http::LogoFetch> ScriptedAccountClient::download_logo(
    const std::optional<std::string>& saved_etag, bool dark) {
  std::lock_guard lock(script_mutex_);
  logo_calls_.push_back(LogoCall{saved_etag, dark});
  if (logo_answers_.empty()) return http::LogoFetch{http::LogoFetch::NoLogo{}};
  auto answer = std::move(logo_answers_.front());
  logo_answers_.pop_front();
  return answer;
}

void ScriptedAccountClient::set_wipe_requested(bool on) {
  std::lock_guard lock(script_mutex_);
  wipe_requested_ = on;
}

void ScriptedAccountClient::set_credentials_memory_only(bool on) {
  std::lock_guard lock(script_mutex_);
  memory_only_ = on;
}

// A scripted nullopt takes up a turn in the queue, so it can stand between two real answers.
void ScriptedAccountClient::script_legal_status(std::optional<bool> answer) {
  std::lock_guard lock(script_mutex_);
  legal_answers_.push_back(answer);
}

void ScriptedAccountClient::script_logo(http::ApiResult<http::LogoFetch> answer) {
  std::lock_guard lock(script_mutex_);
  logo_answers_.push_back(std::move(answer));
}

std::size_t ScriptedAccountClient::legal_status_calls() const {
  std::lock_guard lock(script_mutex_);
  return legal_calls_;
}

// Returns a copy made under the lock, so the caller can read it while other calls go on being
// logged.
std::vector<ScriptedAccountClient::LogoCall> ScriptedAccountClient::logo_calls() const {
  std::lock_guard lock(script_mutex_);
  return logo_calls_;
}

}  // namespace test_support
