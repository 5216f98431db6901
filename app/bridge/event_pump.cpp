#include "app/bridge/event_pump.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/bridge/wipe_reaction.h"
#include "app/core/app_state.h"
#include "app/core/shell.h"
#include "app/view/notice_json.h"
#include "platform/check.h"

namespace app::bridge {
namespace {

using engine::EngineEvent;
using service::NoticeView;

// The path whose entry an event raises: the item the user has to look at.
const std::string* attention_raised_for(const EngineEvent& event) {
  if (const auto* e = event.get_if<EngineEvent::IncompatibleName>()) return &e->remote_path;
  if (const auto* e = event.get_if<EngineEvent::Rejected>()) return &e->path;
  if (const auto* e = event.get_if<EngineEvent::ReadOnlyViolation>()) return &e->path;
  if (const auto* e = event.get_if<EngineEvent::Locked>()) return &e->path;
  if (const auto* e = event.get_if<EngineEvent::ItemError>()) return &e->path;
  return nullptr;
}

// The path whose entry an event clears: the item is fine again.
const std::string* attention_cleared_for(const EngineEvent& event) {
  if (const auto* e = event.get_if<EngineEvent::AttentionResolved>()) return &e->path;
  if (const auto* e = event.get_if<EngineEvent::ItemSynced>()) return &e->path;
  return nullptr;
}

// Whether the event belongs in the activity list. States, progress, scans and quota readings
// come too often to be news, a resolved problem is news only through the entry it removes, and
// the web to-do list has a view of its own.
bool kept_as_activity(const service::ServiceEvent& event) {
  if (const auto* engine_event = std::get_if<EngineEvent>(&event.payload)) {
    return !(engine_event->is<EngineEvent::StateChanged>() ||
             engine_event->is<EngineEvent::Progress>() ||
             engine_event->is<EngineEvent::AttentionResolved>() ||
             engine_event->is<EngineEvent::Scanning>() ||
             engine_event->is<EngineEvent::QuotaUpdated>());
  }
  return !std::get<NoticeView>(event.payload).is<NoticeView::WebTodo>();
}

// The engine holds its work until the user decides, so the window comes forward.
bool waits_for_decision(const EngineEvent& event) {
  return event.is<EngineEvent::MassChangePending>() ||
         event.is<EngineEvent::UploadGuardTriggered>();
}

std::int64_t received_at_ms(const App& app) {
  const std::uint64_t now = app.clock().unix_ms();
  constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(now < kLatest ? now : kLatest);
}

// One reaction at a time: the flag is set here and cleared by the reaction when it ends, so an
// order repeated while one runs starts nothing and one after it ended starts a new one.
void start_wipe_reaction(const App& app, const WipeWorker& wipe_worker) {
  if (app.state().wipe_reaction_running.exchange(true)) return;
  try {
    std::thread([app, wipe_worker] { wipe_worker(app); }).detach();
  } catch (const std::system_error&) {
    CHECK(false, "failed to spawn thread");
  }
}

// Records `entry` for `key`; whether the map now says something it did not before.
bool raise_attention(AppState& state, const std::string& key, ActivityEntry entry) {
  return state.attention.with([&](std::map<std::string, ActivityEntry>& attention) {
    // try_emplace leaves `entry` untouched when the key is there.
    const auto [at, inserted] = attention.try_emplace(key, std::move(entry));
    if (inserted) return true;
    const bool differs = !(at->second.event == entry.event);
    at->second = std::move(entry);
    return differs;
  });
}

void add_activity(AppState& state, ActivityEntry entry) {
  state.activity.with([&](std::deque<ActivityEntry>& activity) {
    if (!activity.empty() && activity.front().event == entry.event) {
      ActivityEntry& newest = activity.front();
      if (newest.count < std::numeric_limits<std::uint32_t>::max()) ++newest.count;
      newest.at = entry.at;
      return;
    }
    activity.push_front(std::move(entry));
    while (activity.size() > AppState::kMaxActivity) activity.pop_back();
  });
}

}  // namespace

void engine_event_pump(const App& app, service::ServiceEvent event) {
  engine_event_pump(app, std::move(event), device_wipe_worker);
}

void engine_event_pump(const App& app, service::ServiceEvent event, const WipeWorker& wipe_worker) {
  AppState& state = app.state();
  Shell& shell = app.shell();
  const EngineEvent* engine_event = std::get_if<EngineEvent>(&event.payload);
  const NoticeView* notice = std::get_if<NoticeView>(&event.payload);

  // The fleet tells its state again when what is shown beside it changed: the tray and the pages
  // follow, but a notification of it was given when it came.
  bool told_again = false;
  if (engine_event != nullptr && !event.perimeter) {
    if (const auto* changed = engine_event->get_if<EngineEvent::StateChanged>()) {
      state.last_state.with([&](std::optional<engine::SyncState>& last) {
        told_again = last == changed->state;
        last = changed->state;
      });
      shell.refresh_tray();
    }
  }

  if (engine_event != nullptr && waits_for_decision(*engine_event)) shell.show_main_window();

  if (notice != nullptr) {
    if (notice->is<NoticeView::DeviceWipeRequested>()) start_wipe_reaction(app, wipe_worker);
    if (const auto* todo = notice->get_if<NoticeView::WebTodo>()) {
      std::vector<service::WebTodoItem> items = todo->items;
      state.web_todos.with(
          [&](std::vector<service::WebTodoItem>& todos) { todos = std::move(items); });
      shell.refresh_tray();
    }
  }

  const std::string* raised =
      engine_event != nullptr ? attention_raised_for(*engine_event) : nullptr;
  const std::string* cleared =
      engine_event != nullptr ? attention_cleared_for(*engine_event) : nullptr;
  const bool recorded = kept_as_activity(event);
  std::optional<ActivityEntry> entry;
  if (raised != nullptr || recorded) {
    entry.emplace(ActivityEntry{.event = event, .at = received_at_ms(app), .count = 1});
  }
  bool changed = false;
  if (raised != nullptr) {
    changed = raise_attention(state, *raised, *entry);
  } else if (cleared != nullptr) {
    changed = state.attention.with([&](std::map<std::string, ActivityEntry>& attention) {
      return attention.erase(*cleared) > 0;
    });
  }
  if (recorded) add_activity(state, std::move(*entry));
  if (changed) shell.refresh_tray();

  if (!told_again) shell.notify_engine_event(event);
  shell.emit_all(std::string(kEngineEventName), view::write_notice(event));
}

}  // namespace app::bridge
