/*
 * Feeds a fleet loop from a script sorted by virtual time. deliver_at and close_at insert entries;
 * receive_for takes the first one its wait reaches, moving the clock, while try_receive takes only
 * what is already due and leaves the clock alone. Taking a close entry ends the script for good:
 * entries behind it are never delivered.
 */
#include "testing/scripted_inbox.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/check.h"

namespace test_support {

ScriptedInbox::ScriptedInbox(ManualClock& clock, std::size_t max_waits)
    : clock_(clock), max_waits_(max_waits) {
  clock_.set_auto_advance(true);
}

void ScriptedInbox::deliver_at(std::uint64_t at_ms, service::FleetMessage message) {
  // upper_bound lands behind entries of equal time, so those keep the order in which they were
  // scripted.
  const auto after =
      std::upper_bound(script_.begin(), script_.end(), at_ms,
                       [](std::uint64_t at, const Scripted& entry) { return at < entry.at_ms; });
  script_.insert(after, Scripted{at_ms, std::move(message)});
}

void ScriptedInbox::close_at(std::uint64_t at_ms) {
  const auto after =
      std::upper_bound(script_.begin(), script_.end(), at_ms,
                       [](std::uint64_t at, const Scripted& entry) { return at < entry.at_ms; });
  script_.insert(after, Scripted{at_ms, std::nullopt});
}

void ScriptedInbox::on_wait(WaitHook hook) { hook_ = std::move(hook); }

bool ScriptedInbox::due_by(std::uint64_t until_ms) const {
  return !script_.empty() && script_.front().at_ms <= until_ms;
}

service::FleetInbox::Received ScriptedInbox::receive_for(std::uint64_t ms) {
  // With max_waits 3, the fourth wait stops the program.
  CHECK(waits_.size() < max_waits_, "the fleet loop ran past the end of its script");
  const std::uint64_t now = clock_.now_ms();
  waits_.push_back(ms);
  wait_starts_.push_back(now);
  // Runs before the closed flag and the script are read, so an entry the hook adds can still end
  // this same wait.
  if (hook_) hook_(waits_.size() - 1, now);
  if (closed_) return Closed{};
  // Capped at the largest value, since a wrapped sum would make a very long wait look already
  // over.
  const std::uint64_t until = ms > std::numeric_limits<std::uint64_t>::max() - now
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + ms;
  if (!due_by(until)) {
    clock_.advance(until - now);
    return Timeout{};
  }
  Scripted entry = std::move(script_.front());
  script_.erase(script_.begin());
  // At clock 100 with a wait of 50, an entry for 120 moves the clock by 20, an overdue one for 90
  // not at all, and one for 151 is left while the wait times out at 150.
  if (entry.at_ms > now) clock_.advance(entry.at_ms - now);
  if (!entry.message) {
    closed_ = true;
    return Closed{};
  }
  return std::move(*entry.message);
}

service::FleetInbox::Taken ScriptedInbox::try_receive() {
  if (closed_) return Closed{};
  if (!due_by(clock_.now_ms())) return Empty{};
  Scripted entry = std::move(script_.front());
  script_.erase(script_.begin());
  if (!entry.message) {
    closed_ = true;
    return Closed{};
  }
  return std::move(*entry.message);
}

}  // namespace test_support
