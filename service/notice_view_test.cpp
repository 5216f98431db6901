/*
 * Checks the textual forms of a notice against a table of literal expectations: the debug text
 * produced through render_to and the tag meant for the front end. Each row is rendered and
 * compared, and its variant index goes into a set, so that the final count shows whether a case
 * has no row.
 */
#include "service/notice_view.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/render.h"

namespace service {
namespace {
namespace notice_view_test {

TEST(NoticeViewTest, EveryCaseHasItsDebugFormAndTag) {
  struct Case {
    NoticeView notice;
    std::string debug;
    std::string tag;
  };
  using N = NoticeView;
  // The rows pin the format as well as the names: a case without members is its bare name with no
  // braces, quotes inside a string are escaped, and WebTodo appears twice to show a filled and an
  // empty list.
  const std::vector<Case> cases{
      {N::WorkspaceArchived{"Archivio/Alfa", state::ArchiveReason::Deselected},
       "WorkspaceArchived { path: \"Archivio/Alfa\", reason: Deselected }", "workspace_archived"},
      {N::WorkspaceRenamed{"A", "B \"2\""}, "WorkspaceRenamed { from: \"A\", to: \"B \\\"2\\\"\" }",
       "workspace_renamed"},
      {N::WorkspacesUnavailable{}, "WorkspacesUnavailable", "workspaces_unavailable"},
      {N::WorkspacesAvailable{}, "WorkspacesAvailable", "workspaces_available"},
      {N::SharesAdded{2, "Doc", "Ugo"}, "SharesAdded { count: 2, name: \"Doc\", owner: \"Ugo\" }",
       "shares_added"},
      {N::ShareRevoked{"Doc"}, "ShareRevoked { name: \"Doc\" }", "share_revoked"},
      {N::ShareRightsChanged{"Doc", true}, "ShareRightsChanged { name: \"Doc\", edit: true }",
       "share_rights_changed"},
      {N::ShareFolderRemoved{"Doc"}, "ShareFolderRemoved { name: \"Doc\" }",
       "share_folder_removed"},
      {N::PleskBackupRemoved{}, "PleskBackupRemoved", "plesk_backup_removed"},
      {N::PleskBackupFolderRemoved{}, "PleskBackupFolderRemoved", "plesk_backup_folder_removed"},
      {N::PleskBackupNoSpace{100, 7}, "PleskBackupNoSpace { required: 100, available: 7 }",
       "plesk_backup_no_space"},
      {N::PleskBackupChoice{}, "PleskBackupChoice", "plesk_backup_choice"},
      {N::PleskBackupArchived{"Archivio/Plesk"}, "PleskBackupArchived { path: \"Archivio/Plesk\" }",
       "plesk_backup_archived"},
      {N::DeviceWipeRequested{}, "DeviceWipeRequested", "device_wipe_requested"},
      {N::ModuleDisabled{"condivisi"}, "ModuleDisabled { module: \"condivisi\" }",
       "module_disabled"},
      {N::WebTodo{{{"links", 3, "https://a/l"}, {"trash", 0, "https://a/t"}}},
       "WebTodo { items: [WebTodoItem { kind: \"links\", count: 3, url: \"https://a/l\" }, "
       "WebTodoItem { kind: \"trash\", count: 0, url: \"https://a/t\" }] }",
       "web_todo"},
      {N::WebTodo{}, "WebTodo { items: [] }", "web_todo"},
  };
  std::set<std::size_t> covered;
  for (const Case& c : cases) {
    EXPECT_EQ(platform::render::to_text(c.notice), c.debug);
    EXPECT_EQ(c.notice.tag(), c.tag) << c.debug;
    covered.insert(c.notice.index());
  }
  // The set holds distinct indexes, so the 17 rows give 16 entries, WebTodo counting once. A case
  // added to the variant without a row here leaves the set one short.
  EXPECT_EQ(covered.size(), NoticeView::kCaseCount);
}

}  // namespace notice_view_test
}  // namespace
}  // namespace service
