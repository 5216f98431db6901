// The names the page reads each enumeration by, as the page's own tables must spell them, and
// the tables the page keeps of its own written out for the page's test to compare
// (frontend/src/bridge/native_tables.test.ts): the commands with their arguments, and the codes
// the native side sends. Each side then declares them once and neither drifts silently.
#include <cstddef>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/encodings.h"
#include "app/ipc/command_args.h"
#include "app/view/keychain_view.h"
#include "engine/engine_event.h"
#include "engine/state_json.h"
#include "protocol/error_code.h"
#include "protocol/wire_enums.h"
#include "service/error_view.h"
#include "service/state/layout.h"
#include "service/views/account_summary_view.h"

namespace app::view {
namespace {
namespace view_page_tables_test {

// Every variant's written name, in declaration order (the order of map keys too).
template <typename E>
std::vector<std::string_view> written_names() {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < E::kVariantCount; ++i) {
    names.push_back(E(static_cast<typename E::Value>(i)).wire_name());
  }
  return names;
}

using Names = std::vector<std::string_view>;

// The names the page knows each enumeration by; a table that drifts breaks the page silently.
TEST(PageEncodings, EnumerationNamesAsThePageReadsThem) {
  EXPECT_EQ(written_names<protocol::TwoFactorMethod>(), (Names{"totp", "recovery_code"}));
  EXPECT_EQ(written_names<protocol::QuotaScope>(),
            (Names{"user", "organization", "none", "unknown"}));
  EXPECT_EQ(written_names<protocol::WorkspaceRole>(),
            (Names{"admin", "editor", "contributor", "unknown"}));
  EXPECT_EQ(written_names<protocol::ReadOnlyReason>(),
            (Names{"legal_hold", "retention", "permission", "plesk_backup"}));
  EXPECT_EQ(written_names<engine::RejectReason>(), (Names{"infected", "too_large_to_scan"}));
  EXPECT_EQ(written_names<protocol::RestoreStatus>(), (Names{"restored", "error"}));
  EXPECT_EQ(written_names<protocol::RestoreError>(),
            (Names{"not_found", "not_in_trash", "conflict", "name_conflict", "folder_too_deep",
                   "workspace_role_forbidden", "unknown"}));
  EXPECT_EQ(written_names<protocol::AuthMethodKind>(), (Names{"password", "web_flow"}));
  EXPECT_EQ(written_names<protocol::MassChangeKind>(), (Names{"delete", "modify"}));
  EXPECT_EQ(written_names<protocol::ChangeDirection>(), (Names{"upload", "download"}));
  EXPECT_EQ(written_names<protocol::AvailabilityStatus>(),
            (Names{"scanning", "available", "rejected"}));
  EXPECT_EQ(written_names<protocol::NodeKind>(), (Names{"file", "folder"}));
  EXPECT_EQ(written_names<service::state::ArchiveReason>(), (Names{"revoked", "deselected"}));
  EXPECT_EQ(written_names<engine::SyncAction>(),
            (Names{"created", "modified", "moved", "deleted"}));
  EXPECT_EQ(written_names<engine::RestrictedAction>(), (Names{"move", "delete", "write"}));
  EXPECT_EQ(written_names<protocol::WebLinkKind>(),
            (Names{"shared_by_me", "activity", "devices", "trash", "approvals", "deadlines",
                   "document_requests", "email_pec", "restore_point"}));
  EXPECT_EQ(written_names<protocol::DeletedFrom>(),
            (Names{"this_device", "other_device", "web", "system", "unknown"}));
  EXPECT_EQ(written_names<service::AccountKind>(),
            (Names{"personal", "business", "public_admin", "organization", "unknown"}));
  EXPECT_EQ(written_names<KeychainState>(),
            (Names{"ok", "no_service", "no_collection", "locked", "unknown"}));
  EXPECT_EQ(written_names<KeychainFixOutcome>(),
            (Names{"done", "dismissed", "timed_out", "failed"}));
}

template <typename E>
nlohmann::json names_of() {
  nlohmann::json names = nlohmann::json::array();
  for (std::string_view name : written_names<E>()) names.push_back(name);
  return names;
}

template <typename Enum, std::size_t Count>
nlohmann::json counted_names() {
  nlohmann::json names = nlohmann::json::array();
  for (std::size_t i = 0; i < Count; ++i) names.push_back(engine::wire_name(static_cast<Enum>(i)));
  return names;
}

template <std::size_t... I>
nlohmann::json stop_reason_names(std::index_sequence<I...>) {
  using Variant = engine::StopReasonCases::Variant;
  return nlohmann::json::array(
      {engine::wire_name(engine::StopReason(std::variant_alternative_t<I, Variant>{}))...});
}

// Keyed by the names of the page's own lists in frontend/src/bridge/codes.ts.
nlohmann::json native_codes() {
  nlohmann::json server_codes = nlohmann::json::array();
  for (std::size_t i = 0; i < protocol::ErrorCode::kCount; ++i) {
    server_codes.push_back(
        protocol::ErrorCode(static_cast<protocol::ErrorCode::Value>(i)).wire_name());
  }
  // The page lists "server" apart: that kind carries a server code instead of a text of its own.
  nlohmann::json service_kinds = nlohmann::json::array();
  for (std::string_view kind : written_names<service::ServiceErrorKind>()) {
    if (kind != "server") service_kinds.push_back(kind);
  }
  return {
      {"pause_reasons", counted_names<engine::PauseReason, engine::kPauseReasonCount>()},
      {"stop_reasons",
       stop_reason_names(std::make_index_sequence<engine::StopReason::kCaseCount>())},
      {"blocked_reasons", counted_names<engine::BlockedReason, engine::kBlockedReasonCount>()},
      {"server_error_codes", server_codes},
      {"service_error_kinds", service_kinds},
      {"read_only_reasons", names_of<protocol::ReadOnlyReason>()},
      {"sync_directions", names_of<protocol::ChangeDirection>()},
      {"item_actions", names_of<engine::SyncAction>()},
      {"mass_change_kinds", names_of<protocol::MassChangeKind>()},
      {"web_link_kinds", names_of<protocol::WebLinkKind>()},
  };
}

nlohmann::json native_commands() {
  nlohmann::json commands = nlohmann::json::object();
  for (const ipc::CommandArgs& command : ipc::kCommandArgs) {
    nlohmann::json keys = nlohmann::json::array();
    for (const ipc::ArgSpec& arg : command.args) keys.push_back(arg.key);
    commands[std::string(command.command)] = keys;
  }
  return commands;
}

// Written into the build tree for the page's test, which the test tree runs after this one.
TEST(PageTables, WrittenForThePageToCompare) {
  const nlohmann::json tables = {{"commands", native_commands()}, {"codes", native_codes()}};
  EXPECT_EQ(tables["commands"].size(), ipc::kCommandCount);
  {
    std::ofstream out(VELUCARTA_PAGE_TABLES, std::ios::trunc);
    out << tables.dump(2) << '\n';
    ASSERT_TRUE(out.good()) << VELUCARTA_PAGE_TABLES;
  }
  std::ifstream in(VELUCARTA_PAGE_TABLES);
  EXPECT_EQ(nlohmann::json::parse(in), tables);
}

}  // namespace view_page_tables_test
}  // namespace
}  // namespace app::view
