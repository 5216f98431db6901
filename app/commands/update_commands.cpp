#include "app/commands/update_commands.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/bridge/lifecycle.h"
#include "app/core/app_state.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/core/update_status.h"
#include "app/updates/check.h"
#include "app/updates/package.h"
#include "protocol/compact_json.h"
#include "service/error_view.h"

namespace app::commands {
namespace {

// The answers of installs that ended in a restart. Left unanswered, a resolver sends its
// command's fallback, the internal error, which the page would show as a failed install while
// the program is on its way out. They stay here, unanswered, until the process ends.
void withhold(Resolver resolver) {
  static auto* const withheld_mutex = new std::mutex;
  static auto* const withheld = new std::vector<Resolver>;
  std::lock_guard lock(*withheld_mutex);
  withheld->push_back(std::move(resolver));
}

}  // namespace

InstallOutcome install_pending_update(const App& app) {
  std::optional<updates::PendingUpdate> update = app.state().pending_update.with(
      [](std::optional<updates::PendingUpdate>& pending) { return std::exchange(pending, {}); });
  if (!update) return InstallOutcome::NothingPending;
  // The reasons stay unsaid: the page shows one message for all of them, and a new check has to
  // find the release again.
  auto package = updates::download(app, *std::move(update));
  if (!package) return InstallOutcome::Failed;
  if (!updates::verify(app, *package)) return InstallOutcome::Failed;
  if (!updates::install(*std::move(package))) return InstallOutcome::Failed;
  // The program file is the new one already: a service that does not finish stopping in time
  // ends with the process, as at quitting.
  StopCompletion stopped = bridge::stop_service(app);
  (void)stopped.wait_for(app.seams().install_waits_for_stop.value_or(bridge::kQuitWaitsForStop));
  app.shell().restart();
  return InstallOutcome::Restarting;
}

void check_updates(Call& call) {
  const std::optional<updates::UpdatePublicKey>& key = call.app.seams().updater.key;
  const updates::UpdateStatus status =
      key ? updates::check(call.app, *key)
          : call.app.state().update_status.with([](const updates::UpdateStatus& s) { return s; });
  call.resolver.resolve(protocol::compact_json(view::write_update_status(status)));
}

void install_update(Call& call) {
  switch (install_pending_update(call.app)) {
    case InstallOutcome::NothingPending:
      resolve_null(call.resolver);
      return;
    case InstallOutcome::Failed:
      reject_service_error(call.resolver,
                           service::ServiceErrorView::of(service::ServiceErrorKind::Internal));
      return;
    case InstallOutcome::Restarting:
      withhold(std::move(call.resolver));
      return;
  }
}

}  // namespace app::commands
