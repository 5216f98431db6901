#include "protocol/renderings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/render.h"

namespace protocol {
namespace {

using platform::render::to_text;

template <class E>
std::vector<std::string> rendered_variants() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < E::kVariantCount; ++i) {
    names.push_back(to_text(E(static_cast<typename E::Value>(i))));
  }
  return names;
}

// The C++ variant names, written out: the rendering must give exactly these.
TEST(WireEnumRendering, EveryVariantByItsName) {
  struct Case {
    std::vector<std::string> rendered;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {rendered_variants<NodeKind>(), {"File", "Folder"}},
      {rendered_variants<AvailabilityStatus>(), {"Scanning", "Available", "Rejected"}},
      {rendered_variants<ReadOnlyReason>(),
       {"LegalHold", "Retention", "Permission", "PleskBackup"}},
      {rendered_variants<ChangeKind>(), {"Upsert", "Delete"}},
      {rendered_variants<DeletedFrom>(), {"ThisDevice", "OtherDevice", "Web", "System", "Unknown"}},
      {rendered_variants<RestoreStatus>(), {"Restored", "Error"}},
      {rendered_variants<RestoreError>(),
       {"NotFound", "NotInTrash", "Conflict", "NameConflict", "FolderTooDeep",
        "WorkspaceRoleForbidden", "Unknown"}},
      {rendered_variants<AuthMethodKind>(), {"Password", "WebFlow"}},
      {rendered_variants<TwoFactorMethod>(), {"Totp", "RecoveryCode"}},
      {rendered_variants<WorkspaceRole>(), {"Admin", "Editor", "Contributor", "Unknown"}},
      {rendered_variants<AccountType>(), {"Personale", "Aziendale", "Pa"}},
      {rendered_variants<QuotaScope>(), {"User", "Organization", "None", "Unknown"}},
      {rendered_variants<WebLinkKind>(),
       {"SharedByMe", "Activity", "Devices", "Trash", "Approvals", "Deadlines", "DocumentRequests",
        "EmailPec", "RestorePoint"}},
      {rendered_variants<MassChangeKind>(), {"Delete", "Modify"}},
      {rendered_variants<ChangeDirection>(), {"Upload", "Download"}},
      {rendered_variants<MassChangeDecision>(), {"Pending", "Confirmed", "Rejected"}},
      {rendered_variants<DeviceOs>(), {"Windows", "MacOs", "Linux"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

TEST(WireEnumRendering, InsideOptionalsAndRecords) {
  EXPECT_EQ(to_text(std::optional<ReadOnlyReason>(ReadOnlyReason::LegalHold)), "Some(LegalHold)");
  EXPECT_EQ(to_text(std::optional<ReadOnlyReason>()), "None");
  std::string out;
  platform::render::RecordWriter record(out, "X");
  record.field("kind", NodeKind(NodeKind::Folder)).field("code", ErrorCode(ErrorCode::NotFound));
  record.finish();
  EXPECT_EQ(out, "X { kind: Folder, code: NotFound }");
}

TEST(ErrorCodeRendering, DisplayName) {
  struct Case {
    ErrorCode code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ErrorCode::InvalidCredentials, "InvalidCredentials"},
      {ErrorCode::Internal, "Internal"},
      {ErrorCode::FileTemporarilyUnavailable, "FileTemporarilyUnavailable"},
      {ErrorCode::IpNotAllowed, "IpNotAllowed"},
      {ErrorCode::Unknown, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(c.code), c.expected);
  for (std::size_t i = 0; i < ErrorCode::kCount; ++i) {
    const ErrorCode code(static_cast<ErrorCode::Value>(i));
    EXPECT_EQ(to_text(code), code.display_name());
  }
}

}  // namespace
}  // namespace protocol
