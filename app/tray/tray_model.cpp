/*
 * Computes what the tray shows from the application's state. compute_view drives it: read_inputs
 * copies the state, choose_status picks a text key and an icon from the copies, and status_of
 * turns the key into text in the chosen language. The resulting status then feeds both the tooltip
 * and the menu. Apart from the functions that take the App, everything works on its arguments
 * alone.
 */
#include "app/tray/tray_model.h"

#include <utility>

#include "app/core/app_state.h"
#include "app/settings/settings.h"
#include "app/view/engine_event_json.h"
#include "service/service_shared.h"

namespace app::tray {

namespace {

std::string paused_key(engine::PauseReason reason) {
  // The name of the reason becomes the end of a text key, so a new pause reason needs a text under
  // state.paused as well.
  return "state.paused." + view::pause_reason_key(reason).get<std::string>();
}

// False without a state and for a pause with any other reason; the menu offers to resume only a
// pause of the user's own.
bool is_user_pause(const std::optional<engine::SyncState>& state) {
  if (!state) return false;
  const auto* paused = state->get_if<engine::SyncState::Paused>();
  return paused != nullptr && paused->reason == engine::PauseReason::User;
}

}  // namespace

StatusChoice choose_status(const StatusInputs& inputs) {
  using State = engine::SyncState;
  // As the status page and the panel say it: the user has to choose before anything comes.
  if (inputs.first_choice && inputs.slot == SlotLook::Running) {
    // Tested before the last state, so an open choice hides even an idle one. While the slot is
    // not Running the flag has no effect.
    return {{"selection.title", {}}, TrayIcon::Paused};
  }
  // The slot's look decides only while no state has been recorded; after that the last state does.
  if (!inputs.last_state) {
    switch (inputs.slot) {
      case SlotLook::StartFailure:
        return {{"main.not_running", {}}, TrayIcon::Warning};
      case SlotLook::Running:
        return {{"state.syncing", {}}, TrayIcon::Syncing};
      // The start is only waiting for the keychain: the signed-out text would be wrong.
      case SlotLook::KeychainRetry:
        return {{"state.keychain_unavailable", {}}, TrayIcon::Faded};
      case SlotLook::Other:
        break;
    }
    // Reached by SlotLook::Other, the one look without an answer of its own above.
    return {{"tray.not_configured", {}}, TrayIcon::Faded};
  }
  const State& state = *inputs.last_state;
  if (state.is<State::Idle>()) return {{"state.idle", {}}, TrayIcon::Logo};
  if (state.is<State::Syncing>()) return {{"state.syncing", {}}, TrayIcon::Syncing};
  if (state.is<State::Offline>()) return {{"state.offline", {}}, TrayIcon::Faded};
  if (state.is<State::KeychainUnavailable>()) {
    return {{"state.keychain_unavailable", {}}, TrayIcon::Faded};
  }
  if (const auto* paused = state.get_if<State::Paused>()) {
    return {{paused_key(paused->reason), {}}, TrayIcon::Paused};
  }
  // The dereference relies on Stopped being the only state left after the tests above. A state
  // added to the engine has to be handled before this line, or the pointer is null.
  const auto& stopped = *state.get_if<State::Stopped>();
  // A stop for a legal acceptance waits for the user, so it gets the pause icon; other reasons get
  // the warning.
  const bool legal = stopped.reason.is<engine::StopReason::LegalAcceptanceRequired>();
  return {notify::state_detail_args(stopped.reason), legal ? TrayIcon::Paused : TrayIcon::Warning};
}

TrayStatus status_of(ui_text::UiLanguage language, const StatusInputs& inputs) {
  const StatusChoice choice = choose_status(inputs);
  std::vector<ui_text::TextParam> params;
  for (const auto& [name, value] : choice.text.args) params.emplace_back(name, value);
  return TrayStatus{
      .status_text = ui_text::text(language, choice.text.key, params),
      .paused_by_user = is_user_pause(inputs.last_state),
      .service_running = inputs.slot == SlotLook::Running,
      .signed_in = inputs.signed_in,
      .icon = choice.icon,
  };
}

StatusInputs read_inputs(const App& app) {
  StatusInputs inputs;
  AppState& state = app.state();
  inputs.last_state = state.last_state.with([](const auto& last) { return last; });
  // The lambda's answer is missing when another thread holds the slot. Running then stands in for
  // it and first_choice keeps its default, false, so without a last state the tray shows syncing.
  inputs.slot = state.service
                    .try_with([&inputs](const ServiceSlot& slot) {
                      if (const auto* running = std::get_if<ServiceSlot::Running>(&slot.state)) {
                        // Takes the shared state's lock while the slot is held. Code that took the
                        // two in the opposite order and waited for the slot could deadlock with
                        // this.
                        inputs.first_choice = running->handle.shared()->with(
                            [](const service::SharedState& s) { return s.first_choice; });
                        return SlotLook::Running;
                      }
                      // Asked before the test for Failed, so a failed slot that gets past this
                      // line is one still waiting for the keychain.
                      if (slot.holds_start_failure()) return SlotLook::StartFailure;
                      if (slot.is<ServiceSlot::Failed>()) return SlotLook::KeychainRetry;
                      return SlotLook::Other;
                    })
                    .value_or(SlotLook::Running);
  // An account counts as signed in when the settings hold an email.
  inputs.signed_in = Settings::load(app).email.has_value();
  return inputs;
}

TrayStatus update_status_texts(const App& app, ui_text::UiLanguage language) {
  return status_of(language, read_inputs(app));
}

std::vector<MenuEntry> build_menu(const TrayStatus& status,
                                  const std::vector<service::WebTodoItem>& todos,
                                  ui_text::UiLanguage language) {
  const auto item = [language](std::string id, bool enabled, bool present = true) {
    // The id doubles as the end of the text key: sync_now is labelled by tray.sync_now. The label
    // has to be built before the id is moved away in the next statement.
    std::string label = ui_text::text(language, "tray." + id);
    return MenuEntry{std::move(id), std::move(label), enabled, present, false};
  };
  const MenuEntry separator{"", "", false, true, true};
  const bool running = status.service_running;

  std::vector<MenuEntry> menu;
  menu.push_back(MenuEntry{"status", status.status_text, false, true, false});
  menu.push_back(separator);
  menu.push_back(item("open_app", true));
  menu.push_back(item("open_folder", running));
  menu.push_back(item("open_web", running));
  // These entries stay enabled without a running service. The kind serves twice, as the end of the
  // id and as the key of the page's name.
  for (const service::WebTodoItem& todo : todos) {
    const std::string page = ui_text::text(language, "web_links." + todo.kind);
    const std::string count = std::to_string(todo.count);
    menu.push_back(
        MenuEntry{std::string(kTodoPrefix) + todo.kind,
                  ui_text::text(language, "tray.web_todo", {{"page", page}, {"count", count}}),
                  true, true, false});
  }
  menu.push_back(separator);
  // Only the user's own pause disables this; a pause for another reason leaves it enabled.
  menu.push_back(item("sync_now", running && !status.paused_by_user));
  menu.push_back(item("settings", true));
  // Hidden without an account; disabled too, for the tray hosts that show hidden items anyway.
  menu.push_back(item("logout", status.signed_in, status.signed_in));
  menu.push_back(separator);
  // One entry with two ids: the id follows the pause, so a click tells which of the two actions
  // was shown.
  menu.push_back(item(status.paused_by_user ? "resume" : "pause", running));
  menu.push_back(item("quit", true));
  return menu;
}

std::vector<MenuEntry> build_menu(const App& app, const TrayStatus& status,
                                  ui_text::UiLanguage language) {
  // The list is copied under its lock, and the labels are looked up after the lock is released.
  const auto todos = app.state().web_todos.with([](const auto& list) { return list; });
  return build_menu(status, todos, language);
}

std::string tooltip_text(ui_text::UiLanguage language, std::string_view status_text,
                         std::size_t attention_count) {
  const std::string app_name = ui_text::text(language, "app.name");
  std::string tooltip =
      ui_text::text(language, "tray.tooltip", {{"app", app_name}, {"state", status_text}});
  if (attention_count == 0) return tooltip;
  const std::string count = std::to_string(attention_count);
  // The finished plain tooltip goes into the second text as a parameter, so the wording for the
  // count can stand anywhere around it.
  return ui_text::text(language, "tray.tooltip_attention",
                       {{"tooltip", tooltip}, {"count", count}});
}

std::size_t attention_count(const App& app) {
  return app.state().attention.with([](const auto& records) { return records.size(); });
}

TrayView compute_view(const App& app) {
  const ui_text::UiLanguage language = ui_text::language_from_setting(Settings::load(app).language);
  TrayView view;
  // Comes first because the tooltip and the menu both use this one status and so agree with each
  // other. The attention count and the to-do list are read later under their own locks and may be
  // slightly newer.
  view.status = update_status_texts(app, language);
  view.tooltip = tooltip_text(language, view.status.status_text, attention_count(app));
  view.menu = build_menu(app, view.status, language);
  return view;
}

}  // namespace app::tray
