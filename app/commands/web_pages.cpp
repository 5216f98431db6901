/*
 * Turns page commands into openings in the browser or the file manager, and into the logo answer.
 * A command with arguments unpacks them through take_args and stops when that gives none. The
 * address then comes from the running service's status, the stored settings or the arguments. The
 * resolver is either resolved in place or moved into the callback of answer_when_opened, after
 * which the command must not resolve the call again. Status and settings are read afresh by each
 * command that needs them, so nothing is kept here between calls.
 */
#include "app/commands/web_pages.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "app/bridge/forwarding.h"
#include "app/bridge/status.h"
#include "app/commands/take_args.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/core/shell.h"
#include "app/ipc/command_args.h"
#include "app/links/links.h"
#include "app/settings/settings.h"
#include "http/url.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "service/branding/logo_cache.h"
#include "service/command.h"
#include "service/views/web_folder_path.h"

namespace app::commands {
namespace {

void resolve_flag(Resolver& resolver, bool flag) { resolver.resolve(flag ? "true" : "false"); }

// The desktop's answer comes later on the main loop, so the resolver waits for it there.
Shell::Opened answer_when_opened(Call& call) {
  // The resolver is moved out of the call, so a command that passes this callback on must not
  // touch call.resolver afterwards. The shared_ptr keeps the closure copyable without copying the
  // resolver.
  auto resolver = std::make_shared<Resolver>(std::move(call.resolver));
  return [resolver](bool opened) { resolve_flag(*resolver, opened); };
}

std::optional<service::StatusView> running_status(const App& app) {
  return bridge::current_status(app).status;
}

// The address when it is an https page address; none otherwise.
std::optional<std::string> https_address(const std::optional<std::string>& address) {
  if (!address || !links::parse_http_url(*address)) return std::nullopt;
  return address;
}

// The first web link of `kind` that has an address, as the server listed them.
std::optional<std::string> first_link_of(const service::AccountSummaryView& capabilities,
                                         protocol::WebLinkKind kind) {
  for (const protocol::WebLink& link : capabilities.web_links) {
    if (link.kind == kind && !link.url.empty()) return link.url;
  }
  return std::nullopt;
}

// The web-app page of a remote folder: on the host of the account's first web link when it has
// one, else on the stored server.
bool open_folder_page(const App& app, const std::optional<service::AccountSummaryView>& caps,
                      const std::optional<std::string>& parent_id) {
  const std::string page = service::web_folder_path(parent_id.value_or(""));
  if (caps && !caps->web_links.empty()) {
    // Only the front link is looked at. If its address fails the test, the page goes to the stored
    // server and later links are not tried.
    const std::string& first = caps->web_links.front().url;
    if (links::parse_http_url(first)) {
      const auto first_url = http::Url::parse(first);
      const auto placed = first_url->with_path_and_query(page, std::nullopt);
      if (placed) return links::open_url_once(app, placed->text());
    }
  }
  return links::open_web_page(app, page);
}

bool open_web_folder_with(const App& app, const std::optional<std::string>& parent_id,
                          const std::optional<std::string>& web_url) {
  const std::optional<service::StatusView> status = running_status(app);
  std::optional<service::AccountSummaryView> caps;
  if (status) caps = status->capabilities;
  std::optional<std::string> given;
  if (web_url) {
    given = web_url;
  } else if (!parent_id || parent_id->empty() || *parent_id == "0") {
    if (caps) given = caps->root_web_url;
  }
  if (auto address = https_address(given)) return links::open_url_once(app, *address);
  return open_folder_page(app, caps, parent_id);
}

bool open_restore_point_page(const App& app) {
  const std::optional<service::StatusView> status = running_status(app);
  if (!status) return false;
  // A restore point known to the upload guard ends the search: if its address is missing or not
  // https the answer is false, and the account's links are not tried instead.
  if (status->upload_guard && status->upload_guard->restore_point_known) {
    const auto address = https_address(status->upload_guard->restore_point_url);
    return address && links::open_url_once(app, *address);
  }
  if (!status->capabilities) return false;
  const service::AccountSummaryView& caps = *status->capabilities;
  std::optional<std::string> chosen;
  for (const protocol::WebLink& link : caps.web_links) {
    if (link.kind != protocol::WebLinkKind::RestorePoint) continue;
    // An empty address in the first entry leaves `chosen` unset, so the root address is taken
    // next. first_link_of differs: it skips empty addresses and goes on to later links of the
    // kind.
    if (!link.url.empty()) chosen = link.url;
    break;  // only the first entry of the kind counts
  }
  if (!chosen) chosen = caps.root_web_url;
  if (auto address = https_address(chosen)) return links::open_url_once(app, *address);
  // With neither parent nor address this tries the root address, then the /drive page on the first
  // link's host or the stored server.
  if (caps.restore_point) return open_web_folder_with(app, std::nullopt, std::nullopt);
  return false;
}

// The guide of `page` on the server's web app, or the built-in guide when no address can be
// built from the server.
std::string guide_address(const std::string& server, std::string_view page) {
  return links::web_app_url(server, page).value_or(std::string(product::kGuideUrl));
}

std::string stored_server(const App& app) { return Settings::load(app).server_url.value_or(""); }

// The names of a relative path of plain names; none for a path that is empty, absolute, or has
// an empty, "." or ".." part or a NUL byte.
std::optional<std::vector<std::string>> plain_names(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    // Both separators split the path, so "a\b/c" gives a, b and c. reveal_in_root relies on this
    // to join the names with "/" without ever stepping upwards.
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view name =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A leading, doubled or trailing separator shows up as an empty name: "/etc" gives one first,
    // "a/" gives one last. A NUL would cut short the C string given to stat, so the path tested
    // would differ from the one shown.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    names.emplace_back(name);
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

}  // namespace

std::string legal_page_urls(const App& app, const std::optional<std::string>& server) {
  if (server && !platform::unicode::trim_white_space(*server).empty()) return *server;
  return stored_server(app);
}

void reveal_in_root(const App& app, std::string_view path) {
  const std::optional<std::string> root = Settings::load(app).local_root;
  if (!root) return;
  const auto names = plain_names(path);
  if (!names) return;
  std::string joined = *root;
  std::vector<std::string> folders;  // the root and each folder above the item, outermost first
  for (const std::string& name : *names) {
    folders.push_back(joined);
    if (!joined.ends_with('/')) joined.push_back('/');
    joined.append(name);
  }
  struct stat info {};
  // stat follows symbolic links, so a link whose target is gone counts as a missing item.
  if (::stat(joined.c_str(), &info) == 0) {
    app.shell().reveal_path(joined);
    return;
  }
  // Walks from the deepest folder outwards: if a/x does not exist in the example above, a/x/y and
  // a/x are passed over and root/a opens. A folder that is itself a symbolic link is passed over
  // too, as the tests check with "fuori".
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (links::real_directory(*folder)) {
      app.shell().open_folder(*folder, nullptr);
      return;
    }
  }
  links::open_root_folder(app);
}

std::optional<std::string> account_logo_url(const App& app, bool dark) {
  const Settings settings = Settings::load(app);
  if (!settings.server_url || !settings.email) return std::nullopt;
  // The same folder the service is started with, where it keeps the logo cache.
  const std::optional<std::string>& data_dir = app.folders().local_data_dir();
  if (!data_dir) return std::nullopt;
  // Server and email are part of the lookup, so a logo cached for another account is not given
  // after a change of account. The theme is too: a missing dark logo does not fall back to the
  // light one.
  auto cached =
      service::branding::logo_data_url(*data_dir, dark, *settings.server_url, *settings.email);
  if (!cached) return std::nullopt;
  return service::branding::data_url(cached->record, cached->bytes);
}

void open_link(Call& call) {
  auto args = take_args(call, ipc::kOpenLinkArgs);
  if (!args) return;
  auto [url] = std::move(*args);
  // The callback carries the answer, including the false for an address that open_link refuses.
  links::open_link(call.app, url, answer_when_opened(call));
}

void open_download_page(Call& call) {
  links::open_link(call.app, product::kDownloadPageUrl, nullptr);
  resolve_null(call.resolver);
}

void open_web(Call& call) {
  (void)links::open_web_page(call.app, kWebRootPage);
  resolve_null(call.resolver);
}

void open_server_page(Call& call) {
  auto args = take_args(call, ipc::kOpenServerPageArgs);
  if (!args) return;
  auto [page] = std::move(*args);
  bool opened = false;
  if (page == "devices") {
    opened = links::open_web_page(call.app, kAccountSettingsPage);
  } else if (page == "trash") {
    opened = links::open_web_page(call.app, kTrashPage);
  }
  resolve_flag(call.resolver, opened);
}

void open_account_settings(Call& call) {
  const std::optional<service::StatusView> status = running_status(call.app);
  std::optional<std::string> address;
  if (status) address = https_address(status->account_settings_url);
  // The fixed page on the stored server stands in when no service runs, or when its address is
  // missing or not https.
  resolve_flag(call.resolver, address ? links::open_url_once(call.app, *address)
                                      : links::open_web_page(call.app, kAccountSettingsPage));
}

void open_web_link(Call& call) {
  auto args = take_args(call, ipc::kOpenWebLinkArgs);
  if (!args) return;
  auto [kind] = *args;
  const std::optional<service::StatusView> status = running_status(call.app);
  std::optional<std::string> address;
  if (status && status->capabilities)
    address = https_address(first_link_of(*status->capabilities, kind));
  resolve_flag(call.resolver, address && links::open_url_once(call.app, *address));
}

void open_web_folder(Call& call) {
  auto args = take_args(call, ipc::kOpenWebFolderArgs);
  if (!args) return;
  auto [parent_id, web_url] = std::move(*args);
  resolve_flag(call.resolver, open_web_folder_with(call.app, parent_id, web_url));
}

void open_restore_point(Call& call) {
  resolve_flag(call.resolver, open_restore_point_page(call.app));
}

void open_purchase(Call& call) {
  const std::optional<service::StatusView> status = running_status(call.app);
  // open_link does not accept every host. A purchase address it refuses opens nothing, and the
  // answer is still null.
  if (status && status->capabilities && status->capabilities->purchase_url) {
    links::open_link(call.app, *status->capabilities->purchase_url, nullptr);
  }
  resolve_null(call.resolver);
}

void open_password_reset(Call& call) {
  // The address is copied out inside `with`, so the opening below runs after the access to the
  // shared state has ended.
  const std::optional<std::string> address = call.app.state().password_reset_url.with(
      [](const std::optional<std::string>& url) { return url; });
  if (address) links::open_link(call.app, *address, nullptr);
  resolve_null(call.resolver);
}

void open_guide(Call& call) {
  auto args = take_args(call, ipc::kOpenGuideArgs);
  if (!args) return;
  auto [server] = std::move(*args);
  // A given server is used even when blank, unlike in legal_page_urls: "  " leads to the built-in
  // guide, not to the stored server.
  const std::string address = guide_address(server ? *server : stored_server(call.app), kGuidePage);
  links::open_checked(call.app, address, answer_when_opened(call));
}

void open_shared_guide(Call& call) {
  const std::string address = guide_address(stored_server(call.app), kSharedGuidePage);
  links::open_checked(call.app, address, answer_when_opened(call));
}

void open_legal_page(Call& call) {
  auto args = take_args(call, ipc::kOpenLegalPageArgs);
  if (!args) return;
  auto [url] = std::move(*args);
  if (!links::parse_http_url(url)) {
    resolve_flag(call.resolver, false);
    return;
  }
  links::open_checked(call.app, url, answer_when_opened(call));
}

void open_legal_acceptance(Call& call) {
  auto args = take_args(call, ipc::kOpenLegalAcceptanceArgs);
  if (!args) return;
  auto [server, url] = std::move(*args);
  std::optional<std::string> address = https_address(url);
  if (!address) address = links::web_app_url(legal_page_urls(call.app, server), "");
  // Without an address no page can have been offered, so this returns before the service is told
  // of one.
  if (!address) {
    resolve_flag(call.resolver, false);
    return;
  }
  links::open_checked(call.app, *address, answer_when_opened(call));
  // Sent whether or not the browser opened: the user may reach the page some other way, and the
  // service then re-checks the terms for a while.
  bridge::forward_command(call.app, service::Command(service::Command::LegalPageOpened{}));
}

void open_folder(Call& call) {
  links::open_root_folder(call.app);
  resolve_null(call.resolver);
}

void reveal_path(Call& call) {
  auto args = take_args(call, ipc::kRevealPathArgs);
  if (!args) return;
  auto [path] = std::move(*args);
  reveal_in_root(call.app, path);
  resolve_null(call.resolver);
}

void account_logo(Call& call) {
  auto args = take_args(call, ipc::kAccountLogoArgs);
  if (!args) return;
  auto [dark] = *args;
  const std::optional<std::string> logo = account_logo_url(call.app, dark.value_or(false));
  if (!logo) {
    resolve_null(call.resolver);
    return;
  }
  // The logo has to be encoded, which adds the quotes; the true, false and null answers are
  // already JSON text.
  call.resolver.resolve(protocol::compact_json(nlohmann::json(*logo)));
}

}  // namespace app::commands
