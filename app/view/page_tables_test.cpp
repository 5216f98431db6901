// The names the page reads each enumeration by, as the page's own tables must spell them.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/encodings.h"
#include "app/view/keychain_view.h"
#include "engine/engine_event.h"
#include "protocol/wire_enums.h"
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

}  // namespace view_page_tables_test
}  // namespace
}  // namespace app::view
