/*
 * Translates failure codes to and from their texts and derives a code from an HTTP status. One
 * table, indexed by the numeric value of the code, serves both directions: the name getters look a
 * row up directly, and the matcher scans the wire names and turns the row number back into a code.
 * The status mapping stands apart from the table and looks into the body for a 422 only.
 */
#include "protocol/error_code.h"

#include <nlohmann/json.hpp>

#include <array>

namespace protocol {
namespace {

// Both views point at string literals, so the names handed out stay valid for the whole run of the
// program.
struct Names {
  std::string_view wire;
  std::string_view display;
};

// Indexed by the code; the display name is the wire name with its words capitalised and the
// underscores dropped.
constexpr std::array<Names, ErrorCode::kCount> kNames{{
    {"invalid_credentials", "InvalidCredentials"},
    {"invalid_two_factor_code", "InvalidTwoFactorCode"},
    {"challenge_expired", "ChallengeExpired"},
    {"token_expired", "TokenExpired"},
    {"unauthenticated", "Unauthenticated"},
    {"invalid_refresh_token", "InvalidRefreshToken"},
    {"device_revoked", "DeviceRevoked"},
    {"device_wipe", "DeviceWipe"},
    {"wipe_not_requested", "WipeNotRequested"},
    {"wipe_window_expired", "WipeWindowExpired"},
    {"browser_login_required", "BrowserLoginRequired"},
    {"invalid_code", "InvalidCode"},
    {"not_enabled", "NotEnabled"},
    {"two_factor_setup_required", "TwoFactorSetupRequired"},
    {"email_not_verified", "EmailNotVerified"},
    {"two_factor_reauth_required", "TwoFactorReauthRequired"},
    {"organization_suspended", "OrganizationSuspended"},
    {"ip_not_allowed", "IpNotAllowed"},
    {"legal_acceptance_required", "LegalAcceptanceRequired"},
    {"workspace_role_forbidden", "WorkspaceRoleForbidden"},
    {"workspace_access_revoked", "WorkspaceAccessRevoked"},
    {"share_revoked", "ShareRevoked"},
    {"plesk_backup_disabled", "PleskBackupDisabled"},
    {"cross_space_move_forbidden", "CrossSpaceMoveForbidden"},
    {"feature_disabled", "FeatureDisabled"},
    {"client_too_old", "ClientTooOld"},
    {"archive_moved", "ArchiveMoved"},
    {"not_found", "NotFound"},
    {"parent_not_found", "ParentNotFound"},
    {"conflict", "Conflict"},
    {"name_conflict", "NameConflict"},
    {"folder_not_empty", "FolderNotEmpty"},
    {"state_conflict", "StateConflict"},
    {"invalid_name", "InvalidName"},
    {"read_only", "ReadOnly"},
    {"forbidden", "Forbidden"},
    {"quota_exceeded", "QuotaExceeded"},
    {"storage_full", "StorageFull"},
    {"space_not_configured", "SpaceNotConfigured"},
    {"folder_too_deep", "FolderTooDeep"},
    {"file_infected", "FileInfected"},
    {"file_blocked_policy", "FileBlockedPolicy"},
    {"file_not_available", "FileNotAvailable"},
    {"file_temporarily_unavailable", "FileTemporarilyUnavailable"},
    {"payload_too_large", "PayloadTooLarge"},
    {"upload_not_found", "UploadNotFound"},
    {"offset_mismatch", "OffsetMismatch"},
    {"upload_incomplete", "UploadIncomplete"},
    {"hash_mismatch", "HashMismatch"},
    {"cursor_expired", "CursorExpired"},
    {"rate_limited", "RateLimited"},
    {"maintenance", "Maintenance"},
    {"invalid_request", "InvalidRequest"},
    {"internal", "Internal"},
    {"unknown", "Unknown"},
}};

}  // namespace

// The lookup has no bounds check and relies on the table following the order of the enum: NotFound
// has index 27 and must find "not_found" in row 27. A new code therefore needs its row at the same
// place, before Unknown.
std::string_view ErrorCode::wire_name() const { return kNames[index()].wire; }

std::string_view ErrorCode::display_name() const { return kNames[index()].display; }

ErrorCode ErrorCode::match_wire_name(std::string_view text) {
  // The last entry is the catch-all: it is what every unmatched text reads as, so it is never
  // compared.
  for (std::size_t i = 0; i + 1 < kNames.size(); ++i) {
    // The row number is the code's value, so the cast is valid for every row scanned. Comparison
    // is by exact bytes: "Conflict" or "conflict " reads as Unknown.
    if (kNames[i].wire == text) return ErrorCode(static_cast<Value>(i));
  }
  return Unknown;
}

std::optional<ErrorCode> ErrorCode::from_http_status(std::uint16_t status,
                                                     const nlohmann::json* body) {
  switch (status) {
    case 400: return InvalidRequest;
    case 401: return Unauthenticated;
    case 403: return Forbidden;
    case 404: return NotFound;
    case 409:
    case 412: return Conflict;
    case 410: return CursorExpired;
    case 413: return PayloadTooLarge;
    case 422: {
      // The body is optional, so the pointer is tested before it is used. A body that is no object
      // falls through to InvalidRequest, as does one without a matching key.
      if (body != nullptr && body->is_object()) {
        const auto errors = body->find("errors");
        // The end test must come first, since the iterator may be dereferenced only when "errors"
        // was found.
        if (errors != body->end() && errors->is_object() &&
            (errors->contains("name") || errors->contains("new_name"))) {
          return InvalidName;
        }
      }
      return InvalidRequest;
    }
    case 423: return ReadOnly;
    case 426: return ClientTooOld;
    case 429: return RateLimited;
    case 502:
    case 503:
    case 504: return Maintenance;
    case 507: return QuotaExceeded;
    default:
      // Reached only by statuses without a case above, so 503 stays Maintenance and 507 stays
      // QuotaExceeded, while 500 or 599 becomes Internal. Statuses outside 500 to 599, such as 418
      // or 600, give none and leave the decision to the caller.
      if (status >= 500 && status <= 599) return Internal;
      return std::nullopt;
  }
}

}  // namespace protocol
