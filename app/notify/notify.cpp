/*
 * Turns engine events and catalogue keys into texts and posts them to the app's notifications.
 * Each entry point makes one SettingsOnce and passes it down by reference, so the switches, the
 * language and the title come from the same object.
 */
#include "app/notify/notify.h"

#include <utility>
#include <vector>

#include "app/notify/libnotify_backend.h"
#include "app/settings/settings.h"
#include "ui_text/ui_text.h"

namespace app::notify {
namespace {

// The loader keeps a reference to the app, so the result must not outlive it.
SettingsOnce settings_of(const App& app) {
  return SettingsOnce([&app] { return Settings::load(app); });
}

// Looks at no switch: callers that must respect the switches go through show_with first.
bool send_with(const App& app, SettingsOnce& settings, std::string body) {
  std::string title = ui_text::text(settings.language(), "notification.title");
  return app.notifications().post({std::move(title), std::move(body)});
}

bool show_with(const App& app, SettingsOnce& settings, std::string_view key, const TextArgs& args) {
  // The snooze is a wall-clock time, hence unix_ms here and not the now_ms given to the error
  // limit.
  if (!may_show(settings.get(), key, app.clock().unix_ms())) return false;
  std::vector<ui_text::TextParam> params;
  params.reserve(args.size());
  for (const auto& [name, value] : args) params.emplace_back(name, value);
  return send_with(app, settings, ui_text::text(settings.language(), key, params));
}

}  // namespace

void notify_engine_event(const App& app, const service::ServiceEvent& event) {
  SettingsOnce settings = settings_of(app);
  // The error limit is consulted before show_with looks at the switches, so an error that is then
  // silenced has still used it up.
  const std::optional<TextRequest> request =
      request_for(event, settings, app.notifications().error_limit(), app.clock().now_ms());
  if (request) (void)show_with(app, settings, request->key, request->args);
}

bool show_translated(const App& app, std::string_view key, const TextArgs& args) {
  SettingsOnce settings = settings_of(app);
  return show_with(app, settings, key, args);
}

bool send_notification(const App& app, std::string body) {
  SettingsOnce settings = settings_of(app);
  return send_with(app, settings, std::move(body));
}

void test_notification(const App& app) {
  SettingsOnce settings = settings_of(app);
  (void)send_with(app, settings, ui_text::text(settings.language(), "notification.test"));
}

void register_service(const App& app) { app.notifications().install(libnotify_backend()); }

}  // namespace app::notify
