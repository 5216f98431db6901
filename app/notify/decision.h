// Which desktop notification an engine event or a fleet notice becomes, and whether the user's
// switches let it show: plain functions over the event, the settings and the two clock readings,
// with no sending in them, so every rule is tested without a desktop.
//
// A notification is a catalogue text: a key and the values of its placeholders. Four switches
// (shares, revoked, conflicts, errors) silence the keys of their category, a master switch and a
// snooze time silence all of them, and the keys of decisions the user must take (a mass change
// waiting, the upload guard, a remote wipe) are shown whatever the switches say.
//
// Generic item errors (the server refused an item, a local file-system failure, a repeated
// conflict) are limited to one a minute, counted on the monotonic clock; an error that gives up
// for good (retries exhausted) or names a blocked file is not limited, and network or protocol
// trouble never gives a notification: it is the state's business, not the item's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/notifications.h"
#include "app/core/shell.h"
#include "app/settings/settings.h"
#include "engine/sync_state.h"
#include "platform/fs/name_policy.h"
#include "service/service_event.h"
#include "ui_text/ui_text.h"

namespace app::notify {

using TextArgs = Shell::TextArgs;

// A catalogue text to show: its key and the named values of its placeholders.
struct TextRequest {
  std::string key;
  TextArgs args;

  friend bool operator==(const TextRequest&, const TextRequest&) = default;
};

// Which switch silences a key.
enum class Category : std::uint8_t { AlwaysShown, Shares, Revoked, Conflicts, Errors };

Category category_of(std::string_view key);

// Whether a notification of `key` may show at `unix_ms` (wall clock, ms since 1970) under the
// settings' switches; an absent switch counts as on, an absent snooze as none.
bool may_show(const Settings& settings, std::string_view key, std::uint64_t unix_ms);

// The text of a stopped state, shared with the tray's status line: the reason's own key, or the
// key that names the minimum version or the archive's new address when the stop carries one.
TextRequest state_detail_args(const engine::StopReason& reason);

// Why an item failed, as one sentence of the catalogue.
std::string error_detail_text(ui_text::UiLanguage language, const engine::SyncError& error);
// Why a server name cannot exist here, as one sentence of the catalogue.
std::string name_issue_text(ui_text::UiLanguage language, const platform::NameIssue& issue);

// The settings of one notification: read the first time something needs them (the language of a
// text, the switches) and kept until the notification is decided, so an event that gives no
// notification reads no file. Owned by one thread.
class SettingsOnce {
 public:
  explicit SettingsOnce(std::function<Settings()> load) : load_(std::move(load)) {}
  explicit SettingsOnce(Settings given) : settings_(std::move(given)) {}

  const Settings& get() {
    if (!settings_) settings_ = load_();
    return *settings_;
  }
  ui_text::UiLanguage language() { return ui_text::language_from_setting(get().language); }
  bool loaded() const { return settings_.has_value(); }

 private:
  std::function<Settings()> load_;
  std::optional<Settings> settings_;
};

// The request an event or notice stands for, before the switches; none when it gives no
// notification (or a generic item error the limit holds back). `now_ms` is the monotonic
// reading the limit compares.
std::optional<TextRequest> request_for(const service::ServiceEvent& event, SettingsOnce& settings,
                                       ErrorLimit& limit, std::uint64_t now_ms);

}  // namespace app::notify
