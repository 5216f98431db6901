// The system's one vocabulary on the native side: every text the tray, the notifications, the
// browser sign-in's result pages and the service's folder names show, looked up by dotted key
// ("state.paused.user") in the Italian or the English catalogue. The two catalogues,
// ui_text/it.json and ui_text/en.json, are compiled into the program and are also the page's
// own copies, so a key means the same text on both sides.
//
// A lookup never fails: a key that neither catalogue holds, or that names a section or a group
// rather than a text, comes back from `text` as the key itself, so a code that the catalogues
// lack still shows something recognisable. Every function here may be called from any thread;
// each catalogue is parsed once, by its first user, and only read afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env_reader.h"

namespace ui_text {

enum class UiLanguage : std::uint8_t {
  Italian = 0,
  English = 1,
};

// One named value for a "{name}" placeholder of a text.
using TextParam = std::pair<std::string_view, std::string_view>;

// "it" gives Italian and "en" English, compared exactly; anything else (no setting, "IT",
// "it-IT", the page's "system") follows the system language.
UiLanguage language_from_setting(const std::optional<std::string>& setting);
UiLanguage language_from_setting(const std::optional<std::string>& setting,
                                 const platform::EnvReader& env);

// The user's first preferred language as the environment gives it: the first non-empty entry of
// LANGUAGE, else the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. Italian
// when that preference, lower-cased, begins with "it"; English otherwise, for the "C" and
// "POSIX" locales and when nothing is set. Asked anew at every call.
UiLanguage system_language();
UiLanguage system_language(const platform::EnvReader& env);

// The same first preference as a language tag for the web view, so that the page judges the
// system language as the native side does: "it_IT.UTF-8" becomes "it-IT" (territory kept,
// encoding and modifier dropped). "en" when nothing is set and for the "C" and "POSIX"
// locales; a name that is no language tag gives "it" or "en" as system_language judges it.
std::string system_language_tag();
std::string system_language_tag(const platform::EnvReader& env);

// The catalogue text at `key` in `language`, or none when the key does not end on a text. The
// key splits at every "." and empty components are kept, so "", ".state" and "state..idle"
// never match.
std::optional<std::string_view> lookup(UiLanguage language, std::string_view key);

// The text to show: the template of `language`, else of English, else the key itself; then each
// parameter in the order given replaces every "{name}" of the text (a value is not scanned again
// for its own name, but later parameters see it); last, every "{keychain}" becomes the
// requested language's word for the system keyring. Other placeholders stay as they are.
std::string text(UiLanguage language, std::string_view key, std::span<const TextParam> params);
std::string text(UiLanguage language, std::string_view key,
                 std::initializer_list<TextParam> params = {});

// True when both catalogues hold a text at `key`.
bool has_key(std::string_view key);

}  // namespace ui_text
