// The event sink of one member engine. It speaks for one member of the fleet: it makes the
// engine's paths relative to the synced root, keeps the member's status, the personal quota, the
// pending mass changes and the role warnings in `ServiceShared`, logs the event and hands it to
// the application in a `ServiceEvent` that names the member.
//
// Absorbed here: a member's StateChanged (it feeds the fleet-wide state instead), a quota update
// of any member but the personal archive, and every role restriction of a member after its
// first (logged only). Progress is forwarded but never logged.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/event_sink.h"
#include "platform/owner_thread.h"
#include "service/notice_view.h"
#include "service/service_event.h"
#include "service/service_shared.h"

namespace service::fleet {

// Owned by its engine and called on the engine's thread: the thread that made it until the
// engine is handed to the fleet thread, which then owns both.
class MemberSink final : public engine::EventSink {
 public:
  struct Member {
    std::string member_key;                    // "personal", "ws:{id}", "sh:{id}" or "plesk"
    std::optional<std::string> root_folder;    // set-aside copies below it are made relative
    std::optional<std::string> folder_prefix;  // the member's folder below the synced root
    std::optional<std::string> member_name;    // its display name
  };

  MemberSink(Member member, std::shared_ptr<ServiceShared> shared, EventCallback callback);

  void emit(engine::EngineEvent event) override;
  void bind_to_this_thread() override { owner_.take(); }

  const Member& member() const { return member_; }

 private:
  bool personal() const;
  void check_owner() const;

  Member member_;
  std::shared_ptr<ServiceShared> shared_;
  EventCallback callback_;
  platform::OwnerThread owner_;
};

// `aside` below `root` (compared component by component) as its components joined with "/";
// none when it does not lie below `root`.
std::optional<std::string> relative_below(std::string_view root, std::string_view aside);

// Logs the notice and hands it to the application, naming the workspace member when a workspace
// id is given.
void log_notice(const EventCallback& callback, const std::optional<std::string>& workspace_id,
                const std::optional<std::string>& member_name, NoticeView notice);

}  // namespace service::fleet
