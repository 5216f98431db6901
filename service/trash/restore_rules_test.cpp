// The pure rules of the trash restore: how deletion times read, and which trash items count as
// deleted with a folder.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/naming/utc_time.h"
#include "service/trash/restore.h"
#include "testing/run_counts.h"

namespace {
namespace trash_restore_rules_test {

using protocol::DeletedFrom;
using protocol::NodeKind;
using protocol::TrashItem;
using service::trash::folder_content_ids;
using service::trash::parse_rfc3339;

// Compares whole optionals, so a refused text and the instant 0 stay two different answers.
TEST(ParseRfc3339, ReadsTheShapesItKnowsAndRefusesTheOthers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The offset is subtracted: 01:00:00+01:00 is 3600 - 3600 = 0, and 00:00:00-00:30 is 0 + 1800.
  // Text after a complete offset is ignored, while a second character after Z refuses the whole
  // text. The calendar is Gregorian carried backwards with a year 0 that is a leap year: it starts
  // at -62167219200, and 60 days later, after a 29-day February, comes the 1st of March at
  // -62162035200. Year -1 starts 365 days before year 0.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-02 00:00:00.999z", 86400},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1970-01-01T00:00:00-00:30", 1800},
      {"1970-01-01T00x01y00Z", 60},
      {"1970-01-01t00:00:00.Z", 0},
      {"1970-01-01T00:00:00+01:00 and more", -3600},
      {"1970-01-01T00:00:00+0100", std::nullopt},
      {"1970-01-01T00:00:00", std::nullopt},
      {"1970-01-01T00:00:00+", std::nullopt},
      {"1970-01-01T00:00:00ZZ", std::nullopt},
      {"1970-01-01T00:00:00.5", std::nullopt},
      {"1970-01-01X00:00:00Z", std::nullopt},
      {"1970/01/01T00:00:00Z", std::nullopt},
      {"1970-01-01T0a:00:00Z", std::nullopt},
      {"1970-01-01T00:00:0Z", std::nullopt},
      {"1970-01-01T00:00:00\x80Z", std::nullopt},
      {"", std::nullopt},
      // No range checks: a 13th month is the next year's first day, fields may be signed.
      {"1970-13-01T00:00:00Z", 365 * 86400},
      {"1970-01-01T-1:00:00Z", -3600},
      {"1970-01-01T+1:00:00Z", 3600},
      {"-001-01-01T00:00:00Z", -62198755200},
      {"+970-01-01T00:00:00Z", -31556908800},
      {"0000-03-01T00:00:00Z", -62162035200},
      {"2000-02-29T12:00:00Z", 951825600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rfc3339(c.text), c.seconds) << c.text;
  }
}

// A round trip: a random UTC instant is written as local time with a random offset and fraction,
// and reading it must give the same second back.
TEST(ParseRfc3339, ReadsBackEveryInstantFromYearOneToNineThousandNineHundredNinetyNine) {
  const std::size_t runs = testing_support::runs_from_env("VELUCARTA_PROPERTY_RUNS", 20000);
  // The fixed seed makes a failing run come up again when the test is repeated.
  std::mt19937_64 random(85);
  // 0001-01-02T00:00:00Z to 9999-12-30T23:59:59Z, so that the local time stays within the four
  // digits of a year whatever the offset.
  std::uniform_int_distribution<std::int64_t> instant(-62135596800 + 86400, 253402300799 - 86400);
  // Up to 23:59 either way, so less than the one day kept free at both ends of the instants.
  std::uniform_int_distribution<int> offset_minutes(-23 * 60 - 59, 23 * 60 + 59);
  std::uniform_int_distribution<int> fraction_digits(0, 9);
  for (std::size_t run = 0; run < runs; ++run) {
    const std::int64_t utc = instant(random);
    // With utc 0 and an offset of 90 minutes the text is 1970-01-01T01:30:00+01:30, and the reader
    // has to take the 5400 seconds off again.
    const int offset = offset_minutes(random);
    // The text shows local time at the offset; the reading gives back the UTC instant.
    const auto local = engine::naming::utc_from_seconds(utc + offset * 60);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u",
                  static_cast<long long>(local.year), local.month, local.day, local.hour,
                  local.minute, local.second);
    // Copied out here because the same buffer is overwritten with the offset below.
    std::string written = text;
    // Zero digits writes no dot at all. The digits are sevens so that a reader which rounded the
    // fraction instead of dropping it would be a second late.
    if (const int digits = fraction_digits(random); digits > 0) {
      written += '.' + std::string(static_cast<std::size_t>(digits), '7');
    }
    // The sign is split off before dividing: -30 / 60 is 0 and would lose its minus, and -90 would
    // give a negative hour and a negative minute.
    const int magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    // A zero offset is written as Z in even runs and as +00:00 in odd ones, so both spellings are
    // read.
    written += offset == 0 && run % 2 == 0 ? std::string("Z") : std::string(text);
    // Stops at the first mismatch, since one bad rule could otherwise report thousands of runs.
    ASSERT_EQ(parse_rfc3339(written), utc) << written;
  }
}

// A trash item deleted `seconds` after 2024-03-05T14:07:30Z.
TrashItem item(std::string id, std::string path, std::int64_t seconds,
               std::optional<DeletedFrom> from = DeletedFrom::OtherDevice,
               NodeKind kind = NodeKind::File) {
  TrashItem out;
  out.id = std::move(id);
  out.kind = kind;
  out.original_path = std::move(path);
  out.deleted_at = engine::naming::format_utc(1709647650 + seconds);
  out.deleted_from = from;
  return out;
}

// Deleted at second 0, so the seconds given to `item` are distances from the folder's own
// deletion. The id "dir" is fixed, which lets a candidate pose as the folder itself.
TrashItem folder(std::string path, std::optional<DeletedFrom> from = DeletedFrom::OtherDevice) {
  return item("dir", std::move(path), 0, from, NodeKind::Folder);
}

TEST(FolderContentIds, KeepsItemsBelowTheFolderFromItsOriginDeletedInTheMinuteBefore) {
  struct Case {
    const char* name;
    TrashItem candidate;
    bool kept;
  };
  // Both ends of the window belong to it: 60 seconds before and the same second are kept, 61
  // before and 5 after are not. "/Progetti2" shows that a shared prefix is not enough, the next
  // character must be a slash.
  const Case cases[] = {
      {"60 s before", item("a", "/Progetti/a.txt", -60), true},
      {"61 s before", item("b", "/Progetti/b.txt", -61), false},
      {"at the same second", item("s", "/Progetti/s.txt", 0), true},
      {"5 s after", item("d", "/Progetti/d.txt", 5), false},
      {"a folder with a longer name", item("c", "/Progetti2/c.txt", -10), false},
      {"deeper down, a folder itself",
       item("q", "/Progetti/Q/R", -3, DeletedFrom::OtherDevice, NodeKind::Folder), true},
      {"the case differs", item("u", "/progetti/u.txt", -1), false},
      {"another origin", item("t", "/Progetti/t.txt", -1, DeletedFrom::ThisDevice), false},
      {"no origin", item("n", "/Progetti/n.txt", -1, std::nullopt), false},
      {"the folder's own id", item("dir", "/Progetti/x.txt", -1), false},
  };
  // Trailing slashes on the folder's path must not change a single answer.
  for (const auto& path : {"/Progetti", "/Progetti/", "/Progetti//"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << path << ": " << c.name);
      // One candidate per listing, so a non-empty answer can only mean that this candidate was
      // kept.
      const std::vector<TrashItem> listing = {c.candidate};
      const auto ids = folder_content_ids(folder(path), listing);
      EXPECT_EQ(!ids.empty(), c.kept);
    }
  }
}

TEST(FolderContentIds, AnUnreadableTimeLeavesTheItemOrTheWholeFolderOut) {
  TrashItem unreadable = item("x", "/P/x.txt", -1);
  unreadable.deleted_at = "ieri";
  const std::vector<TrashItem> listing = {unreadable, item("y", "/P/y.txt", -1)};
  EXPECT_THAT(folder_content_ids(folder("/P"), listing), testing::ElementsAre("y"));

  TrashItem undated = folder("/P");
  // The folder's usual time without its Z, which the reader refuses. No window can be placed then,
  // so even "y", kept a moment ago, is left out.
  undated.deleted_at = "2024-03-05T14:07:30";
  EXPECT_TRUE(folder_content_ids(undated, listing).empty());
}

TEST(FolderContentIds, OnlyFoldersDeletedFromADeviceHaveContent) {
  // The web item and the one without an origin would match folders of the same kind, so the empty
  // answers below come from the folder's origin, and two absent origins do not count as equal.
  const std::vector<TrashItem> listing = {item("a", "/P/a.txt", -1, DeletedFrom::Web),
                                          item("b", "/P/b.txt", -1, DeletedFrom::ThisDevice),
                                          item("c", "/P/c.txt", -1, std::nullopt)};
  EXPECT_THAT(folder_content_ids(folder("/P", DeletedFrom::ThisDevice), listing),
              testing::ElementsAre("b"));
  for (const auto& from :
       {std::optional<DeletedFrom>(DeletedFrom::Web),
        std::optional<DeletedFrom>(DeletedFrom::System),
        std::optional<DeletedFrom>(DeletedFrom::Unknown), std::optional<DeletedFrom>()}) {
    EXPECT_TRUE(folder_content_ids(folder("/P", from), listing).empty());
  }
  // Differs from the first folder, which kept "b", in its kind alone.
  TrashItem file = folder("/P", DeletedFrom::ThisDevice);
  file.kind = NodeKind::File;
  EXPECT_TRUE(folder_content_ids(file, listing).empty());
}

// Depths are 1 for top1 and top2, 2 for mid and 3 for deep. "deep" is listed first but comes last,
// top1 stays before top2 as listed, and "old" is 90 seconds early and drops out.
TEST(FolderContentIds, TheRootTakesEverythingAndTheShallowestComeFirstInListingOrder) {
  const std::vector<TrashItem> listing = {item("deep", "/A/B/c.txt", -1),
                                          item("top1", "/x.txt", -2), item("mid", "/A/y.txt", -3),
                                          item("top2", "/z.txt", -4), item("old", "/old.txt", -90)};
  // The root may be written as a slash or as an empty path.
  for (const auto& root : {"/", ""}) {
    SCOPED_TRACE(root);
    EXPECT_THAT(folder_content_ids(folder(root), listing),
                testing::ElementsAre("top1", "top2", "mid", "deep"));
  }
}

}  // namespace trash_restore_rules_test
}  // namespace
