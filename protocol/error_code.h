// The closed list of failure codes the archive server answers with. The engine decides retries,
// pauses and stops by code; the service and the front end get the wire name and choose their own
// words; log lines and error texts carry the display name. A code the client does not know
// reads as `Unknown`, so a newer server never makes an error answer unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace protocol {

// A plain value held in one byte, the byte being the code's index; converts to its `Value` so
// it works in switch statements.
class ErrorCode {
 public:
  enum Value : std::uint8_t {
    InvalidCredentials,
    InvalidTwoFactorCode,
    ChallengeExpired,
    TokenExpired,
    Unauthenticated,
    InvalidRefreshToken,
    DeviceRevoked,
    DeviceWipe,
    WipeNotRequested,
    WipeWindowExpired,
    BrowserLoginRequired,
    InvalidCode,
    NotEnabled,
    TwoFactorSetupRequired,
    EmailNotVerified,
    TwoFactorReauthRequired,
    OrganizationSuspended,
    IpNotAllowed,
    LegalAcceptanceRequired,
    WorkspaceRoleForbidden,
    WorkspaceAccessRevoked,
    ShareRevoked,
    PleskBackupDisabled,
    CrossSpaceMoveForbidden,
    FeatureDisabled,
    ClientTooOld,
    ArchiveMoved,
    NotFound,
    ParentNotFound,
    Conflict,
    NameConflict,
    FolderNotEmpty,
    StateConflict,
    InvalidName,
    ReadOnly,
    Forbidden,
    QuotaExceeded,
    StorageFull,
    SpaceNotConfigured,
    FolderTooDeep,
    FileInfected,
    FileBlockedPolicy,
    FileNotAvailable,
    FileTemporarilyUnavailable,
    PayloadTooLarge,
    UploadNotFound,
    OffsetMismatch,
    UploadIncomplete,
    HashMismatch,
    CursorExpired,
    RateLimited,
    Maintenance,
    InvalidRequest,
    Internal,
    Unknown,
  };
  static constexpr std::size_t kCount = static_cast<std::size_t>(Unknown) + 1;

  constexpr ErrorCode(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }  // NOLINT: implicit by design
  constexpr std::size_t index() const { return static_cast<std::size_t>(value_); }

  // The snake_case name used in JSON and headers.
  std::string_view wire_name() const;
  // The CamelCase name used in texts and logs.
  std::string_view display_name() const;

  // The code whose wire name is exactly `text` (case-sensitive, no trimming); any other text,
  // "unknown" included, gives `Unknown`. Never fails.
  static ErrorCode match_wire_name(std::string_view text);

  // The code an HTTP status stands for when the answer names none; none for a status with no
  // meaning of its own (402, 405, 418, 3xx…). A 422 is InvalidName when `body` is an object
  // whose "errors" object has a key "name" or "new_name".
  static std::optional<ErrorCode> from_http_status(std::uint16_t status,
                                                   const nlohmann::json* body);

 private:
  Value value_;
};

}  // namespace protocol
