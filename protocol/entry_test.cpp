#include "protocol/entry.h"

#include <string>

#include <gtest/gtest.h>

namespace protocol {
namespace {

TEST(EntryWrittenForm, HasAllFourteenMembersInOrderWithNullsForAbsentOnes) {
  Entry folder;
  folder.id = NodeId("n-7");
  folder.name = "Documenti";
  folder.path = "/Documenti";
  folder.kind = NodeKind::Folder;
  folder.revision = Revision("r1");
  folder.status = AvailabilityStatus::Scanning;
  folder.modified_at = Timestamp("2026-01-02T03:04:05Z");
  EXPECT_EQ(folder.to_json().dump(),
            R"({"id":"n-7","parent_id":null,"name":"Documenti","path":"/Documenti",)"
            R"("kind":"folder","size":0,"sha256":null,"revision":"r1","status":"scanning",)"
            R"("read_only":null,"downloadable":false,"modified_at":"2026-01-02T03:04:05Z",)"
            R"("shared_with_others":false,"web_url":null})");

  Entry file = folder;
  file.parent_id = NodeId("0");
  file.kind = NodeKind::File;
  file.size = 18446744073709551615u;
  file.sha256 = std::string(64, 'a');
  file.status = AvailabilityStatus::Rejected;
  file.read_only = ReadOnlyReason::PleskBackup;
  file.downloadable = true;
  file.shared_with_others = true;
  file.web_url = "https://archivio.example/f/7";
  EXPECT_EQ(file.to_json().dump(),
            R"({"id":"n-7","parent_id":"0","name":"Documenti","path":"/Documenti",)"
            R"("kind":"file","size":18446744073709551615,"sha256":")" +
                std::string(64, 'a') +
                R"(","revision":"r1","status":"rejected","read_only":"plesk_backup",)"
                R"("downloadable":true,"modified_at":"2026-01-02T03:04:05Z",)"
                R"("shared_with_others":true,"web_url":"https://archivio.example/f/7"})");
}

}  // namespace
}  // namespace protocol
