/*
 * Sorts server and client failures with constant tables and switches over the error's kind; no
 * state is kept between calls. The code tables are read by linear search, and one code may stand
 * in several of them: the three retryable codes are all transient too, while no holding code is
 * transient. A code in none of the tables simply gets false or none. The last functions apply the
 * same look-up style to file names and scan statuses, and ask the file system whether a path is in
 * use.
 */
#include "engine/refusals.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/unicode.h"

namespace engine {
namespace {

using Code = protocol::ErrorCode;

// Sign-in, account and stop codes, and the server's passing troubles: none of them says the
// operation itself is wrong.
constexpr std::array<Code, 24> kTransientCodes{
    Code::TokenExpired,
    Code::Unauthenticated,
    Code::InvalidRefreshToken,
    Code::DeviceRevoked,
    Code::DeviceWipe,
    Code::NotEnabled,
    Code::TwoFactorSetupRequired,
    Code::EmailNotVerified,
    Code::TwoFactorReauthRequired,
    Code::OrganizationSuspended,
    Code::IpNotAllowed,
    Code::LegalAcceptanceRequired,
    Code::WorkspaceAccessRevoked,
    Code::ShareRevoked,
    Code::PleskBackupDisabled,
    Code::FeatureDisabled,
    Code::ClientTooOld,
    Code::StorageFull,
    Code::SpaceNotConfigured,
    Code::FileTemporarilyUnavailable,
    Code::RateLimited,
    Code::Maintenance,
    Code::Internal,
    Code::Unknown,
};

// Two codes share the text "forbidden", so a reason cannot be turned back into one code. The texts
// are literals, so the views handed out stay valid for the whole run.
constexpr std::array<std::pair<Code, std::string_view>, 7> kHoldingCodes{{
    {Code::WorkspaceRoleForbidden, "forbidden"},
    {Code::InvalidName, "invalid_name"},
    {Code::ReadOnly, "read_only"},
    {Code::Forbidden, "forbidden"},
    {Code::FolderTooDeep, "folder_too_deep"},
    {Code::FileBlockedPolicy, "blocked_policy"},
    {Code::InvalidRequest, "invalid_request"},
}};

// Narrower than the transient list: RateLimited and Maintenance, for example, keep the operation
// queued but are not retryable faults here.
constexpr std::array<Code, 3> kRetryableCodes{Code::FileTemporarilyUnavailable, Code::Internal,
                                              Code::Unknown};

// Lower case and without the dot, as has_office_extension looks them up. The size must match the
// list: a spare slot would be an empty view, and a name ending in "." would then match it.
constexpr std::array<std::string_view, 36> kOfficeExtensions{
    "doc",  "dot",  "docx", "docm", "dotx", "dotm", "xls", "xlt",  "xla",  "xlsx", "xlsm", "xltx",
    "xltm", "xlsb", "xlam", "ppt",  "pot",  "pps",  "ppa", "pptx", "pptm", "potx", "potm", "ppsx",
    "ppsm", "ppam", "sldx", "sldm", "odt",  "ott",  "ods", "ots",  "odp",  "otp",  "odg",  "otg"};

// The value may be of another type than the elements as long as the two compare with ==, as
// lower-cased text does with the views.
template <typename List, typename T>
bool contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool is_transient_code(protocol::ErrorCode code) { return contains(kTransientCodes, code); }

std::optional<std::string_view> holding_reason(protocol::ErrorCode code) {
  for (const auto& [held, reason] : kHoldingCodes) {
    if (held == code) return reason;
  }
  return std::nullopt;
}

bool is_retryable_fault(const protocol::ClientError& error) {
  switch (error.kind()) {
    case protocol::ClientError::Kind::Api:
      return contains(kRetryableCodes, error.api_error().code);
    case protocol::ClientError::Kind::Protocol:
      return true;
    case protocol::ClientError::Kind::Network:
    case protocol::ClientError::Kind::Keychain:
      return false;
  }
  // Reached only by a kind outside the enumerators above; it counts as not retryable.
  return false;
}

SyncError item_sync_error(const protocol::ClientError& error) {
  switch (error.kind()) {
    case protocol::ClientError::Kind::Api: {
      const protocol::ApiError& api = error.api_error();
      // A code the client knows says enough by itself. Only Unknown goes on to collect the raw
      // details below.
      if (api.code != Code::Unknown) return SyncError::Server{api.code};
      SyncError::ServerUnknown unknown;
      // Without an origin, the raw code and HTTP status keep their default values and only the
      // message is filled in.
      if (api.origin) {
        unknown.raw_code = api.origin->raw_code;
        unknown.http_status = api.origin->http_status;
      }
      unknown.message = api.user_message();
      return unknown;
    }
    case protocol::ClientError::Kind::Protocol:
      return SyncError::Protocol{};
    case protocol::ClientError::Kind::Network:
    case protocol::ClientError::Kind::Keychain:
      return SyncError::Network{};
  }
  return SyncError::Network{};
}

bool has_office_extension(std::string_view name) {
  // The last dot decides: "a.b.DOCX" gives "docx" and matches, and so does the bare name ".docx".
  // A name ending in a dot gives an empty extension, which is not in the list.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return contains(kOfficeExtensions, platform::unicode::to_lower(name.substr(dot + 1)));
}

std::optional<RejectReason> scan_verdict(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  // A status text that find does not recognise ends as none, just like a missing status.
  const auto verdict = RejectReason::find(*status);
  return verdict ? std::optional<RejectReason>(*verdict) : std::nullopt;
}

bool taken_locally(platform::FileSystem& fs, const RelPath& path) {
  auto meta = fs.metadata(path);
  // Two layers: the outer one is empty when the read failed, the inner one when the read worked
  // and found nothing.
  return !meta || meta->has_value();
}

}  // namespace engine
