/*
 * Ties a context's engines and its owner mark to one thread, and lends its shared objects to the
 * functions that open members. Binding has to come before the fleet thread's first checked call,
 * because the check goes by the owner recorded there.
 */
#include "service/fleet/fleet_context.h"

#include <utility>

#include "platform/check.h"
#include "platform/fs/free_space.h"

namespace service::fleet {

// Id "7" becomes "ws:7" here and "sh:7" for a share, so equal ids of the two kinds stay apart as
// member keys.
std::string workspace_key(std::string_view id) { return "ws:" + std::string(id); }

std::string share_key(std::string_view id) { return "sh:" + std::string(id); }

FleetEnvironment FleetEnvironment::system(std::shared_ptr<AccountClient> account) {
  return FleetEnvironment{
      .new_clock = [] { return std::make_shared<platform::SystemClock>(); },
      .loop_clock = std::make_shared<platform::SystemClock>(),
      .free_space = [](const std::string& path) { return platform::free_space(path); },
      .account = std::move(account),
      .fs_calls = &platform::std_fs::system_fs_calls(),
  };
}

FleetContext::FleetContext(engine::Engine personal_engine)
    : members(std::move(personal_engine)) {}

void FleetContext::bind_to_this_thread() {
  // Comes first so that a second handover is stopped before any engine is rebound.
  owner_.take_once("the fleet context is handed to the fleet thread once only");
  members.personal.bind_to_this_thread();
  for (auto& [id, member] : members.workspace_members) member.engine.bind_to_this_thread();
  for (auto& [id, member] : members.share_members) member.engine.bind_to_this_thread();
  if (members.plesk_member) members.plesk_member->bind_to_this_thread();
}

void FleetContext::check_owner() const { owner_.check(kOffFleetThread); }

MemberOpener FleetContext::opener() const {
  // These fields are references into this context, so the opener must not outlive it.
  return MemberOpener{
      .engine_config = engine_config,
      .protection = protection,
      .environment = environment,
      .account = account,
      .ransomware = ransomware,
      .special_folders = special_folders,
      .cross_moves = cross_moves,
      .names = names,
      .client = client,
      .shared = shared,
      .events = events,
      .owner = owner_,
  };
}

}  // namespace service::fleet
