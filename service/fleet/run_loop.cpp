/*
 * Runs the fleet's thread: each pass takes at most one message, applies it, and then makes one
 * turn of timers, refreshes and due sync cycles. Messages and turns communicate through LoopState,
 * where a message mostly sets cycle_requested and a turn acts on it. The turn also leaves behind
 * the timeout for the next wait. The loop ends on Shutdown or when the inbox is closed.
 */
#include "service/fleet/run_loop.h"

#include <utility>
#include <variant>

#include "engine/saturating.h"
#include "service/fleet/cycle_outcome.h"
#include "service/fleet/fleet_commands.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/loop_state.h"
#include "service/fleet/member_reports.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/fleet/server_state.h"
#include "service/fleet/sync_cycles.h"
#include "service/logfile.h"
#include "service/notice_view.h"

namespace service::fleet {
namespace {

// How long a local change waits for the rest of its burst.
constexpr std::uint64_t kCoalesceMs = 1500;

// Where a turn goes on after its message.
enum class Entry : std::uint8_t { Timers, AccountRefresh };

class FleetLoop {
 public:
  FleetLoop(FleetContext& fleet, LoopInputs inputs, FleetInbox& inbox, std::uint64_t seed)
      : fleet_(fleet),
        inputs_(std::move(inputs)),
        inbox_(inbox),
        clock_(*fleet.environment.loop_clock),
        loop_(LoopState::start(seed, inputs_.timings, clock_.now_ms())) {}

  void run() {
    while (true) {
      std::optional<FleetMessage> message;
      // Deferred messages are taken before the inbox is read, which keeps their order of arrival,
      // and without waiting.
      if (!loop_.deferred.empty()) {
        message = std::move(loop_.deferred.front());
        loop_.deferred.pop_front();
      } else {
        FleetInbox::Received received = inbox_.receive_for(loop_.timeout);
        if (std::holds_alternative<FleetInbox::Closed>(received)) break;
        // A result that is neither closed nor a message is a timeout: `message` stays empty and
        // the turn runs for its timers alone.
        if (auto* taken = std::get_if<FleetMessage>(&received)) message = std::move(*taken);
      }
      Entry entry = Entry::Timers;
      if (message) {
        const auto next = apply(std::move(*message));
        if (!next) break;
        entry = *next;
      }
      turn(entry);
    }
    // What the loop kept for itself goes before the thread body drops the fleet.
    loop_.deferred.clear();
    loop_.ip_denial.reset();
    loop_.last_account.reset();
  }

 private:
  // The message applied; none when the loop ends.
  std::optional<Entry> apply(FleetMessage message) {
    if (message.is<FleetMessage::LocalChange>()) {
      coalesce_local_changes();
      loop_.cycle_requested = true;
      return Entry::Timers;
    }
    if (message.is<FleetMessage::WatchLimited>()) {
      watch_limited();
      loop_.cycle_requested = true;
      return Entry::Timers;
    }
    // Both other kinds have returned above, so the message must hold a Command here.
    const Command& command = *message.get_if<Command>();
    if (command.is<Command::Shutdown>()) return std::nullopt;
    if (command.is<Command::SyncNow>()) {
      loop_.failures = 0;
      loop_.ip_denial.reset();
      loop_.blocked = false;
      // A request by the user clears failures and blocks but does not lift a halt for a remote
      // wipe.
      if (loop_.wipe_halted) return Entry::Timers;
      loop_.cycle_requested = true;
      // The user asked: the legal and address waits do not hold the cycle back.
      return Entry::AccountRefresh;
    }
    apply_command(fleet_, loop_, inputs_, command);
    if (!command.is<Command::Pause>() && !command.is<Command::LegalPageOpened>()) {
      loop_.cycle_requested = true;
    }
    return Entry::Timers;
  }

  // One cycle for a burst of changes: what else arrived meanwhile waits in `deferred`.
  void coalesce_local_changes() {
    // Blocks the thread for 1.5 seconds, so even a Shutdown that arrives now waits that long.
    clock_.sleep(kCoalesceMs);
    while (true) {
      FleetInbox::Taken taken = inbox_.try_receive();
      auto* message = std::get_if<FleetMessage>(&taken);
      if (message == nullptr) return;
      // Further local changes are dropped, as the one cycle requested by the caller covers them.
      // They never enter `deferred`, so this runs only when that queue was empty, and its order
      // stays intact.
      if (!message->is<FleetMessage::LocalChange>()) loop_.deferred.push_back(std::move(*message));
    }
  }

  void watch_limited() {
    // The warning, the shared flag and the immediate full scan come once; repeated signals only
    // request a cycle.
    if (!loop_.watch_limited) {
      log_line(logfile::kWarning,
               "osservatore della cartella al limite (inotify): scansione completa ogni minuto");
      fleet_.shared->with([](SharedState& s) { s.local_watch_limited = true; });
      loop_.next_full_scan = clock_.now_ms();
    }
    loop_.watch_limited = true;
  }

  void turn(Entry entry) {
    if (loop_.wipe_halted) {
      loop_.timeout = kWipeHaltedWaitMs;
      return;
    }
    // SyncNow enters as AccountRefresh and skips both checks, each of which could end the turn
    // with a wait.
    if (entry == Entry::Timers) {
      if (recheck_legal(fleet_, loop_, inputs_) == TurnFlow::Wait) return;
      if (check_ip_denial(fleet_, loop_, inputs_) == TurnFlow::Wait) return;
    }
    const FleetTimings& timings = inputs_.timings;
    if (!loop_.blocked && clock_.now_ms() >= loop_.next_account_refresh) {
      // Set before the refresh, so a failed one is not repeated at once: an interval of 60000 ms
      // gives the next try 120000 ms from now. Saturating arithmetic keeps a huge interval from
      // wrapping round to a time already past.
      loop_.next_account_refresh =
          engine::saturating_add(clock_.now_ms(), engine::saturating_mul(timings.interval_ms, 2));
      refresh_account(fleet_, loop_, inputs_);
    }
    // The wait keeps the timeout it had; every later turn waits the long interval.
    if (halt_when_wipe_requested(fleet_, loop_, inputs_)) return;
    // Comes after the account refresh, so a paused loop still learns of account changes and wipe
    // requests. Reports are still gathered, but no retry time is shown, as no cycle will run.
    if (loop_.user_paused || loop_.blocked) {
      gather_member_reports(fleet_, loop_.user_paused);
      fleet_.shared->with([](SharedState& s) { s.next_retry_at_ms.reset(); });
      loop_.timeout = idle_delay(timings, loop_.rng);
      return;
    }
    if (clock_.now_ms() >= loop_.next_daily) {
      // Counted from now and not from the missed deadline, so a long sleep leads to one daily
      // reset, not several.
      loop_.next_daily = engine::saturating_add(clock_.now_ms(), kDayMs);
      reset_daily(fleet_);
      loop_.cycle_requested = true;
    }
    if (!fleet_.members.personal.state().is<engine::SyncState::Stopped>()) {
      refresh_members(fleet_.members, fleet_.server, fleet_.roots, fleet_.flags, fleet_.opener());
    }
    // Taken once before the cycles run, so run_due_cycles and handle_outcome work from the same
    // answer even if the deadline passes meanwhile.
    const bool full_scan_due = clock_.now_ms() >= loop_.next_full_scan;
    refresh_ransomware_list(fleet_);
    const CycleOutcome outcome = run_due_cycles(fleet_, loop_, inputs_, full_scan_due);
    handle_outcome(fleet_, loop_, inputs_, outcome, full_scan_due);
  }

  FleetContext& fleet_;
  const LoopInputs inputs_;
  FleetInbox& inbox_;
  // Declared before `loop_`, whose initialiser reads the clock and the timings; members are
  // initialised in order of declaration.
  platform::Clock& clock_;
  LoopState loop_;
};

}  // namespace

void run_loop(FleetContext context, std::shared_ptr<AccountClient> account, LogoSettings logos,
              FleetTimings timings, FleetInbox& inbox) {
  run_loop_seeded(std::move(context), std::move(account), std::move(logos), std::move(timings),
                  inbox, system_loop_seed());
}

void run_loop_seeded(FleetContext context, std::shared_ptr<AccountClient> account,
                     LogoSettings logos, FleetTimings timings, FleetInbox& inbox,
                     std::uint64_t seed) {
  // Binds the context to the thread that runs the loop, ahead of any work that checks the owner.
  context.bind_to_this_thread();
  // The loop keeps a reference to `context`, which as a parameter outlives it.
  FleetLoop loop(context, LoopInputs{std::move(account), std::move(logos), std::move(timings)},
                 inbox, seed);
  loop.run();
}

// Records and announces the request only; the turns stay idle because of `wipe_halted` in the loop
// state, which is not set here.
void halt_for_remote_wipe(FleetContext& fleet) {
  fleet.check_owner();
  log_line(logfile::kWarning,
           "cancellazione a distanza chiesta dal server: sincronizzazione ferma");
  fleet.shared->with([](SharedState& s) { s.wipe_requested = true; });
  log_notice(fleet.events, std::nullopt, std::nullopt, NoticeView::DeviceWipeRequested{});
}

}  // namespace service::fleet
