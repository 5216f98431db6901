#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "service/state/layout.h"
#include "service/state/plesk_layout.h"
#include "service/state/shares_layout.h"
#include "testing/state_file_fuzz.h"

namespace service::state {
namespace {
namespace state_layouts_fuzz_test {

TEST(StateFileFuzz, WorkspaceLayout) {
  testing_support::fuzz_state_reader<Layout>(
      {R"({"folder_name":"Spazi","archive_name":null,"excluded":["2"],"selected":["1","3"],)"
       R"("selection_v16":true,"evicting":[],"folders":{"1":{"folder":"A","server_name":"A"},)"
       R"("3":{"folder":"C\u00e9","server_name":"C"}},"pending_archive":[{"id":"2","name":"B",)"
       R"("folder":"B","reason":"deselected"}],"archived":[{"id":"4","name":"D","path":"S/N/D",)"
       R"("reason":{"revoked":null},"at_ms":1765800000000}]})",
       "{}"},
      &testing_support::read_state_record<Layout>,
      [](const Layout& layout) { return layout.to_json(); });
}

TEST(StateFileFuzz, SharesLayout) {
  testing_support::fuzz_state_reader<SharesLayout>(
      {R"({"folder_name":"Condivisi con me","aside_name":"Copie","selected":["10"],)"
       R"("known":["10","9"],"folders":{"10":{"folder":"P di A","server_name":"P",)"
       R"("owner":"A","edit":true,"created":true}},"pending_removal":[{"id":"9","folder":"Q"}]})",
       "{}"},
      &testing_support::read_state_record<SharesLayout>,
      [](const SharesLayout& layout) { return layout.to_json(); });
}

TEST(StateFileFuzz, PleskLayout) {
  testing_support::fuzz_state_reader<PleskLayout>(
      {R"({"folder_name":"Backup Plesk","aside_name":"Backup Plesk - copie locali",)"
       R"("deselected":false,"folder_id":"77","created":true,"pending_removal":"Vecchio",)"
       R"("version":1,"ask_continue":true,"ask_notified":false,"archive_name":"Archivio",)"
       R"("pending_archive":null})",
       R"({"version":4294967295})"},
      &testing_support::read_state_record<PleskLayout>,
      [](const PleskLayout& layout) { return layout.to_json(); });
}

}  // namespace state_layouts_fuzz_test
}  // namespace
}  // namespace service::state
