/*
 * Checks the error code table against a second copy of it: wire names, display names, indexes and
 * the way from wire text back to a code. An entry's place in kWireNames is its expected index, so
 * order matters there as much as spelling. Two tests walk that list in full, while the other two
 * use short tables of their own, for named constants and for texts at or just off a known
 * spelling.
 */
#include "protocol/error_code.h"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace error_code_test {

// The server's codes in index order.
const std::vector<std::string_view> kWireNames = {
    "invalid_credentials",
    "invalid_two_factor_code",
    "challenge_expired",
    "token_expired",
    "unauthenticated",
    "invalid_refresh_token",
    "device_revoked",
    "device_wipe",
    "wipe_not_requested",
    "wipe_window_expired",
    "browser_login_required",
    "invalid_code",
    "not_enabled",
    "two_factor_setup_required",
    "email_not_verified",
    "two_factor_reauth_required",
    "organization_suspended",
    "ip_not_allowed",
    "legal_acceptance_required",
    "workspace_role_forbidden",
    "workspace_access_revoked",
    "share_revoked",
    "plesk_backup_disabled",
    "cross_space_move_forbidden",
    "feature_disabled",
    "client_too_old",
    "archive_moved",
    "not_found",
    "parent_not_found",
    "conflict",
    "name_conflict",
    "folder_not_empty",
    "state_conflict",
    "invalid_name",
    "read_only",
    "forbidden",
    "quota_exceeded",
    "storage_full",
    "space_not_configured",
    "folder_too_deep",
    "file_infected",
    "file_blocked_policy",
    "file_not_available",
    "file_temporarily_unavailable",
    "payload_too_large",
    "upload_not_found",
    "offset_mismatch",
    "upload_incomplete",
    "hash_mismatch",
    "cursor_expired",
    "rate_limited",
    "maintenance",
    "invalid_request",
    "internal",
    "unknown",
};

// The cast checks nothing, so index must be below ErrorCode::kCount.
ErrorCode code_at(std::size_t index) { return ErrorCode(static_cast<ErrorCode::Value>(index)); }

// Underscores dropped, each word's first letter capitalised.
std::string camel_case(std::string_view wire) {
  std::string out;
  // True from the start so that the first word is capitalised too: "ip_not_allowed" gives
  // "IpNotAllowed".
  bool word_start = true;
  for (const char c : wire) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    // std::toupper takes an int that must fit unsigned char, hence the inner cast; a negative char
    // would be undefined behaviour.
    out += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return out;
}

TEST(ErrorCode, HasFiftyFiveCodesInIndexOrder) {
  // Both size checks are ASSERTs because the loop indexes kWireNames up to kCount: a shorter list
  // must end the test before it is read past its end.
  ASSERT_EQ(ErrorCode::kCount, 55u);
  ASSERT_EQ(kWireNames.size(), ErrorCode::kCount);
  for (std::size_t i = 0; i < ErrorCode::kCount; ++i) {
    EXPECT_EQ(code_at(i).wire_name(), kWireNames[i]) << i;
    EXPECT_EQ(code_at(i).display_name(), camel_case(kWireNames[i])) << i;
    EXPECT_EQ(code_at(i).index(), i);
  }
}

TEST(ErrorCode, EveryWireNameReadsBackAsItsCode) {
  for (std::size_t i = 0; i < ErrorCode::kCount; ++i) {
    // A name the matcher misses reads as Unknown, index 54, so it fails here on every row but the
    // last.
    EXPECT_EQ(ErrorCode::match_wire_name(kWireNames[i]).index(), i) << kWireNames[i];
  }
}

TEST(ErrorCode, NamedCodesSitAtTheirIndexes) {
  struct Case {
    ErrorCode code;
    std::size_t index;
    std::string_view display;
  };
  // Covers the first and last index and several between, so an inserted code shows up as a shift:
  // one added before ArchiveMoved would push it from 26 to 27.
  const std::vector<Case> cases = {
      {ErrorCode::InvalidCredentials, 0, "InvalidCredentials"},
      {ErrorCode::TwoFactorReauthRequired, 15, "TwoFactorReauthRequired"},
      {ErrorCode::IpNotAllowed, 17, "IpNotAllowed"},
      {ErrorCode::ArchiveMoved, 26, "ArchiveMoved"},
      {ErrorCode::FileTemporarilyUnavailable, 43, "FileTemporarilyUnavailable"},
      {ErrorCode::RateLimited, 50, "RateLimited"},
      {ErrorCode::Internal, 53, "Internal"},
      {ErrorCode::Unknown, 54, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code.index(), c.index) << c.display;
    EXPECT_EQ(c.code.display_name(), c.display);
  }
  static_assert(sizeof(ErrorCode) == 1);
}

TEST(ErrorCode, AnythingUnrecognisedReadsAsUnknown) {
  struct Case {
    std::string_view text;
    ErrorCode expected;
  };
  // Matching is exact in case, length and separators, and the display spelling is no wire name.
  // The row with an explicit length keeps its zero byte: eight letters plus one make 9, whereas a
  // view built from the bare literal would stop at the zero and match Internal.
  const std::vector<Case> cases = {
      {"rate_limited", ErrorCode::RateLimited},
      {"maintenance", ErrorCode::Maintenance},
      {"unknown", ErrorCode::Unknown},
      {"RATE_LIMITED", ErrorCode::Unknown},
      {"Rate_limited", ErrorCode::Unknown},
      {" rate_limited", ErrorCode::Unknown},
      {"rate_limited ", ErrorCode::Unknown},
      {"rate_limite", ErrorCode::Unknown},
      {"rate-limited", ErrorCode::Unknown},
      {"RateLimited", ErrorCode::Unknown},
      {"", ErrorCode::Unknown},
      {"brand_new_code", ErrorCode::Unknown},
      {std::string_view("internal\0", 9), ErrorCode::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCode::match_wire_name(c.text), c.expected) << c.text;
  }
}

}  // namespace error_code_test
}  // namespace
}  // namespace protocol
