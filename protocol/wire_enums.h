// The closed value sets of the archive server's protocol, each with its wire texts in
// declaration order (the order of the variants wherever they are ordered) and its reading rule.
// The server's error codes have a table of their own (protocol/error_code.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/wire_enum.h"

namespace protocol {

// The kind of a remote node.
struct NodeKindDef {
  enum Value : std::uint8_t { File, Folder };
  static constexpr std::array<std::string_view, 2> kWireNames{"file", "folder"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using NodeKind = WireEnum<NodeKindDef>;

// Whether a remote file may be downloaded yet, after the server's content scan.
struct AvailabilityStatusDef {
  enum Value : std::uint8_t { Scanning, Available, Rejected };
  static constexpr std::array<std::string_view, 3> kWireNames{"scanning", "available", "rejected"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using AvailabilityStatus = WireEnum<AvailabilityStatusDef>;

// Why a remote node may not be changed.
struct ReadOnlyReasonDef {
  enum Value : std::uint8_t { LegalHold, Retention, Permission, PleskBackup };
  static constexpr std::array<std::string_view, 4> kWireNames{"legal_hold", "retention",
                                                              "permission", "plesk_backup"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using ReadOnlyReason = WireEnum<ReadOnlyReasonDef>;

// The kind of one remote change.
struct ChangeKindDef {
  enum Value : std::uint8_t { Upsert, Delete };
  static constexpr std::array<std::string_view, 2> kWireNames{"upsert", "delete"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using ChangeKind = WireEnum<ChangeKindDef>;

// Where an item in the server trash was deleted from.
struct DeletedFromDef {
  enum Value : std::uint8_t { ThisDevice, OtherDevice, Web, System, Unknown };
  static constexpr std::array<std::string_view, 5> kWireNames{"this_device", "other_device", "web",
                                                              "system", "unknown"};
  static constexpr UnknownName kUnknownName = UnknownName::CatchAll;
  static constexpr Value kCatchAll = Unknown;
};
using DeletedFrom = WireEnum<DeletedFromDef>;

// The outcome of restoring one item from the server trash.
struct RestoreStatusDef {
  enum Value : std::uint8_t { Restored, Error };
  static constexpr std::array<std::string_view, 2> kWireNames{"restored", "error"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using RestoreStatus = WireEnum<RestoreStatusDef>;

// Why restoring an item from the server trash failed.
struct RestoreErrorDef {
  enum Value : std::uint8_t {
    NotFound,
    NotInTrash,
    Conflict,
    NameConflict,
    FolderTooDeep,
    WorkspaceRoleForbidden,
    Unknown,
  };
  static constexpr std::array<std::string_view, 7> kWireNames{
      "not_found",     "not_in_trash",    "conflict",
      "name_conflict", "folder_too_deep", "workspace_role_forbidden",
      "unknown"};
  static constexpr UnknownName kUnknownName = UnknownName::CatchAll;
  static constexpr Value kCatchAll = Unknown;
};
using RestoreError = WireEnum<RestoreErrorDef>;

// A sign-in method the server offers.
struct AuthMethodKindDef {
  enum Value : std::uint8_t { Password, WebFlow };
  static constexpr std::array<std::string_view, 2> kWireNames{"password", "web_flow"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using AuthMethodKind = WireEnum<AuthMethodKindDef>;

// A second sign-in step: listed by the server, sent back with the user's choice.
struct TwoFactorMethodDef {
  enum Value : std::uint8_t { Totp, RecoveryCode };
  static constexpr std::array<std::string_view, 2> kWireNames{"totp", "recovery_code"};
  static constexpr UnknownName kUnknownName = UnknownName::Fails;
};
using TwoFactorMethod = WireEnum<TwoFactorMethodDef>;

// The user's role in a workspace.
struct WorkspaceRoleDef {
  enum Value : std::uint8_t { Admin, Editor, Contributor, Unknown };
  static constexpr std::array<std::string_view, 4> kWireNames{"admin", "editor", "contributor",
                                                              "unknown"};
  static constexpr UnknownName kUnknownName = UnknownName::CatchAll;
  static constexpr Value kCatchAll = Unknown;
};
using WorkspaceRole = WireEnum<WorkspaceRoleDef>;

// The kind of account. Servers spell it loosely, hence the lenient reading.
struct AccountTypeDef {
  enum Value : std::uint8_t { Personale, Aziendale, Pa };
  static constexpr std::array<std::string_view, 3> kWireNames{"personale", "aziendale", "pa"};
  static constexpr UnknownName kUnknownName = UnknownName::Lenient;
};
using AccountType = WireEnum<AccountTypeDef>;

// Who a storage quota applies to. `None` is a real scope (the text "none"), distinct from an
// absent one; `Unknown` is every other text, and is written "unknown" for the front end.
struct QuotaScopeDef {
  enum Value : std::uint8_t { User, Organization, None, Unknown };
  static constexpr std::array<std::string_view, 4> kWireNames{"user", "organization", "none",
                                                              "unknown"};
  static constexpr UnknownName kUnknownName = UnknownName::CatchAll;
  static constexpr Value kCatchAll = Unknown;
};
using QuotaScope = WireEnum<QuotaScopeDef>;

// The web-app pages the account offers links to; read from member names, where a name that is
// not a kind is passed over.
struct WebLinkKindDef {
  enum Value : std::uint8_t {
    SharedByMe,
    Activity,
    Devices,
    Trash,
    Approvals,
    Deadlines,
    DocumentRequests,
    EmailPec,
    RestorePoint,
  };
  static constexpr std::array<std::string_view, 9> kWireNames{
      "shared_by_me", "activity",          "devices",   "trash",        "approvals",
      "deadlines",    "document_requests", "email_pec", "restore_point"};
  static constexpr UnknownName kUnknownName = UnknownName::NoValue;
};
using WebLinkKind = WireEnum<WebLinkKindDef>;

// What a reported mass change does.
struct MassChangeKindDef {
  enum Value : std::uint8_t { Delete, Modify };
  static constexpr std::array<std::string_view, 2> kWireNames{"delete", "modify"};
  static constexpr UnknownName kUnknownName = UnknownName::NotRead;
};
using MassChangeKind = WireEnum<MassChangeKindDef>;

// Which way a reported mass change would travel.
struct ChangeDirectionDef {
  enum Value : std::uint8_t { Upload, Download };
  static constexpr std::array<std::string_view, 2> kWireNames{"upload", "download"};
  static constexpr UnknownName kUnknownName = UnknownName::NotRead;
};
using ChangeDirection = WireEnum<ChangeDirectionDef>;

// The user's decision on a reported mass change.
struct MassChangeDecisionDef {
  enum Value : std::uint8_t { Pending, Confirmed, Rejected };
  static constexpr std::array<std::string_view, 3> kWireNames{"pending", "confirmed", "rejected"};
  static constexpr UnknownName kUnknownName = UnknownName::NotRead;
};
using MassChangeDecision = WireEnum<MassChangeDecisionDef>;

// The operating system in the device description sent at sign-in.
struct DeviceOsDef {
  enum Value : std::uint8_t { Windows, MacOs, Linux };
  static constexpr std::array<std::string_view, 3> kWireNames{"windows", "macos", "linux"};
  static constexpr UnknownName kUnknownName = UnknownName::NotRead;
};
using DeviceOs = WireEnum<DeviceOsDef>;

}  // namespace protocol
