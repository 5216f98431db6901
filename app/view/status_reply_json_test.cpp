/*
 * Checks the text of the activity list: the empty list, the order of an entry's members and the
 * order of the entries.
 */
#include "app/view/status_reply_json.h"

#include <gtest/gtest.h>

#include "app/view/notice_json.h"

namespace app::view {
namespace {
namespace view_status_reply_json_test {

TEST(ActivityEntryJson, WritesTheTimeTheEventAndTheCountInThisOrder) {
  const service::ServiceEvent synced{"personal", "Velucarta",
                                     engine::EngineEvent::Locked{"Documenti/è.docx"}};
  // Without a perimeter the event is written with its type alone.
  const service::ServiceEvent notice{
      std::nullopt, std::nullopt, service::NoticeView(service::NoticeView::WorkspacesAvailable{})};
  EXPECT_EQ(write_activity_entries({}), "[]");
  // The first event's text comes from write_notice, so only the frame around it is fixed here.
  EXPECT_EQ(write_activity_entries(
                {ActivityEntry{synced, 1'700'000'000'123, 3}, ActivityEntry{notice, 0, 1}}),
            R"([{"at":1700000000123,"event":)" + write_notice(synced) +
                R"(,"count":3},{"at":0,"event":{"type":"workspaces_available"},"count":1}])");
}

}  // namespace view_status_reply_json_test
}  // namespace
}  // namespace app::view
