/*
 * Brings what the fleet holds about the account in line with the server. refresh_account is the
 * centre: it hands one account answer to the follow_* steps, which compare it with what the
 * previous answer left in ServerPicture, FleetFlags, SharedState or LoopState, tell what differs,
 * and store the new value. Comparing before storing is what keeps a change from being told twice.
 * recheck_legal and check_ip_denial are gates of the loop: each returns Continue, or Wait after
 * setting loop.timeout. The public functions that act on the fleet start with check_owner.
 */
#include "service/fleet/server_state.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/saturating.h"
#include "platform/text/render.h"
#include "service/branding/logo_cache.h"
#include "service/fleet/fleet_context.h"
#include "service/fleet/member_sink.h"
#include "service/fleet/member_status.h"
#include "service/fleet/members.h"
#include "service/fleet/plesk_sync/plesk_member.h"
#include "service/fleet/share_sync/share_list.h"
#include "service/fleet/workspace_members.h"
#include "service/signin/account_view.h"
#include "service/views/account_summary.h"

namespace service::fleet {
namespace {

// The features whose switching off the user is told about, in the order they are looked at.
constexpr std::array<std::string_view, 2> kWatchedFeatures{protocol::account_feature::kShared,
                                                           protocol::account_feature::kTrash};

bool names(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The lambda returns true only when an earlier view was replaced by a different one, so the first
// view is stored without a log line. The comparison must come before the move, which empties
// `view`.
void follow_account_view(ServiceShared& shared, const protocol::AccountStatus& account) {
  AccountView view = account_view(account);
  const bool changed = shared.with([&](SharedState& s) {
    if (!s.account) {
      s.account = std::move(view);
      return false;
    }
    if (*s.account == view) return false;
    s.account = std::move(view);
    return true;
  });
  if (changed) log_info("dati dell'account aggiornati dal server");
}

void follow_workspaces_default(FleetFlags& flags, const protocol::AccountStatus& account) {
  // Both sides are optional, so going from no choice to `true` is a change and is logged, while a
  // first answer without a choice equals the initial state and stays silent.
  if (account.workspaces_default_sync != flags.workspaces_default_sync) {
    log_info("spazi di lavoro nuovi: scelta dell'organizzazione " +
             platform::render::to_text(account.workspaces_default_sync));
  }
  flags.workspaces_default_sync = account.workspaces_default_sync;
  // Every answer that was read decides, also one that carries no choice: new workspaces then
  // stay online only instead of undecided for good.
  flags.workspaces_default_known = true;
}

void follow_account_kind(FleetContext& fleet, const protocol::AccountStatus& account) {
  const AccountKind kind =
      account_kind_of(account, fleet.server.server_info ? &*fleet.server.server_info : nullptr);
  // An unchanged kind ends here, so the protections are applied again only on a change. The new
  // kind is stored before apply_protection, which gets nothing but the fleet and could not learn
  // it otherwise.
  if (kind == fleet.flags.account_kind) return;
  log_info("tipo di account per le protezioni: " + std::string(account_kind_log_name(kind)));
  fleet.flags.account_kind = kind;
  fleet.shared->with([&](SharedState& s) { s.account_kind = kind; });
  apply_protection(fleet);
}

void follow_web_todos(ServerPicture& server, ServiceShared& shared, const EventCallback& events,
                      AccountSummaryView summary) {
  std::vector<WebTodoItem> items = web_todo_items(summary);
  // With nothing remembered, only a list with items is worth a notice. Afterwards any difference
  // is, also the change to an empty list, so that items already shown can be withdrawn.
  const bool raise = server.web_todos ? *server.web_todos != items : !items.empty();
  if (raise) {
    // The notice takes a copy, because `items` is moved into the server picture just below.
    log_notice(events, std::nullopt, std::nullopt, NoticeView(NoticeView::WebTodo{items}));
  }
  server.web_todos = std::move(items);
  shared.with([&](SharedState& s) { s.account_summary = std::move(summary); });
}

void follow_features(ServerPicture& server, const EventCallback& events,
                     const protocol::AccountStatus& account) {
  // An empty list is an older server's silence, not every feature switched off.
  if (account.features.empty()) return;
  // The first list that is not empty has nothing to be compared with: it only becomes the
  // baseline.
  if (server.account_features) {
    for (std::string_view feature : kWatchedFeatures) {
      // Told only when the feature was in the remembered list and is missing from the new one:
      // from {shared, trash} to {trash}, only `shared` is told.
      if (!names(*server.account_features, feature) || names(account.features, feature)) continue;
      log_info("funzione spenta: " + std::string(feature));
      log_notice(events, std::nullopt, std::nullopt,
                 NoticeView(NoticeView::ModuleDisabled{std::string(feature)}));
    }
  }
  // Stored after the loop, which needs the old list. From then on the feature is missing from both
  // lists, so the next answer does not tell it again.
  server.account_features = account.features;
}

void follow_modules(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                    FleetFlags& flags, const MemberOpener& opener,
                    const protocol::AccountStatus& account) {
  const protocol::ServerInfo* info = server.server_info ? &*server.server_info : nullptr;
  const bool workspaces = account.workspaces_enabled(info);
  // The flag is optional and empty before the first answer, so that answer is logged whichever way
  // it goes.
  if (flags.workspaces_active != workspaces) {
    log_info(std::string("spazi di lavoro ") + (workspaces ? "attivi" : "non attivi"));
  }
  flags.workspaces_active = workspaces;
  // Runs at each answer that finds workspaces off, not just at the change, so a member opened in
  // between is closed too.
  if (!workspaces) drop_workspace_members(members, server, roots, flags, opener);
  publish_workspace_view(flags, server, roots, opener);
  share_sync::follow_module_state(members, server, roots, flags, opener, account, info);
  plesk_sync::follow_module(members, server, roots, flags, opener, account);
}

void follow_logos(ServiceShared& shared, const LoopState& loop, const LoopInputs& inputs,
                  const protocol::AccountStatus& account) {
  // Without an account client there is nothing to download with; the logos already in the shared
  // state stay.
  if (!inputs.account) return;
  // Compares with the answer before this one, so refresh_account may replace last_account only
  // after this step.
  const bool force = !loop.last_account || *loop.last_account != account;
  const http::LogoDownload download = logo_download(inputs.account);
  const LogoSettings& logos = inputs.logos;
  std::optional<std::string> light = branding::refresh_logo(
      logos.data_folder, false, logos.server_url, logos.email, account.logo, force, download);
  std::optional<std::string> dark = branding::refresh_logo(
      logos.data_folder, true, logos.server_url, logos.email, account.logo_dark, force, download);
  // Both results are ready before the shared state is touched, so no download runs inside `with`,
  // and light and dark change together.
  shared.with([&](SharedState& s) {
    s.logo = std::move(light);
    s.logo_dark = std::move(dark);
  });
}

}  // namespace

std::string_view account_kind_log_name(AccountKind kind) {
  static constexpr std::array<std::string_view, 5> kNames{"Personal", "Business", "PublicAdmin",
                                                          "Organization", "Unknown"};
  // The ordinal is the index: the table must keep the order of the kinds, and a new kind needs its
  // name here.
  return kNames[kind.ordinal()];
}

std::vector<WebTodoItem> web_todo_items(const AccountSummaryView& summary) {
  std::vector<WebTodoItem> items;
  for (const protocol::WebLink& link : summary.web_links) {
    const auto count = summary.module_counts.find(link.kind);
    // A kind without a count is treated like a count of zero. With Activity at 3 and Trash at 0,
    // only the Activity link gives an item.
    if (count == summary.module_counts.end() || count->second == 0) continue;
    items.push_back(WebTodoItem{std::string(link.kind.wire_name()), count->second, link.url});
  }
  return items;
}

TurnFlow recheck_legal(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs) {
  fleet.check_owner();
  if (!loop.legal_recheck_at) return TurnFlow::Continue;
  const std::uint64_t now = fleet.environment.loop_clock->now_ms();
  // Strictly before: at the due time itself the question is asked. The test also keeps the
  // subtraction below from wrapping.
  if (now < *loop.legal_recheck_at) {
    loop.timeout = *loop.legal_recheck_at - now;
    return TurnFlow::Wait;
  }
  // No answer counts as accepted: the cycle finds out, and a stop re-arms the re-check.
  if (inputs.account && inputs.account->legal_status() == true) {
    const FleetTimings& timings = inputs.timings;
    // The fast interval applies while `now` is before legal_fast_until; with no such time set, the
    // normal one does.
    const bool fast = loop.legal_fast_until && now < *loop.legal_fast_until;
    const std::uint64_t interval = fast ? timings.legal_recheck_fast_ms : timings.legal_recheck_ms;
    // Saturating, so a huge interval gives the latest possible time instead of wrapping to one
    // already past.
    loop.legal_recheck_at = engine::saturating_add(now, interval);
    loop.timeout = interval;
    return TurnFlow::Wait;
  }
  // legal_recheck_at is left as it is, so the re-check stays due until something else changes it.
  loop.cycle_requested = true;
  return TurnFlow::Continue;
}

TurnFlow check_ip_denial(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs) {
  fleet.check_owner();
  if (!loop.ip_denial) return TurnFlow::Continue;
  const FleetTimings& timings = inputs.timings;
  std::optional<std::string> fingerprint;
  // The callback may be unset; the fingerprint is then empty, which matches a denial stored
  // without one.
  if (timings.network_fingerprint) fingerprint = timings.network_fingerprint();
  const bool network_changed = fingerprint != loop.ip_denial->fingerprint;
  const std::uint64_t now = fleet.environment.loop_clock->now_ms();
  if (now < loop.ip_denial->retry_at && !network_changed) {
    // Never longer than the network check interval, so a change is noticed early: with 500'000 ms
    // left and checks each 20'000 ms it waits 20'000, with 7'000 left it waits 7'000.
    loop.timeout = std::min(loop.ip_denial->retry_at - now, timings.network_check_ms);
    return TurnFlow::Wait;
  }
  if (network_changed)
    log_info("rete cambiata: nuovo tentativo dopo l'accesso negato per indirizzo IP");
  loop.ip_denial.reset();
  loop.cycle_requested = true;
  return TurnFlow::Continue;
}

void refresh_account(FleetContext& fleet, LoopState& loop, const LoopInputs& inputs) {
  fleet.check_owner();
  auto answer = fleet.client->account();
  if (!answer) {
    log_warn("lettura dei dati dell'account non riuscita: " + answer.error().text());
    return;
  }
  const protocol::AccountStatus& account = *answer;
  follow_account_view(*fleet.shared, account);
  fleet.members.personal.set_root_web_url(account.root_web_url);
  follow_workspaces_default(fleet.flags, account);
  follow_account_kind(fleet, account);
  follow_web_todos(fleet.server, *fleet.shared, fleet.events,
                   account_summary_view(account, fleet.server.server_info));
  follow_features(fleet.server, fleet.events, account);
  follow_modules(fleet.members, fleet.server, fleet.roots, fleet.flags, fleet.opener(), account);
  follow_logos(*fleet.shared, loop, inputs, account);
  // Must stay last: `account` refers into the answer, which is moved from here, and follow_logos
  // needs the previous value.
  loop.last_account = std::move(*answer);
}

void reset_daily(FleetContext& fleet) {
  fleet.check_owner();
  // Dropped: a cursor that stays only means that member lists its changes, not its whole tree.
  (void)fleet.members.personal.forget_cursor();
  for (auto& [id, member] : fleet.members.workspace_members) (void)member.engine.forget_cursor();
  for (auto& [id, member] : fleet.members.share_members) (void)member.engine.forget_cursor();
  if (fleet.members.plesk_member) (void)fleet.members.plesk_member->forget_cursor();
}

void refresh_members(MemberTable& members, ServerPicture& server, RootLayouts& roots,
                     FleetFlags& flags, const MemberOpener& opener) {
  opener.check_owner();
  // Dropped: the refresh logs its own failure and the next turn asks again.
  (void)refresh_workspaces(members, server, roots, flags, opener);
  share_sync::refresh_share_list(members, server, roots, flags, opener);
  plesk_sync::refresh_member(members, server, roots, flags, opener);
}

void refresh_ransomware_list(FleetContext& fleet) {
  fleet.check_owner();
  if (!fleet.server.server_info || !fleet.server.server_info->supports_ransomware_list()) return;
  const auto now_s = static_cast<std::int64_t>(fleet.environment.loop_clock->unix_secs());
  const bool fresh = state::RansomwareCache::refresh(fleet.ransomware, *fleet.client, now_s);
  // A list that is not fresh is still handed over once if the engines never had one, for example
  // one already in the cache. After that only a fresh list passes.
  if ((!fresh && fleet.flags.ransomware_given) || !fleet.ransomware.cache) return;
  const protocol::RansomwareList& list = fleet.ransomware.cache->list;
  fleet.members.personal.set_ransomware_list(list);
  for (auto& [id, member] : fleet.members.workspace_members)
    member.engine.set_ransomware_list(list);
  fleet.flags.ransomware_given = true;
}

}  // namespace service::fleet
