/*
 * Compares service notices and the upload-guard alert with literal JSON. Each notice row is
 * written twice, once as a value through service_event_value and once as text through
 * write_notice, so the two forms are held to the same golden. The guard has only a value form and
 * is checked empty and filled.
 */
#include "app/view/notice_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/golden_json.h"

namespace app::view {
namespace {
namespace view_notice_json_test {

using N = service::NoticeViewCases;
using service::NoticeView;
using service::ServiceEvent;
using ::test_support::expect_golden;

// Wraps a notice in an event with neither perimeter nor space, so its golden begins at "type". The
// parameter is a NoticeView, which lets the rows pass a bare case and have it converted.
ServiceEvent fleet(NoticeView notice) { return {std::nullopt, std::nullopt, std::move(notice)}; }

TEST(NoticeJson, GoldenNotices) {
  struct Case {
    ServiceEvent event;
    std::string golden;
  };
  // The first three rows set perimeter and space, which must come before the body. 5368709120 in
  // the no-space row is above the 32-bit limit of 4294967295, so a narrowed byte count would show.
  // The rights row expects "edit":false, proving that a false flag is still written, and WebTodo
  // appears both with no items and with two, whose order must be kept.
  const std::vector<Case> cases = {
      {{"ws:42", "Progetti",
        NoticeView(N::WorkspaceArchived{"Non più sincronizzati/Progetti",
                                        service::state::ArchiveReason::Revoked})},
       R"({"perimeter":"ws:42","space":"Progetti","type":"workspace_archived","path":"Non più sincronizzati/Progetti","reason":"revoked"})"},
      {{"ws:42", "Progetti",
        NoticeView(N::WorkspaceArchived{"x/P", service::state::ArchiveReason::Deselected})},
       R"({"perimeter":"ws:42","space":"Progetti","type":"workspace_archived","path":"x/P","reason":"deselected"})"},
      {{"ws:9", "Nuovo",
        NoticeView(N::WorkspaceRenamed{"Spazi di lavoro/Vecchio", "Spazi di lavoro/Nuovo"})},
       R"({"perimeter":"ws:9","space":"Nuovo","type":"workspace_renamed","from":"Spazi di lavoro/Vecchio","to":"Spazi di lavoro/Nuovo"})"},
      {fleet(N::WorkspacesUnavailable{}), R"({"type":"workspaces_unavailable"})"},
      {fleet(N::WorkspacesAvailable{}), R"({"type":"workspaces_available"})"},
      {fleet(N::SharesAdded{2, "Bilanci", "Marco Rossi"}),
       R"({"type":"shares_added","count":2,"name":"Bilanci","owner":"Marco Rossi"})"},
      {fleet(N::ShareRevoked{"Bilanci"}), R"({"type":"share_revoked","name":"Bilanci"})"},
      {fleet(N::ShareRightsChanged{"Bilanci", false}),
       R"({"type":"share_rights_changed","name":"Bilanci","edit":false})"},
      {fleet(N::ShareFolderRemoved{"Bilanci"}),
       R"({"type":"share_folder_removed","name":"Bilanci"})"},
      {fleet(N::PleskBackupRemoved{}), R"({"type":"plesk_backup_removed"})"},
      {fleet(N::PleskBackupFolderRemoved{}), R"({"type":"plesk_backup_folder_removed"})"},
      {fleet(N::PleskBackupNoSpace{5368709120, 1073741824}),
       R"({"type":"plesk_backup_no_space","required":5368709120,"available":1073741824})"},
      {fleet(N::PleskBackupChoice{}), R"({"type":"plesk_backup_choice"})"},
      {fleet(N::PleskBackupArchived{"Backup Plesk - copie locali"}),
       R"({"type":"plesk_backup_archived","path":"Backup Plesk - copie locali"})"},
      {fleet(N::DeviceWipeRequested{}), R"({"type":"device_wipe_requested"})"},
      {fleet(N::ModuleDisabled{"trash"}), R"({"type":"module_disabled","module":"trash"})"},
      {fleet(N::WebTodo{}), R"({"type":"web_todo","items":[]})"},
      {fleet(N::WebTodo{{{"approvals", 3, "https://w.example/approvazioni"},
                         {"deadlines", 1, "https://w.example/scadenze"}}}),
       R"({"type":"web_todo","items":[{"kind":"approvals","count":3,"url":"https://w.example/approvazioni"},{"kind":"deadlines","count":1,"url":"https://w.example/scadenze"}]})"},
  };
  for (const Case& c : cases) {
    expect_golden(service_event_value(c.event), c.golden, c.golden);
    // This is an exact text comparison, so it also fixes the order of the keys and the absence of
    // spaces: reordering the assignments in a writer fails here even though the members are the
    // same.
    EXPECT_EQ(write_notice(c.event), c.golden);
  }
}

TEST(NoticeJson, GoldenUploadGuard) {
  // The default guard keeps every key: counts 0, flags false, a null link and an empty list of
  // paths.
  expect_golden(
      write_upload_guard(service::UploadGuardView{}),
      R"({"modified":0,"suspicious":0,"ransomware":0,"encrypted":0,"reported":false,"restore_point_url":null,"restore_point_known":false,"paths":[]})",
      "no restore point, no paths");
  // Filled by position, read along the rows: modified 40, suspicious 12, ransomware 2, encrypted
  // 30, then reported, the link, whether the restore point is known, and the paths. The four
  // counts differ so that two swapped members cannot pass unnoticed.
  service::UploadGuardView guard{40,   12,
                                 2,    30,
                                 true, "https://w.example/ripristino?data=1",
                                 true, {"Documenti/a.docx.locked", "b.xlsx"}};
  expect_golden(
      write_upload_guard(guard),
      R"({"modified":40,"suspicious":12,"ransomware":2,"encrypted":30,"reported":true,"restore_point_url":"https://w.example/ripristino?data=1","restore_point_known":true,"paths":["Documenti/a.docx.locked","b.xlsx"]})",
      "a reported pause");
}

}  // namespace view_notice_json_test
}  // namespace
}  // namespace app::view
