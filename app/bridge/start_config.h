// What each start attempt hands the service: the configuration assembled from the settings, the
// catalogue in the user's language and this device's description, the account's credential
// store, and the event callback; and the start itself, through the application handle's seam.
//
// Every attempt reads the settings afresh (language, exclusions, protection settings); the
// account and the synced root are the start's own and stay those of the restart that made it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/app.h"
#include "platform/encoding/random.h"
#include "protocol/sign_in.h"
#include "service/error_view.h"
#include "service/run/service_config.h"
#include "service/run/service_handle.h"
#include "service/state/folder_names.h"
#include "ui_text/ui_text.h"

namespace app::bridge {

// Where catalogue texts come from: the compiled catalogues in the program; tests give their own
// to show how unusable texts are handled.
struct Catalogue {
  std::function<bool(std::string_view key)> has_key;
  std::function<std::string(ui_text::UiLanguage, std::string_view key)> text;

  static Catalogue compiled();
};

// The catalogue's text of `key` when it has one that is not blank (white space at either end
// stays), else `fallback`.
std::string text_or_default(ui_text::UiLanguage language, std::string_view key,
                            std::string fallback);
std::string text_or_default(ui_text::UiLanguage language, std::string_view key,
                            std::string fallback, const Catalogue& catalogue);

// The built-in names of an English user's folders (the Italian ones are `FolderNames::default_`).
service::FolderNames english_folder_names();
// The folder names in `language`: each the catalogue's text or the built-in one; a share folder
// template keeps the catalogue's text only when it holds "{name}", so every share folder is
// named after its share.
service::FolderNames folder_names(ui_text::UiLanguage language, const Catalogue& catalogue);

// The host name as text (bytes that are not UTF-8 replaced by U+FFFD).
std::string device_name();
// This device as the server knows it. The identifier is drawn and stored on first use, so it
// fails only when the random generator does.
[[nodiscard]] std::expected<protocol::DeviceInfo, platform::RandomError> device_info(
    const App& app);

// The configuration of one attempt; internal when the local data folder cannot be named or
// created (its parents included) or no device identifier can be drawn. Logs nothing.
[[nodiscard]] std::expected<service::ServiceConfig, service::ServiceErrorView> make_service_config(
    const App& app, std::string_view server_url, std::string local_root);

// One start attempt: the configuration, the account's store opened through the seam, and the
// start, whose answer comes back unchanged. Any failure of the assembly, and an exception out of
// the store's opening or the start, is internal.
[[nodiscard]] std::expected<service::ServiceHandle, service::ServiceErrorView> build_service_config(
    const App& app, std::string_view server_url, std::string_view email, std::string local_root);

}  // namespace app::bridge
