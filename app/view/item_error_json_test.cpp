/*
 * Checks the writers of item errors, name issues, archived spaces and the Plesk backup block
 * against literal JSON, and the two enumeration writers against plain strings. Errors, name issues
 * and enumerations are tables of input and expected output walked by a loop, so a new case there
 * is a new row. The records are checked one call at a time, each with a short label.
 */
#include "app/view/item_error_json.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/golden_json.h"

namespace app::view {
namespace {
namespace view_item_error_json_test {

using engine::BlockedReason;
using engine::SyncError;
using platform::FsErrorKind;
using platform::NameIssue;
using ::test_support::expect_golden;
using C = engine::SyncErrorCases;

// The rows vary which optionals are set. The two ServerUnknown rows swap a code with a message for
// an HTTP status, so all three members are seen both as a value and as null. In the Blocked rows
// an absent message is null, while an absent family or blocked_by loses its key.
TEST(ItemErrorJson, GoldenItemErrors) {
  const std::vector<std::pair<SyncError, std::string>> cases = {
      {SyncError(C::Server{protocol::ErrorCode::QuotaExceeded}),
       R"({"source":"server","code":"quota_exceeded"})"},
      {SyncError(C::ServerUnknown{"odd_code", std::nullopt, "Non ora"}),
       R"({"source":"server_unknown","raw_code":"odd_code","http_status":null,"message":"Non ora"})"},
      {SyncError(C::ServerUnknown{std::nullopt, 503, std::nullopt}),
       R"({"source":"server_unknown","raw_code":null,"http_status":503,"message":null})"},
      {SyncError(C::Blocked{BlockedReason::FileType, std::nullopt, std::nullopt, std::nullopt}),
       R"({"source":"blocked","reason":"file_type","message":null})"},
      {SyncError(C::Blocked{BlockedReason::Ransomware, "bloccato", "lockbit", "politica"}),
       R"({"source":"blocked","reason":"ransomware","message":"bloccato","family":"lockbit","blocked_by":"politica"})"},
      {SyncError(C::Blocked{BlockedReason::OfficeMacros, std::nullopt, std::nullopt, "admin"}),
       R"({"source":"blocked","reason":"office_macros","message":null,"blocked_by":"admin"})"},
      {SyncError(C::RetriesExhausted{5}), R"({"source":"retries_exhausted","attempts":5})"},
      {SyncError(C::RepeatedConflict{3}), R"({"source":"repeated_conflict","copies":3})"},
      {SyncError(C::Network{}), R"({"source":"network"})"},
      {SyncError(C::Protocol{}), R"({"source":"protocol"})"},
      {SyncError(C::LocalFs{FsErrorKind::PermissionDenied}),
       R"({"source":"local_fs","kind":"permission_denied"})"},
  };
  // The golden text also fills the place where the record tests pass a description, so it labels
  // its own row.
  for (const auto& [error, golden] : cases) expect_golden(write_item_error(error), golden, golden);
}

TEST(ItemErrorJson, GoldenNameIssues) {
  // The character is set by hand to show it being left out: 0x1F is stored in the issue, yet the
  // expected text holds the code alone.
  NameIssue control = NameIssue::control_char();
  control.ch = 0x1F;
  // The quotation mark must come out escaped inside its JSON string. U+1D11E lies outside the
  // basic plane and takes the four UTF-8 bytes F0 9D 84 9E; its golden is an ordinary literal
  // because a raw string would keep the \x escapes as plain characters.
  const std::vector<std::pair<NameIssue, std::string>> cases = {
      {NameIssue::empty(), R"({"code":"empty"})"},
      {NameIssue::dot_name(), R"({"code":"dot_name"})"},
      {NameIssue::forbidden_char(U'"'), R"({"code":"forbidden_char","ch":"\""})"},
      {NameIssue::forbidden_char(U'\U0001D11E'),
       "{\"code\":\"forbidden_char\",\"ch\":\"\xF0\x9D\x84\x9E\"}"},
      {control, R"({"code":"control_char"})"},
      {NameIssue::reserved_name(), R"({"code":"reserved_name"})"},
      {NameIssue::trailing_dot_or_space(), R"({"code":"trailing_dot_or_space"})"},
      {NameIssue::name_too_long(300, 255), R"({"code":"name_too_long","len":300,"max":255})"},
      {NameIssue::path_too_long(4200, 4095), R"({"code":"path_too_long","len":4200,"max":4095})"},
      {NameIssue::collision("Relazione.pdf"), R"({"code":"collision","other":"Relazione.pdf"})"},
  };
  for (const auto& [issue, golden] : cases) expect_golden(write_name_issue(issue), golden, golden);
}

TEST(ItemErrorJson, EnumerationNames) {
  // Each expected name is wrapped as a Json string, so a writer that returned the enumeration's
  // number would fail; the streamed name tells which row broke.
  const std::vector<std::pair<FsErrorKind, std::string>> kinds = {
      {FsErrorKind::NotFound, "not_found"},
      {FsErrorKind::AlreadyExists, "already_exists"},
      {FsErrorKind::NotADirectory, "not_a_directory"},
      {FsErrorKind::IsADirectory, "is_a_directory"},
      {FsErrorKind::DirNotEmpty, "dir_not_empty"},
      {FsErrorKind::Locked, "locked"},
      {FsErrorKind::PermissionDenied, "permission_denied"},
      {FsErrorKind::InvalidName, "invalid_name"},
      {FsErrorKind::PathTooLong, "path_too_long"},
      {FsErrorKind::NoSpace, "no_space"},
      {FsErrorKind::Symlink, "symlink"},
      {FsErrorKind::Other, "other"},
  };
  for (const auto& [kind, name] : kinds) EXPECT_EQ(fs_error_kind_value(kind), Json(name)) << name;

  const std::vector<std::pair<BlockedReason, std::string>> reasons = {
      {BlockedReason::Ransomware, "ransomware"},
      {BlockedReason::OfficeMacros, "office_macros"},
      {BlockedReason::FileType, "file_type"},
      {BlockedReason::Unknown, "unknown"},
  };
  for (const auto& [reason, name] : reasons) {
    EXPECT_EQ(blocked_reason_value(reason), Json(name)) << name;
  }
}

TEST(ItemErrorJson, GoldenRecords) {
  using service::state::ArchiveReason;
  // The fields are given by position: id, name, path, reason, time. 1700000000123 does not fit in
  // 32 bits, so the case fails if the time is cut on its way to at_ms.
  expect_golden(
      write_archived_space(
          {"w1", "Team", "Non più sincronizzati/Team", ArchiveReason::Deselected, 1700000000123}),
      R"({"id":"w1","name":"Team","path":"Non più sincronizzati/Team","reason":"deselected","at_ms":1700000000123})",
      "archived, deselected");
  // A zero time is written as the number 0, not as null.
  expect_golden(write_archived_space({"w2", "B", "x/B", ArchiveReason::Revoked, 0}),
                R"({"id":"w2","name":"B","path":"x/B","reason":"revoked","at_ms":0})",
                "archived, revoked");

  // A default block still writes all eight keys: flags false, counts 0, and null for the two
  // folders and the shortfall.
  expect_golden(
      write_plesk_backup(service::PleskBackupView{}),
      R"({"available":false,"selected":false,"ask_continue":false,"size":0,"files":0,"folder":null,"aside_folder":null,"no_space":null})",
      "the empty block");
  service::PleskBackupView short_of_space;
  short_of_space.available = true;
  short_of_space.selected = true;
  // This is 2^64 - 1, the largest unsigned 64-bit value. It must be written digit for digit, which
  // a signed integer or a double on the way could not do.
  short_of_space.size = 18446744073709551615u;
  short_of_space.files = 12;
  short_of_space.folder = "Backup Plesk";
  short_of_space.aside_folder = "Backup Plesk - copie locali";
  short_of_space.no_space = service::DiskNeedView{2000, 1500};
  expect_golden(
      write_plesk_backup(short_of_space),
      R"({"available":true,"selected":true,"ask_continue":false,"size":18446744073709551615,"files":12,"folder":"Backup Plesk","aside_folder":"Backup Plesk - copie locali","no_space":{"required":2000,"available":1500}})",
      "a block short of space");
}

}  // namespace view_item_error_json_test
}  // namespace
}  // namespace app::view
