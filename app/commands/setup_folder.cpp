#include "app/commands/setup_folder.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "app/autostart/autostart.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/status.h"
#include "app/core/app_state.h"
#include "app/ipc/command_args.h"
#include "app/settings/settings.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "service/root/ownership.h"
#include "service/root/root_rules.h"
#include "service/signin/first_choice.h"
#include "service/state/folder_names.h"
#include "ui_text/ui_text.h"

namespace app::commands {
namespace {

using service::ServiceErrorKind;
using service::ServiceErrorView;

std::unexpected<ServiceErrorView> refused(ServiceErrorKind kind) {
  return std::unexpected(ServiceErrorView::of(kind));
}

std::optional<PendingAccount> pending_copy(const App& app) {
  return app.state().pending_account.with(
      [](const std::optional<PendingAccount>& pending) { return pending; });
}

// Whether anything answers at `folder`, links followed: a folder whose metadata cannot be read
// is free to propose.
bool metadata_readable(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0;
}

FolderResult create_folder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder), error);
  // The system's words name paths of this computer: they stay here.
  if (error) return refused(ServiceErrorKind::LocalFolder);
  return {};
}

// The account the settings are bound to, as far as the ownership rules need it.
std::optional<PendingAccount> stored_account(const App& app) {
  const Settings settings = Settings::load(app);
  if (!settings.server_url || !settings.email) return std::nullopt;
  return PendingAccount{*settings.server_url, *settings.email};
}

// The arguments, or none once the invoke was rejected with the argument error.
template <typename Args>
std::optional<Args> or_rejected(Call& call, ipc::ArgResult<Args> args) {
  if (args) return std::move(*args);
  call.resolver.reject(args.error().json());
  return std::nullopt;
}

void answer_done(Call& call, const FolderResult& done) {
  if (!done) {
    reject_service_error(call.resolver, done.error());
    return;
  }
  resolve_null(call.resolver);
}

}  // namespace

view::WriteResult write_folder_answer(const std::optional<std::string>& folder) {
  if (!folder) return "null";
  if (!platform::unicode::is_valid_utf8(*folder))
    return std::unexpected(std::string(view::kPathNotUtf8));
  return protocol::compact_json(nlohmann::json(*folder));
}

std::string sanitize_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  service::state::replace_forbidden_name_chars(out, name);
  return out;
}

FolderResult check_folder(const App& app, const std::string& folder) {
  const AppFolders& folders = app.folders();
  std::vector<std::string> own;
  for (const std::optional<std::string>* named :
       {&folders.local_data_dir(), &folders.config_dir(), &folders.data_dir()}) {
    if (*named) own.push_back(**named);
  }
  return service::forbidden_root_reason(folder, folders.home_dir(), own);
}

FolderResult check_setup_owner(const App& app, std::string_view server_url, std::string_view email,
                               const std::string& folder) {
  const std::optional<std::string>& data_dir = app.folders().local_data_dir();
  if (!data_dir) return refused(ServiceErrorKind::Internal);
  return service::check_setup_root(*data_dir, server_url, email, folder);
}

std::optional<std::string> default_folder(const App& app) {
  const Settings settings = Settings::load(app);
  const ui_text::UiLanguage language = ui_text::language_from_setting(settings.language);
  const std::optional<std::string>& home = app.folders().home_dir();
  if (!home) return std::nullopt;
  const std::string name = ui_text::text(language, kDefaultFolderNameKey);
  const std::string first = *home + "/" + name;
  const std::optional<PendingAccount> pending = pending_copy(app);
  if (!pending) return first;

  const auto taken = [&](const std::string& candidate) {
    return !metadata_readable(candidate) ||
           check_setup_owner(app, pending->server_url, pending->email, candidate).has_value();
  };
  if (taken(first)) return first;
  const std::string base = first + " - " + sanitize_folder_name(pending->email);
  if (taken(base)) return base;
  for (int number = 2; number <= kLastFolderVariant; ++number) {
    std::string numbered = base + " " + std::to_string(number);
    if (taken(numbered)) return numbered;
  }
  return first;
}

FolderResult check_setup_folder(const App& app, const std::string& folder) {
  const std::optional<PendingAccount> pending = pending_copy(app);
  if (!pending) return refused(ServiceErrorKind::LoginRequired);
  if (FolderResult gate = check_folder(app, folder); !gate) return gate;
  return check_setup_owner(app, pending->server_url, pending->email, folder);
}

FolderResult finish_setup(const App& app, const std::string& folder,
                          std::optional<bool> autostart) {
  const std::optional<PendingAccount> pending = pending_copy(app);
  if (!pending) return refused(ServiceErrorKind::LoginRequired);
  if (FolderResult gate = check_folder(app, folder); !gate) return gate;
  if (FolderResult owner = check_setup_owner(app, pending->server_url, pending->email, folder);
      !owner) {
    return owner;
  }
  // Taken before anything is written: a failure below needs a new sign-in, never a second use of
  // an account whose setup half happened.
  app.state().pending_account.with([](std::optional<PendingAccount>& slot) { slot.reset(); });

  if (FolderResult made = create_folder(folder); !made) return made;
  const auto saved = Settings::update(app, [&](Settings& settings) {
    settings.server_url = pending->server_url;
    settings.last_server_url = pending->server_url;
    settings.email = pending->email;
    settings.local_root = folder;
    settings.wiped.reset();
    if (!settings.welcome_shown) settings.welcome_shown = false;
  });
  if (!saved) return refused(ServiceErrorKind::Internal);

  if (autostart) apply_autostart(app, *autostart);
  if (const std::optional<std::string>& data_dir = app.folders().local_data_dir()) {
    // A marker that cannot be written is logged where it failed, and the service starts all the
    // same: holding it back would only defer the start to the program's next launch, which
    // starts the stored account without a marker too, and would leave a finished set-up with no
    // service and no word why.
    (void)service::request_first_choice(*data_dir);
  }
  bridge::restart_service(app);
  return {};
}

std::expected<bool, ServiceErrorView> check_change_folder(const App& app,
                                                          const std::string& folder) {
  const std::optional<PendingAccount> account = stored_account(app);
  if (!account) return refused(ServiceErrorKind::LoginRequired);
  if (FolderResult gate = check_folder(app, folder); !gate) return std::unexpected(gate.error());
  const std::optional<std::string>& data_dir = app.folders().local_data_dir();
  if (!data_dir) return refused(ServiceErrorKind::Internal);
  // The rules answer whether a confirmation is needed; the page asks whether none is.
  const auto needs_confirmation =
      service::check_local_root(*data_dir, account->server_url, account->email, folder);
  if (!needs_confirmation) return std::unexpected(needs_confirmation.error());
  return !*needs_confirmation;
}

FolderResult change_folder(const App& app, const std::string& folder, bool confirmed) {
  if (FolderResult gate = check_folder(app, folder); !gate) return gate;
  const std::optional<PendingAccount> account = stored_account(app);
  if (!account) return refused(ServiceErrorKind::LoginRequired);
  const std::optional<std::string>& data_dir = app.folders().local_data_dir();
  if (!data_dir) return refused(ServiceErrorKind::Internal);
  if (FolderResult accepted = service::accept_local_root(*data_dir, account->server_url,
                                                         account->email, folder, confirmed);
      !accepted) {
    return accepted;
  }
  if (FolderResult made = create_folder(folder); !made) return made;
  const auto saved =
      Settings::update(app, [&](Settings& settings) { settings.local_root = folder; });
  if (!saved) return refused(ServiceErrorKind::Internal);
  bridge::clear_attention(app);
  bridge::restart_service(app);
  return {};
}

void default_folder(Call& call) {
  answer_written(call.resolver, write_folder_answer(default_folder(call.app)));
}

void check_setup_folder(Call& call) {
  auto args = or_rejected(call, ipc::decode_args(call.args, ipc::kCheckSetupFolderArgs));
  if (!args) return;
  const auto& [folder] = *args;
  const FolderResult checked = check_setup_folder(call.app, folder.string());
  if (!checked) {
    reject_service_error(call.resolver, checked.error());
    return;
  }
  call.resolver.resolve("true");
}

void finish_setup(Call& call) {
  auto args = or_rejected(call, ipc::decode_args(call.args, ipc::kFinishSetupArgs));
  if (!args) return;
  // The set-up rules never ask for a confirmation: the third argument is read and not used.
  const auto& [folder, autostart, unused_confirmation] = *args;
  answer_done(call, finish_setup(call.app, folder.string(), autostart));
}

void check_change_folder(Call& call) {
  auto args = or_rejected(call, ipc::decode_args(call.args, ipc::kCheckChangeFolderArgs));
  if (!args) return;
  const auto& [folder] = *args;
  answer_outcome(call.resolver, check_change_folder(call.app, folder.string()),
                 [](bool free) { return std::string(free ? "true" : "false"); });
}

void change_folder(Call& call) {
  auto args = or_rejected(call, ipc::decode_args(call.args, ipc::kChangeFolderArgs));
  if (!args) return;
  const auto& [folder, confirmation] = *args;
  answer_done(call, change_folder(call.app, folder.string(), confirmation.value_or(false)));
}

}  // namespace app::commands
