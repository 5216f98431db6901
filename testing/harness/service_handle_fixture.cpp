/*
 * Puts a real service handle in front of a loop that records what it is sent. The handle owns the
 * sending end of the channel and the fleet thread owns the receiving end, where each message is
 * recorded, shown to the hook and then held at a gate. Test threads read copies of the record or
 * wait on its condition variable, all under one mutex. The loop ends on shutdown, on a closed
 * channel or by an exception from the hook, and each way marks the end.
 */
#include "testing/harness/service_handle_fixture.h"

#include <limits>
#include <utility>
#include <variant>

#include "platform/check.h"
#include "platform/named_thread.h"
#include "service/run/fleet_thread.h"

namespace test_support {

RecordingFleet::RecordingFleet(bool hold_busy, bool hold_end, Hook on_message)
    : on_message_(std::move(on_message)) {
  if (!hold_busy) busy_.open();
  if (!hold_end) end_.open();
}

// Each change to the record goes through here, so that waiters are woken after it. The
// notification comes after the lock is released, so a woken thread need not wait for this one.
void RecordingFleet::note(const std::function<void()>& change) {
  {
    std::lock_guard lock(record_mutex_);
    change();
  }
  changed_.notify_all();
}

void RecordingFleet::run(service::FleetInbox& inbox) {
  // Marks the end however the loop is left, an exception included.
  struct EndMark {
    RecordingFleet& fleet;
    ~EndMark() {
      fleet.note([this] { fleet.ended_ = true; });
    }
  } end_mark{*this};
  note([this] { thread_name_ = platform::current_thread_name(); });
  for (;;) {
    // The longest wait the parameter can express; should it still run out, the result holds no
    // message and the loop goes round again.
    service::FleetInbox::Received received =
        inbox.receive_for(std::numeric_limits<std::uint32_t>::max());
    if (std::holds_alternative<service::FleetInbox::Closed>(received)) {
      end_.pass();
      return;
    }
    const service::FleetMessage* message = std::get_if<service::FleetMessage>(&received);
    if (message == nullptr) continue;
    // Recorded before the hook runs, so a message whose hook throws is still in the record.
    note([&] { messages_.push_back(*message); });
    if (on_message_) on_message_(*message);
    const service::Command* command = message->get_if<service::Command>();
    if (command != nullptr && command->is<service::Command::Shutdown>()) {
      // Set before the gate, so a test can see that shutdown arrived while the loop is still held
      // from ending.
      note([this] { took_shutdown_ = true; });
      end_.pass();
      return;
    }
    busy_.pass();
  }
}

std::vector<service::FleetMessage> RecordingFleet::messages() const {
  std::lock_guard lock(record_mutex_);
  return messages_;
}

bool RecordingFleet::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(record_mutex_);
  // Messages already recorded count too: waiting for 2 when 3 are there returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool RecordingFleet::wait_until_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(record_mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

bool RecordingFleet::took_shutdown() const {
  std::lock_guard lock(record_mutex_);
  return took_shutdown_;
}

bool RecordingFleet::ended() const {
  std::lock_guard lock(record_mutex_);
  return ended_;
}

std::string RecordingFleet::thread_name() const {
  std::lock_guard lock(record_mutex_);
  return thread_name_;
}

TestService::TestService(TestServiceOptions options)
    : server_url_(options.server_url),
      email_(options.email),
      fleet(std::make_shared<RecordingFleet>(options.hold_each_message, options.hold_end,
                                             std::move(options.on_message))),
      shared(options.shared ? std::move(options.shared)
                            : std::make_shared<service::ServiceShared>()) {
  std::optional<service::RootLock> root_lock;
  std::string data_dir = options.data_dir;
  std::string local_root = options.local_root;
  if (options.lock_root) {
    // Both scratch folders must exist before the root is opened, as the call reads their paths.
    // They also replace any folders named in the options.
    data_ = std::make_unique<ScratchDir>();
    root_ = std::make_unique<ScratchDir>();
    data_dir = data_->path().string();
    local_root = root_->path().string();
    auto lock = open_root_again();
    CHECK(lock.has_value(), "the test service's scratch root can be locked");
    root_lock = std::move(*lock);
  }
  auto [sender, receiver] = service::make_fleet_channel();
  // The thread's closure shares ownership of the recording, so the loop's object stays alive even
  // if the test drops its own pointer.
  auto thread = service::fleet::spawn_fleet_thread(
      [recording = fleet, receiver = std::move(receiver)]() mutable { recording->run(receiver); });
  CHECK(thread.has_value(), "the test service's fleet thread starts");
  handle.emplace(service::ServiceHandle::Parts{
      .commands = std::move(sender),
      .watcher = std::nullopt,
      .data_dir = std::move(data_dir),
      .local_root = std::move(local_root),
      .server_url = std::move(options.server_url),
      .email = std::move(options.email),
      .keychain_service = std::move(options.keychain_service),
      .root_lock = std::move(root_lock),
      .shared = shared,
      .api = std::move(options.api),
      .fleet_thread = std::move(*thread),
      .client = std::move(options.client),
      .trash_limits = std::move(options.trash_limits),
  });
}

std::expected<service::RootLock, service::ServiceErrorView> TestService::open_root_again() const {
  // Without `lock_root` there are no scratch folders to open, so the call stops here instead of
  // following a null pointer.
  CHECK(data_ != nullptr, "the test service was made without a locked root");
  return service::open_local_root(
      data_->path().string(),
      service::state::Binding::for_root(server_url_, email_, root_->path().string()));
}

}  // namespace test_support
