#include "app/view/command_answers.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app/view/account_json.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"

namespace app::view {
namespace {

// The "result" of each case of a login outcome, in the variant's order.
constexpr std::array<std::string_view, 2> kLoginResults{"logged_in", "two_factor_required"};

std::string text_of(const Json& value) { return protocol::compact_json(value); }

}  // namespace

Json write_keychain_state(KeychainState state) { return state.wire_name(); }

std::string write_account_json(const service::AccountView& account) {
  return text_of(write_account(account));
}

std::string write_login_outcome(const service::LoginResultView& outcome) {
  Json out = Json::object();
  out["result"] = kLoginResults[outcome.value.index()];
  if (const auto* logged_in = outcome.logged_in()) {
    out["account"] = write_account(logged_in->account);
  } else {
    const auto& challenge = std::get<service::LoginOutcome::TwoFactorRequired>(outcome.value);
    out["challenge_id"] = challenge.challenge_id;
    out["methods"] = array_of(challenge.methods, [](protocol::TwoFactorMethod method) {
      return Json(method.wire_name());
    });
  }
  return text_of(out);
}

Json write_auth_method(const protocol::AuthMethodInfo& method) {
  Json out = Json::object();
  out["id"] = method.id;
  out["kind"] = method.kind.wire_name();
  out["label"] = method.label;
  out["start_url"] = or_null(method.start_url);
  out["requires_external_browser"] = method.requires_external_browser;
  return out;
}

std::string write_server_check(const service::ServerCheckView& check) {
  Json out = Json::object();
  out["tenant_name"] = or_null(check.tenant_name);
  out["auth_methods"] = array_of(check.auth_methods, write_auth_method);
  out["password_reset_url"] = or_null(check.password_reset_url);
  out["min_client_version"] = check.min_client_version;
  out["client_supported"] = check.client_supported;
  out["browser_login"] = check.browser_login;
  return text_of(out);
}

Json write_trash_item(const protocol::TrashItem& item) {
  Json out = record(10);
  out["id"] = item.id;
  out["kind"] = item.kind.wire_name();
  out["name"] = item.name;
  out["original_path"] = item.original_path;
  out["original_parent_id"] = or_null(item.original_parent_id);
  out["size"] = item.size;
  out["item_count"] = or_null(item.item_count);
  out["deleted_at"] = item.deleted_at;
  out["deleted_from"] = or_null(item.deleted_from);
  out["sha256"] = or_null(item.sha256);
  return out;
}

std::string write_trash_page(const TrashPageView& page) {
  Json out = Json::object();
  out["items"] = array_of(page.items, write_trash_item);
  out["next_cursor"] = or_null(page.next_cursor);
  out["has_more"] = page.has_more;
  return text_of(out);
}

Json write_restore_result(const protocol::TrashRestoreResult& result) {
  Json out = Json::object();
  out["id"] = result.id;
  out["status"] = result.status.wire_name();
  out["error"] = or_null(result.error);
  out["renamed"] = result.renamed;
  out["relocated"] = result.relocated;
  out["restored_items"] = result.restored_items;
  out["entry"] =
      or_null(result.entry, [](const protocol::Entry& entry) { return entry.to_json(); });
  return out;
}

std::string write_restore_results(const std::vector<protocol::TrashRestoreResult>& results) {
  return text_of(array_of(results, write_restore_result));
}

namespace {

void append_number(std::string& out, std::uint64_t value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

void append_flag(std::string& out, bool value) { out += value ? "true" : "false"; }

// One folder of the selection, put together as text: the page reads a tree of 100,000 folders
// every 1.5 s while its dialog is open, and building each folder as a value first costs a dozen
// allocations.
void append_tree_node(std::string& out, const service::TreeNodeView& node) {
  out += R"({"id":)";
  protocol::append_compact_text(out, node.id);
  out += R"(,"parent":)";
  if (node.parent) {
    protocol::append_compact_text(out, *node.parent);
  } else {
    out += "null";
  }
  out += R"(,"name":)";
  protocol::append_compact_text(out, node.name);
  out += R"(,"size":)";
  append_number(out, node.size);
  out += R"(,"files":)";
  append_number(out, node.files);
  out += R"(,"local_size":)";
  append_number(out, node.local_size);
  out += R"(,"online_only":)";
  append_flag(out, node.online_only);
  out += '}';
}

}  // namespace

Json write_selection_space(const service::SpaceRowView& space) {
  Json out = record(6);
  out["id"] = space.id;
  out["name"] = space.name;
  out["selected"] = space.selected;
  out["size"] = or_null(space.size);
  out["files"] = or_null(space.files);
  out["freeing"] = space.freeing;
  return out;
}

std::string write_selection(const service::SelectionView& selection) {
  std::string out = R"({"first_choice":)";
  append_flag(out, selection.first_choice);
  out += R"(,"ready":)";
  append_flag(out, selection.ready);
  out += R"(,"folders":[)";
  // About 110 bytes a folder, so the text grows in place rather than by copies.
  out.reserve(out.size() + selection.folders.size() * 112 + 512);
  for (std::size_t i = 0; i < selection.folders.size(); ++i) {
    if (i != 0) out += ',';
    append_tree_node(out, selection.folders[i]);
  }
  Json rest = Json::object();
  rest["root_files_size"] = selection.root_files_size;
  rest["root_files"] = selection.root_files;
  rest["total_size"] = selection.total_size;
  rest["total_files"] = selection.total_files;
  rest["total_local"] = selection.total_local;
  rest["workspaces_available"] = selection.workspaces_available;
  rest["spaces"] = array_of(selection.spaces, write_selection_space);
  rest["free_disk"] = or_null(selection.free_disk);
  // The other members, written by the value's writer, follow the folders in the same object.
  const std::string tail = text_of(rest);
  out += "],";
  out.append(tail, 1);
  return out;
}

WriteResult write_app_info(const AppInfoView& info) {
  // The text writer would replace the bytes that are not UTF-8 and the page would be shown a
  // folder that does not exist; refuse instead.
  if (info.local_root && !platform::unicode::is_valid_utf8(*info.local_root)) {
    return std::unexpected(std::string(kPathNotUtf8));
  }
  Json out = Json::object();
  out["version"] = info.version;
  out["language"] = info.language;
  out["server_url"] = or_null(info.server_url);
  out["email"] = or_null(info.email);
  out["local_root"] = or_null(info.local_root);
  out["last_server_url"] = or_null(info.last_server_url);
  out["autostart"] = info.autostart;
  out["update_version"] = or_null(info.update_version);
  out["device_name"] = info.device_name;
  out["channel"] = info.channel;
  out["notifications"] = info.notifications;
  out["proxy_mode"] = info.proxy_mode;
  out["proxy_url"] = or_null(info.proxy_url);
  Json links = Json::object();
  for (const auto& [name, url] : info.links) links[name] = url;
  out["links"] = std::move(links);
  out["theme"] = info.theme;
  out["bandwidth_up_kbps"] = info.bandwidth_up_kbps;
  out["bandwidth_down_kbps"] = info.bandwidth_down_kbps;
  out["proxy_host"] = or_null(info.proxy_host);
  out["proxy_port"] = or_null(info.proxy_port);
  out["proxy_user"] = or_null(info.proxy_user);
  out["proxy_has_password"] = info.proxy_has_password;
  out["notify_shares"] = info.notify_shares;
  out["notify_revoked"] = info.notify_revoked;
  out["notify_conflicts"] = info.notify_conflicts;
  out["notify_errors"] = info.notify_errors;
  out["notify_snooze_until_ms"] = or_null(info.notify_snooze_until_ms);
  out["welcome_shown"] = info.welcome_shown;
  out["wiped"] = info.wiped;
  out["share_review_dismissed_ms"] = or_null(info.share_review_dismissed_ms);
  out["os"] = info.os;
  out["tray_available"] = info.tray_available;
  out["keychain_missing"] = info.keychain_missing;
  out["linux_package"] = nullptr;
  out["preview"] = nullptr;
  return text_of(out);
}

std::string write_protection(const ProtectionView& protection) {
  Json out = Json::object();
  out["delete_threshold"] = protection.delete_threshold;
  out["confirm_deletes"] = protection.confirm_deletes;
  out["exclusions"] = text_array(protection.exclusions);
  out["default_exclusions"] = text_array(protection.default_exclusions);
  out["threshold_min"] = protection.threshold_min;
  out["threshold_max"] = protection.threshold_max;
  return text_of(out);
}

std::string write_keychain_status(KeychainState state, bool saved) {
  Json out = Json::object();
  out["state"] = write_keychain_state(state);
  out["saved"] = saved;
  return text_of(out);
}

std::string write_keychain_fix_outcome(KeychainFixOutcome outcome) {
  return text_of(outcome.wire_name());
}

std::string write_legal_pages(const std::optional<protocol::LegalUrls>& pages) {
  if (!pages) return text_of(nullptr);
  Json out = Json::object();
  out["cookie"] = pages->cookies;
  out["privacy"] = pages->privacy;
  out["rules"] = pages->acceptable_use;
  out["terms"] = pages->terms;
  return text_of(out);
}

}  // namespace app::view
