/*
 * Pins down the log text, the equality and the read-back of the engine's state types. The
 * rendering tests run tables of value and expected text through to_text, so a changed name, member
 * order or escape shows up as a text difference. The enum test walks the numeric values to tie
 * each one to its name. The equality test compares pairs in both directions, and the last test
 * reads a nested stop reason back out of a state.
 */
#include "engine/sync_state.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/render.h"

namespace engine {
namespace {
namespace sync_state_test {

using platform::render::to_text;
using protocol::ErrorCode;

TEST(SyncStateRendering, MatchesTheLogForms) {
  struct Case {
    SyncState state;
    std::string expected;
  };
  // The rows build a SyncState straight from a case, which works because the OneOf constructor is
  // implicit. Each of the six states appears, Paused once per pause reason. Stopped appears with a
  // reason without data, with a full ServerError, and with ClientTooOld both with and without a
  // version, to show how the inner record nests.
  const std::vector<Case> cases = {
      {SyncState::Idle{}, "Idle"},
      {SyncState::Syncing{}, "Syncing"},
      {SyncState::Offline{}, "Offline"},
      {SyncState::KeychainUnavailable{}, "KeychainUnavailable"},
      {SyncState::Paused{PauseReason::QuotaFull}, "Paused { reason: QuotaFull }"},
      {SyncState::Paused{PauseReason::StorageFull}, "Paused { reason: StorageFull }"},
      {SyncState::Paused{PauseReason::Maintenance}, "Paused { reason: Maintenance }"},
      {SyncState::Paused{PauseReason::MassChangePending}, "Paused { reason: MassChangePending }"},
      {SyncState::Paused{PauseReason::User}, "Paused { reason: User }"},
      {SyncState::Paused{PauseReason::SpaceNotConfigured}, "Paused { reason: SpaceNotConfigured }"},
      {SyncState::Stopped{StopReason::NotEnabled{}}, "Stopped { reason: NotEnabled }"},
      {SyncState::Stopped{
           StopReason::ServerError{ErrorCode::Internal, std::nullopt, 500, std::nullopt}},
       "Stopped { reason: ServerError { code: Internal, raw_code: None, http_status: Some(500), "
       "message: None } }"},
      {SyncState::Stopped{StopReason::ClientTooOld{"2.0"}},
       R"(Stopped { reason: ClientTooOld { min_version: Some("2.0") } })"},
      {SyncState::Stopped{StopReason::ClientTooOld{}},
       "Stopped { reason: ClientTooOld { min_version: None } }"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(c.state), c.expected);
}

// Renders stop reasons on their own, without the surrounding Stopped record.
TEST(SyncStateRendering, EveryStopReasonByName) {
  struct Case {
    StopReason reason;
    std::string expected;
  };
  // There are 21 rows for 18 cases, because ArchiveMoved, ServerError and LegalAcceptanceRequired
  // appear twice; a new case needs a row here or the size check at the end fails. The teapot
  // message holds a real newline and real quotes, and the raw string expects them escaped, which
  // keeps the log entry on one line. The RateLimited row tells an empty message, Some(""), from an
  // absent one, None.
  const std::vector<Case> cases = {
      {StopReason::NotEnabled{}, "NotEnabled"},
      {StopReason::DeviceRevoked{}, "DeviceRevoked"},
      {StopReason::DeviceWipe{}, "DeviceWipe"},
      {StopReason::LoginRequired{}, "LoginRequired"},
      {StopReason::ClientTooOld{"3.1.4"}, R"(ClientTooOld { min_version: Some("3.1.4") })"},
      {StopReason::ArchiveMoved{"https://nuovo.example.it"},
       R"(ArchiveMoved { new_url: Some("https://nuovo.example.it") })"},
      {StopReason::ArchiveMoved{}, "ArchiveMoved { new_url: None }"},
      {StopReason::LocalRootUnavailable{}, "LocalRootUnavailable"},
      {StopReason::TwoFactorSetupRequired{}, "TwoFactorSetupRequired"},
      {StopReason::EmailNotVerified{}, "EmailNotVerified"},
      {StopReason::ServerError{ErrorCode::Unknown, "teapot", 418, "riga uno\nriga \"due\""},
       R"(ServerError { code: Unknown, raw_code: Some("teapot"), http_status: Some(418), )"
       R"(message: Some("riga uno\nriga \"due\"") })"},
      {StopReason::ServerError{ErrorCode::RateLimited, std::nullopt, std::nullopt, ""},
       R"(ServerError { code: RateLimited, raw_code: None, http_status: None, message: Some("") })"},
      {StopReason::SyncUnavailable{}, "SyncUnavailable"},
      {StopReason::TwoFactorReauthRequired{}, "TwoFactorReauthRequired"},
      {StopReason::OrganizationSuspended{}, "OrganizationSuspended"},
      {StopReason::IpNotAllowed{}, "IpNotAllowed"},
      {StopReason::LegalAcceptanceRequired{"https://x.example/termini"},
       R"(LegalAcceptanceRequired { url: Some("https://x.example/termini") })"},
      {StopReason::LegalAcceptanceRequired{}, "LegalAcceptanceRequired { url: None }"},
      {StopReason::WorkspaceAccessRevoked{}, "WorkspaceAccessRevoked"},
      {StopReason::ShareRevoked{}, "ShareRevoked"},
      {StopReason::PleskBackupDisabled{}, "PleskBackupDisabled"},
  };
  for (const Case& c : cases) {
    // The whole text is compared as well as the prefix below, since a prefix check alone would
    // also pass for a shortened name. For ArchiveMoved { new_url: None } the prefix is the first
    // 12 characters.
    EXPECT_EQ(to_text(c.reason), c.expected);
    // The name alone is the part before any member list.
    EXPECT_EQ(c.expected.substr(0, c.reason.variant_name().size()), c.reason.variant_name());
  }
  // Every case is in the table, once, in declaration order.
  ASSERT_EQ(cases.size(), StopReason::kCaseCount + 3);
}

// Covers the eight error cases, with Blocked once for each blocked reason.
TEST(SyncStateRendering, EverySyncError) {
  using platform::FsErrorKind;
  struct Case {
    SyncError error;
    std::string expected;
  };
  // 4294967295 is the largest value of the 32-bit copies counter and would come out negative if it
  // were rendered as a signed number. The message "a\tb" holds a real tab, expected as the two
  // characters \t. The ServerUnknown row without arguments shows that absent members are still
  // listed, as None.
  const std::vector<Case> cases = {
      {SyncError::Server{ErrorCode::FileInfected}, "Server { code: FileInfected }"},
      {SyncError::ServerUnknown{},
       "ServerUnknown { raw_code: None, http_status: None, message: None }"},
      {SyncError::ServerUnknown{"nuovo_codice", 409, "conflitto"},
       R"(ServerUnknown { raw_code: Some("nuovo_codice"), http_status: Some(409), )"
       R"(message: Some("conflitto") })"},
      {SyncError::Blocked{BlockedReason::Ransomware, std::nullopt, std::nullopt, std::nullopt},
       "Blocked { reason: Ransomware, message: None, family: None, blocked_by: None }"},
      {SyncError::Blocked{BlockedReason::OfficeMacros, "macro", "Emotet", "politica"},
       R"(Blocked { reason: OfficeMacros, message: Some("macro"), family: Some("Emotet"), )"
       R"(blocked_by: Some("politica") })"},
      {SyncError::Blocked{BlockedReason::FileType, std::nullopt, std::nullopt, std::nullopt},
       "Blocked { reason: FileType, message: None, family: None, blocked_by: None }"},
      {SyncError::Blocked{BlockedReason::Unknown, "a\tb", std::nullopt, std::nullopt},
       R"(Blocked { reason: Unknown, message: Some("a\tb"), family: None, blocked_by: None })"},
      {SyncError::RetriesExhausted{7}, "RetriesExhausted { attempts: 7 }"},
      {SyncError::RepeatedConflict{4294967295u}, "RepeatedConflict { copies: 4294967295 }"},
      {SyncError::Network{}, "Network"},
      {SyncError::Protocol{}, "Protocol"},
      {SyncError::LocalFs{FsErrorKind::NoSpace}, "LocalFs { kind: NoSpace }"},
      {SyncError::LocalFs{FsErrorKind::Symlink}, "LocalFs { kind: Symlink }"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(c.error), c.expected);
}

TEST(SyncStateRendering, PauseAndBlockedReasonNamesInDeclarationOrder) {
  const std::vector<std::string> pauses = {
      "QuotaFull", "StorageFull", "Maintenance", "MassChangePending", "User", "SpaceNotConfigured"};
  // A fatal check, so that a count mismatch ends the test before the loop casts an index that has
  // no enumerator or leaves some unchecked.
  ASSERT_EQ(pauses.size(), kPauseReasonCount);
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    // The cast ties the numeric value to the name: 3 must render as MassChangePending. Swapping
    // two enumerator values without swapping the table entries fails here.
    EXPECT_EQ(to_text(static_cast<PauseReason>(i)), pauses[i]);
  }
  const std::vector<std::string> blocked = {"Ransomware", "OfficeMacros", "FileType", "Unknown"};
  ASSERT_EQ(blocked.size(), kBlockedReasonCount);
  for (std::size_t i = 0; i < blocked.size(); ++i) {
    EXPECT_EQ(to_text(static_cast<BlockedReason>(i)), blocked[i]);
  }
}

// Whether a state change is announced rests on this equality: same case, same data.
TEST(SyncStateEquality, SameCaseAndEqualData) {
  struct Case {
    SyncState a;
    SyncState b;
    bool equal;
  };
  // The unequal rows differ in one respect where they can: the status 500 against 503, the message
  // "m" against "n", a missing version against "2.0". ArchiveMoved and LegalAcceptanceRequired
  // carry the same address, yet must differ because the case itself counts. In the Stopped rows
  // the comparison goes down through StopReason to the data of its case.
  const std::vector<Case> cases = {
      {SyncState::Idle{}, SyncState::Idle{}, true},
      {SyncState::Idle{}, SyncState::Syncing{}, false},
      {SyncState::Paused{PauseReason::User}, SyncState::Paused{PauseReason::User}, true},
      {SyncState::Paused{PauseReason::QuotaFull}, SyncState::Paused{PauseReason::User}, false},
      {SyncState::Stopped{StopReason::ClientTooOld{}},
       SyncState::Stopped{StopReason::ClientTooOld{"2.0"}}, false},
      {SyncState::Stopped{StopReason::ClientTooOld{"2.0"}},
       SyncState::Stopped{StopReason::ClientTooOld{"2.0"}}, true},
      {SyncState::Stopped{StopReason::ArchiveMoved{"https://a.example"}},
       SyncState::Stopped{StopReason::LegalAcceptanceRequired{"https://a.example"}}, false},
      {SyncState::Stopped{StopReason::ServerError{ErrorCode::Internal, std::nullopt, 500, {}}},
       SyncState::Stopped{StopReason::ServerError{ErrorCode::Internal, std::nullopt, 503, {}}},
       false},
      {SyncState::Stopped{StopReason::ServerError{ErrorCode::Internal, "x", 500, "m"}},
       SyncState::Stopped{StopReason::ServerError{ErrorCode::Internal, "x", 500, "m"}}, true},
      {SyncState::Stopped{StopReason::ServerError{ErrorCode::Internal, {}, {}, "m"}},
       SyncState::Stopped{StopReason::ServerError{ErrorCode::Internal, {}, {}, "n"}}, false},
      {SyncState::Stopped{StopReason::ShareRevoked{}},
       SyncState::Stopped{StopReason::ShareRevoked{}}, true},
      {SyncState::Stopped{StopReason::ShareRevoked{}}, SyncState::Paused{PauseReason::User}, false},
  };
  for (const Case& c : cases) {
    // Both renderings are printed on failure, as the flag alone would not tell which row broke.
    EXPECT_EQ(c.a == c.b, c.equal) << to_text(c.a) << " / " << to_text(c.b);
    // The swapped operands check that equality is symmetric.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(SyncStateValues, CasesAreReadBack) {
  const SyncState state = SyncState::Stopped{StopReason::ClientTooOld{"2.0"}};
  EXPECT_TRUE(state.is<SyncState::Stopped>());
  // Stopped is the last of the six alternatives, hence index 5. The JSON and log name tables are
  // indexed by this same number.
  EXPECT_EQ(state.index(), 5u);
  EXPECT_EQ(state.variant_name(), "Stopped");
  // Refers into state without copying, so it stays valid as long as state does.
  const StopReason& reason = state.get_if<SyncState::Stopped>()->reason;
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(reason.get_if<StopReason::ClientTooOld>(), nullptr);
  EXPECT_EQ(reason.get_if<StopReason::ClientTooOld>()->min_version, "2.0");
  // Both cases hold a single optional string, but asking for the wrong one gives null and never
  // the other's data.
  EXPECT_EQ(reason.get_if<StopReason::ArchiveMoved>(), nullptr);
  // A default-built variant holds its first alternative, so moving Idle from the front of
  // SyncStateCases::Variant would change the state a new engine starts in.
  EXPECT_TRUE(SyncState{}.is<SyncState::Idle>());
}

}  // namespace sync_state_test
}  // namespace
}  // namespace engine
