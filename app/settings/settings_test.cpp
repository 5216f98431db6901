/*
 * Checks the settings record on two levels: encode and parse on plain strings, and load, save and
 * update on real files under a scratch home folder. full_record() and kFullText are two sides of
 * one example, and kKeys repeats the same field order, so a field added, removed or moved has to
 * change in all three places. Tests that touch the disk build their own ScratchApp, so no settings
 * file passes from one test to another. FailingSyscalls slips under save to break the replacing
 * write at a chosen step. The proxy tests work on records in memory with a fake keychain and need
 * no file.
 */
#include "app/settings/settings.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/product.h"
#include "testing/expected_matchers.h"
#include "testing/fake_keychain.h"
#include "testing/scratch_app.h"

namespace app {
namespace {
namespace settings_settings_test {

using test::ScratchApp;
using testing_support::IsOk;

// Every field present, with values that need escaping, nesting and sorting.
Settings full_record() {
  // Several tests compare this record with kFullText byte for byte, so a value changed here has to
  // be changed there too. Tests that alter a field copy the record first and rely on the other
  // fields staying as they are.
  Settings s;
  s.language = "it";
  s.device_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  s.server_url = "https://archivio.example";
  s.email = "anna@example.com";
  // The quotes inside the path must come out as \" in the file, while the slashes stay as they
  // are.
  s.local_root = "/home/anna/Velucarta \"doc\"";
  s.last_server_url = "https://vecchio.example";
  // A stored false differs from an absent field: it is written as false, not null. The
  // forget-account test also relies on it to see whether wiped turns true.
  s.wiped = false;
  s.share_review_dismissed_ms = -5;
  // The blanks belong to the value: they must survive writing and reading without being trimmed.
  s.update_channel = " beta ";
  s.update_site = "https://aggiornamenti.example/";
  s.notifications = true;
  s.proxy_mode = "manual";
  s.proxy_url = "http://p.example:3128";
  // Given with "website" first on purpose: the map sorts by byte order, so the file must list
  // "guide" before it.
  s.links = Settings::TextMap{{"website", "https://w.example"}, {"guide", "https://g.example"}};
  // The largest unsigned 64-bit value, 2^64 - 1. A reader going through a signed integer or a
  // double could not return it exactly.
  s.delete_threshold = 18446744073709551615u;
  s.confirm_deletes = true;
  s.exclusions = Settings::Texts{"*.tmp", "cartella\\sotto", "perch\xc3\xa9"};
  s.theme = "dark";
  // Zero is a stored value here and must be written as 0, apart from an absent limit, which is
  // null.
  s.bandwidth_up_kbps = 0;
  s.bandwidth_down_kbps = 1000000;
  s.proxy_host = "proxy.example";
  s.proxy_port = 65535;
  s.proxy_user = "utente";
  s.notify_shares = false;
  s.notify_revoked = true;
  s.notify_conflicts = false;
  s.notify_errors = true;
  // The largest signed 64-bit value, 2^63 - 1. One more, 9223372036854775808, is among the texts
  // that must not read.
  s.notify_snooze_until_ms = 9223372036854775807;
  s.welcome_shown = false;
  return s;
}

// The exact bytes expected for full_record(): a blank pair of indentation per level, no comma
// after the last member, and no line break after the closing brace. It also serves as the "old
// text" that failed saves must leave untouched.
const std::string kFullText =
    "{\n"
    "  \"language\": \"it\",\n"
    "  \"device_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
    "  \"server_url\": \"https://archivio.example\",\n"
    "  \"email\": \"anna@example.com\",\n"
    "  \"local_root\": \"/home/anna/Velucarta \\\"doc\\\"\",\n"
    "  \"last_server_url\": \"https://vecchio.example\",\n"
    "  \"wiped\": false,\n"
    "  \"share_review_dismissed_ms\": -5,\n"
    "  \"update_channel\": \" beta \",\n"
    "  \"update_site\": \"https://aggiornamenti.example/\",\n"
    "  \"notifications\": true,\n"
    "  \"proxy_mode\": \"manual\",\n"
    "  \"proxy_url\": \"http://p.example:3128\",\n"
    "  \"links\": {\n"
    "    \"guide\": \"https://g.example\",\n"
    "    \"website\": \"https://w.example\"\n"
    "  },\n"
    "  \"delete_threshold\": 18446744073709551615,\n"
    "  \"confirm_deletes\": true,\n"
    "  \"exclusions\": [\n"
    "    \"*.tmp\",\n"
    "    \"cartella\\\\sotto\",\n"
    "    \"perch\xc3\xa9\"\n"
    "  ],\n"
    "  \"theme\": \"dark\",\n"
    "  \"bandwidth_up_kbps\": 0,\n"
    "  \"bandwidth_down_kbps\": 1000000,\n"
    "  \"proxy_host\": \"proxy.example\",\n"
    "  \"proxy_port\": 65535,\n"
    "  \"proxy_user\": \"utente\",\n"
    "  \"notify_shares\": false,\n"
    "  \"notify_revoked\": true,\n"
    "  \"notify_conflicts\": false,\n"
    "  \"notify_errors\": true,\n"
    "  \"notify_snooze_until_ms\": 9223372036854775807,\n"
    "  \"welcome_shown\": false\n"
    "}";

// The member names in file order. The position matters, not just the spelling: field_from_name
// must return the index a name has here, and all_null_text() writes the members in this sequence.
const char* const kKeys[] = {"language",
                             "device_id",
                             "server_url",
                             "email",
                             "local_root",
                             "last_server_url",
                             "wiped",
                             "share_review_dismissed_ms",
                             "update_channel",
                             "update_site",
                             "notifications",
                             "proxy_mode",
                             "proxy_url",
                             "links",
                             "delete_threshold",
                             "confirm_deletes",
                             "exclusions",
                             "theme",
                             "bandwidth_up_kbps",
                             "bandwidth_down_kbps",
                             "proxy_host",
                             "proxy_port",
                             "proxy_user",
                             "notify_shares",
                             "notify_revoked",
                             "notify_conflicts",
                             "notify_errors",
                             "notify_snooze_until_ms",
                             "welcome_shown"};

// Builds the text of a record with no field set. The separator goes before a member and not after
// it, so the last one gets no trailing comma: the text starts as an opening brace, a line break
// and "language": null, and later members are preceded by a comma and a line break.
std::string all_null_text() {
  std::string text = "{";
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    text += i == 0 ? "\n" : ",\n";
    text += "  \"" + std::string(kKeys[i]) + "\": null";
  }
  return text + "\n}";
}

TEST(SettingsFile, RecordsAreWrittenAsExactBytes) {
  struct Case {
    const char* what;
    Settings record;
    std::string text;
  };
  // An empty list and an empty map are present values. They must be written as [] and {} and read
  // back as present, or the comparison with this record at the end of the loop fails.
  Settings empties;
  empties.exclusions = Settings::Texts{};
  empties.links = Settings::TextMap{};
  std::string empties_text = all_null_text();
  // The counts are the lengths of the replaced texts: "links": null is 7 + 2 + 4 = 13 characters
  // with its quotes, and "exclusions": null is 12 + 2 + 4 = 18. A wrong count would leave part of
  // null behind or eat the comma that follows.
  empties_text.replace(empties_text.find("\"links\": null"), 13, "\"links\": {}");
  empties_text.replace(empties_text.find("\"exclusions\": null"), 18, "\"exclusions\": []");
  const Case cases[] = {
      {"every field", full_record(), kFullText},
      {"every field absent", Settings{}, all_null_text()},
      {"empty list and map", empties, empties_text},
  };
  for (const Case& c : cases) {
    auto encoded = c.record.encode();
    ASSERT_THAT(encoded, IsOk()) << c.what;
    EXPECT_EQ(*encoded, c.text) << c.what;
    // What is written reads back as the same record.
    auto read = Settings::parse(*encoded);
    ASSERT_THAT(read, IsOk()) << c.what;
    EXPECT_EQ(*read, c.record) << c.what;
  }
}

TEST(SettingsFile, TextsReadAsRecords) {
  // The record several different texts must reduce to. Because the comparison covers the whole
  // record, it also shows that a null or an unknown key sets nothing.
  Settings only_language;
  only_language.language = "en";
  Settings port_and_links;
  // Port 0 is within the field's range, so parsing keeps it. It is proxy_setting that later treats
  // it as no usable port.
  port_and_links.proxy_port = 0;
  port_and_links.links = Settings::TextMap{{"a", "1"}, {"b", "2"}};
  Settings limits;
  limits.delete_threshold = 1000;
  limits.bandwidth_up_kbps = 18446744073709551615u;
  // Written as a subtraction because the minus sign is not part of a C++ literal, and
  // 9223372036854775808 alone does not fit a signed 64-bit integer.
  limits.share_review_dismissed_ms = -9223372036854775807 - 1;
  struct Case {
    const char* what;
    std::string text;
    Settings record;
  };
  // 127 nested arrays, placed as a member's value, make 128 levels with the top object, which is
  // exactly the limit. They sit under an unknown key, so the depth of skipped values is counted as
  // well.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const Case cases[] = {
      {"the written form", kFullText, full_record()},
      {"compact, any order, CR LF and tabs around", "\r\n\t {\"language\":\"en\"} \r\n",
       only_language},
      {"nulls are absent", R"({"language":"en","email":null,"links":null,"exclusions":null})",
       only_language},
      {"unknown keys are skipped with their values",
       R"({"Language":"it","extra":{"a":[1,2,{"b":null}]},"language":"en","x":-1.5e3})",
       only_language},
      {"an escaped key is its decoded name", R"({"lang\u0075age":"en"})", only_language},
      {"port 0 and a map in another order", R"({"proxy_port":0,"links":{"b":"2","a":"1"}})",
       port_and_links},
      {"integers at their limits, nothing clamped",
       R"({"delete_threshold":1000,"bandwidth_up_kbps":18446744073709551615,)"
       R"("share_review_dismissed_ms":-9223372036854775808})",
       limits},
      {"128 levels, the top object included", R"({"language":"en","x":)" + deep_ok + "}",
       only_language},
      {"an empty object", "{}", Settings{}},
  };
  for (const Case& c : cases) {
    auto read = Settings::parse(c.text);
    ASSERT_THAT(read, IsOk()) << c.what;
    EXPECT_EQ(*read, c.record) << c.what;
  }
}

TEST(SettingsFile, AMalformedFileReadsAsEveryFieldAbsent) {
  // One array more than the accepted text of the test above: 128 plus the top object is 129
  // levels, the first depth that must be refused.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // Two valid members put before the defect in most cases. A loader that kept what it had read up
  // to the error would return language and email, and the comparison with an empty record would
  // catch it.
  const std::string good = R"("language":"en","email":"a@b")";
  struct Case {
    const char* what;
    std::string text;
  };
  // The number cases sit just outside what a field takes: a sign on an unsigned value, a fraction
  // or an exponent on an integer (1e3 is refused although it equals 1000), and 2^63 for a signed
  // field.
  const Case cases[] = {
      {"a key given twice", "{" + good + R"(,"language":"it"})"},
      {"a key given twice with null", "{" + good + R"(,"email":null})"},
      {"port above 65535", "{" + good + R"(,"proxy_port":70000})"},
      {"negative unsigned", "{" + good + R"(,"delete_threshold":-1})"},
      {"a fraction", "{" + good + R"(,"share_review_dismissed_ms":1.5})"},
      {"an exponent", "{" + good + R"(,"share_review_dismissed_ms":1e3})"},
      {"signed out of range", "{" + good + R"(,"notify_snooze_until_ms":9223372036854775808})"},
      {"a truth value as text", "{" + good + R"(,"notifications":"true"})"},
      {"a text as number", "{" + good + R"(,"language":1})"},
      {"a list with a number", "{" + good + R"(,"exclusions":["a",1]})"},
      {"a list element null", "{" + good + R"(,"exclusions":[null]})"},
      {"a map with a number", "{" + good + R"(,"links":{"a":1}})"},
      {"a map name twice", "{" + good + R"(,"links":{"a":"1","a":"2"}})"},
      {"a byte-order mark", "\xef\xbb\xbf{" + good + "}"},
      {"text after the object", "{" + good + "} x"},
      {"a second value", "{" + good + "}{}"},
      {"an unknown value that is not JSON", "{" + good + R"(,"x":[1,}})"},
      {"129 levels", "{" + good + R"(,"x":)" + deep + "}"},
      {"an array in place of the object", R"(["en"])"},
      {"a string", R"("en")"},
      {"null", "null"},
      {"nothing", ""},
      {"cut short", "{" + good},
      {"bytes that are not UTF-8", "{\"language\":\"\xff\"}"},
  };
  for (const Case& c : cases) {
    // Both layers are checked: parse reports the failure, whereas load on the same bytes turns it
    // into a record with no field set and gives no error.
    EXPECT_FALSE(Settings::parse(c.text).has_value()) << c.what;
    ScratchApp scratch;
    scratch.home.write("conf/velucarta/impostazioni.json", c.text);
    EXPECT_EQ(Settings::load(scratch.app), Settings{}) << c.what;
  }
}

TEST(SettingsFile, FieldFromNameMatchesExactly) {
  // Ties a name to its position, so two entries swapped in the field table fail here even though
  // both names are still known.
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    EXPECT_EQ(Settings::field_from_name(kKeys[i]), i) << kKeys[i];
  }
  // Near misses: another case, a trailing blank, the empty name, a path into a map, and a mere
  // prefix of proxy_mode and its neighbours.
  for (const char* other : {"Language", "language ", "", "links.guide", "proxy"}) {
    EXPECT_EQ(Settings::field_from_name(other), std::nullopt) << other;
  }
  // Makes kKeys and kFieldCount change together. Without it, a name missing from the end of the
  // list would go unnoticed by the loop above.
  EXPECT_EQ(std::size(kKeys), Settings::kFieldCount);
}

TEST(SettingsFile, LoadWithoutAFileOrAFolderGivesEveryFieldAbsent) {
  ScratchApp scratch;
  EXPECT_EQ(Settings::load(scratch.app), Settings{});
  // A link is never followed, a folder is not a file.
  scratch.home.write("elsewhere.json", R"({"language":"en"})");
  scratch.home.mkdir("conf/velucarta");
  // The target is a valid file with a language in it, so following the link would give a non-empty
  // record and fail the next check.
  scratch.home.symlink("conf/velucarta/impostazioni.json", scratch.home / "elsewhere.json");
  EXPECT_EQ(Settings::load(scratch.app), Settings{});

  // A handle made from no folders at all has no configuration folder to name. Reading then counts
  // as "nothing stored", but saving must report the error, since the caller's change would
  // otherwise be lost silently.
  const App nameless(AppFolders::from({}), scratch.clock);
  EXPECT_EQ(Settings::load(nameless), Settings{});
  auto saved = Settings::save(nameless, full_record());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, Settings::kNoConfigFolder);
  EXPECT_FALSE(Settings::file_path(nameless).has_value());
}

TEST(SettingsFile, SaveCreatesTheFolderAndDropsUnknownKeys) {
  ScratchApp scratch;
  // Nothing has made the configuration folder yet, so this save has to create it before it can
  // write the file.
  ASSERT_THAT(Settings::save(scratch.app, full_record()), IsOk());
  EXPECT_EQ(scratch.home.read("conf/velucarta/impostazioni.json"), kFullText);
  EXPECT_EQ(Settings::load(scratch.app), full_record());

  // A file that reads, with one known and one unknown key. The update goes through the record, so
  // "theme", which the change does not touch, survives, and "extra", which has no field to hold
  // it, is gone from the rewritten file.
  scratch.home.write("conf/velucarta/impostazioni.json", R"({"theme":"light","extra":[1]})");
  auto updated = Settings::update(scratch.app, [](Settings& s) { s.language = "en"; });
  ASSERT_THAT(updated, IsOk());
  EXPECT_EQ(updated->theme, "light");
  const std::string text = *scratch.home.read("conf/velucarta/impostazioni.json");
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // The record update returns must be the one now on disk, so a caller can go on with it without
  // loading again.
  EXPECT_EQ(Settings::load(scratch.app), *updated);
}

TEST(SettingsFile, ASyncedRootThatIsNotUtf8FailsTheSaveAndKeepsTheFile) {
  ScratchApp scratch;
  ASSERT_THAT(Settings::save(scratch.app, full_record()), IsOk());
  // The byte ff cannot occur in UTF-8, so the record cannot be encoded. The failure has to come
  // before the file is touched: its text is compared byte for byte afterwards.
  auto changed = Settings::update(scratch.app, [](Settings& s) { s.local_root = "/home/\xff"; });
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message, Settings::kPathNotUtf8);
  EXPECT_EQ(scratch.home.read("conf/velucarta/impostazioni.json"), kFullText);
}

// One bad byte must not cost the account at the next save: the file is kept aside first.
TEST(SettingsFile, AnUnreadableFileIsKeptAsideBeforeTheNextSave) {
  ScratchApp scratch;
  // The only defect is the comma before the closing brace. The account fields are plainly there,
  // yet the file counts as a whole and none of them is used.
  const std::string broken = R"({"server_url":"https://a.example","email":"a@b","local_root":"/r",)"
                             R"("device_id":"id",})";
  scratch.home.write("conf/velucarta/impostazioni.json", broken);
  EXPECT_EQ(Settings::load(scratch.app).account_binding(), std::nullopt);

  // The "id" in the broken file is not seen, so a new identifier is drawn and stored. That store
  // is the save that has to rename the broken file first.
  auto id = Settings::ensure_device_id(scratch.app);
  ASSERT_THAT(id, IsOk());
  // The number is the clock's seconds since 1970. The expected names depend on the scratch
  // application's clock giving this same second for both set-aside files.
  const std::string aside = "conf/velucarta/impostazioni.json.illeggibile-1700000000";
  EXPECT_EQ(scratch.home.read(aside), broken);
  EXPECT_EQ(Settings::load(scratch.app).device_id, *id);

  // A second one in the same second takes the next free name; a readable file is replaced.
  scratch.home.write("conf/velucarta/impostazioni.json", "\xef\xbb\xbf{}");
  // A byte-order mark makes even an empty object unreadable, so this save sets a file aside again.
  // The first name is taken, and the older copy must not be overwritten, hence "-2".
  ASSERT_THAT(Settings::update(scratch.app, [](Settings& s) { s.theme = "dark"; }), IsOk());
  EXPECT_EQ(scratch.home.read(aside), broken);
  EXPECT_EQ(scratch.home.read(aside + "-2"), "\xef\xbb\xbf{}");
  // The file now reads, because the update before wrote it, so it is replaced without a copy and
  // no "-3" appears.
  ASSERT_THAT(Settings::update(scratch.app, [](Settings& s) { s.theme = "light"; }), IsOk());
  EXPECT_FALSE(scratch.home.exists(aside + "-3"));
  EXPECT_EQ(Settings::load(scratch.app).theme, "light");
}

// Fails the replacing write at one step: open the folder, open the ".tmp", write, sync the
// file, rename, sync the folder.
class FailingSyscalls : public platform::std_fs::ReplaceSyscalls {
 public:
  // fail_at counts calls from 1 across all the overrides together: 1 opens the folder, 2 opens the
  // ".tmp", 3 writes, 4 syncs the file, 5 renames, 6 syncs the folder. The numbering holds as long
  // as the text goes out in a single write.
  explicit FailingSyscalls(int fail_at) : fail_at_(fail_at) {}
  // The real call is the argument of step, so it has already run when step decides. A failing step
  // therefore reports an error for work that was done, and step has to undo what would leak.
  int open_dir(const char* path) const override { return step(ReplaceSyscalls::open_dir(path)); }
  int open_tmp(int dir, const char* name, mode_t mode) const override {
    return step(ReplaceSyscalls::open_tmp(dir, name, mode));
  }
  ssize_t write(int fd, const char* data, std::size_t size) const override {
    return step(ReplaceSyscalls::write(fd, data, size));
  }
  int fsync(int fd) const override { return step(ReplaceSyscalls::fsync(fd)); }
  int rename(int dir, const char* from, const char* to) const override {
    // Counted before the real call, unlike the others: if the rename ran first and then reported
    // failure, the new text would be in place, and step 5 is expected to leave the old one.
    if (++done_ == fail_at_) return fail<int>();
    return ReplaceSyscalls::rename(dir, from, to);
  }

 private:
  template <typename T>
  static T fail() {
    // Set last, after step has closed a descriptor, because close may change errno itself.
    errno = EIO;
    return -1;
  }
  template <typename T>
  T step(T result) const {
    // open_* results are descriptors the write owns: a failed step must not leak them.
    if (++done_ == fail_at_) {
      // Limited to the first two steps, whose results are descriptors. Later results are a byte
      // count or a status: a successful fsync returns 0, and closing that would close standard
      // input.
      if (result >= 0 && done_ <= 2) ::close(static_cast<int>(result));
      return fail<T>();
    }
    return result;
  }
  int fail_at_;
  // Mutable because the overrides are const. It is not reset, so one object can break one save
  // only; the loop below makes a new one per step.
  mutable int done_ = 0;
};

TEST(SettingsFile, ASaveStoppedAtAnyStepLeavesTheOldOrTheNewText) {
  Settings next = full_record();
  next.theme = "light";
  const std::string new_text = *next.encode();
  // Runs through the six steps of FailingSyscalls. A call added to or removed from the replacing
  // write shifts the numbers, and with them the step after which the new text is expected.
  for (int fail_at = 1; fail_at <= 6; ++fail_at) {
    ScratchApp scratch;
    ASSERT_THAT(Settings::save(scratch.app, full_record()), IsOk());
    const FailingSyscalls calls(fail_at);
    auto saved = Settings::save(scratch.app, next, calls);
    EXPECT_FALSE(saved.has_value()) << "failed at step " << fail_at;
    const std::string found = *scratch.home.read("conf/velucarta/impostazioni.json");
    // Up to the rename the old text; a failed folder sync comes after it.
    EXPECT_EQ(found, fail_at == 6 ? new_text : kFullText) << "failed at step " << fail_at;
    // Repeats the save with the real system calls: whatever the broken attempt left in the folder
    // must not stand in the way of the next one.
    ASSERT_THAT(Settings::save(scratch.app, next), IsOk());
    EXPECT_EQ(Settings::load(scratch.app), next);
  }
}

TEST(SettingsFile, DeviceIdIsDrawnOnceAndKeptWhenItCannotBeStored) {
  ScratchApp scratch;
  auto first = Settings::ensure_device_id(scratch.app);
  ASSERT_THAT(first, IsOk());
  // The 4 opening the third group is the UUID version, and the fourth group starts with 8, 9, a or
  // b because its top two bits are the fixed variant 10. The other digits are free.
  EXPECT_THAT(*first, testing::MatchesRegex(
                          "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // The fallback "?" matches no identifier, so a failed call shows up as a mismatch. In the empty
  // case further down it also keeps a failure apart from a stored empty text.
  EXPECT_EQ(Settings::ensure_device_id(scratch.app).value_or("?"), *first);
  EXPECT_EQ(Settings::load(scratch.app).device_id, *first);

  // An empty identifier is one: nothing is drawn.
  ASSERT_THAT(Settings::update(scratch.app, [](Settings& s) { s.device_id = ""; }), IsOk());
  EXPECT_EQ(Settings::ensure_device_id(scratch.app).value_or("?"), "");

  // The configuration folder's place is taken by a file: no save can succeed.
  ScratchApp blocked;
  blocked.home.write("conf/velucarta", "not a folder");
  // The call succeeds although nothing can be stored, since only the random generator may make it
  // fail. The identifier lives on in the application handle for the calls that follow.
  auto unsaved = Settings::ensure_device_id(blocked.app);
  ASSERT_THAT(unsaved, IsOk());
  EXPECT_FALSE(blocked.home.exists("conf/velucarta/impostazioni.json"));
  EXPECT_EQ(Settings::ensure_device_id(blocked.app).value_or("?"), *unsaved)
      << "one identifier per run";
  // With the obstacle gone, the folder can be created. The next call must store the identifier
  // already handed out and not draw another one.
  std::filesystem::remove(blocked.home / "conf/velucarta");
  EXPECT_EQ(Settings::ensure_device_id(blocked.app).value_or("?"), *unsaved);
  EXPECT_EQ(Settings::load(blocked.app).device_id, *unsaved) << "stored at the next call";
}

TEST(SettingsFile, ForgettingTheAccountKeepsEverythingElse) {
  struct Case {
    const char* what;
    // Absent and empty differ here: an absent server leaves the last one alone, whereas an empty
    // text is present and moves, so last_server_url becomes "" and not null.
    std::optional<std::string> server_url;
    std::optional<std::string> last_before;
    bool after_wipe;
    std::optional<std::string> last_after;
  };
  const Case cases[] = {
      {"server moves to last", "https://a.example", "https://old.example", false,
       "https://a.example"},
      {"no server: last unchanged", std::nullopt, "https://old.example", false,
       "https://old.example"},
      {"an empty server moves too", "", std::nullopt, true, ""},
      {"after a wipe", "https://a.example", std::nullopt, true, "https://a.example"},
  };
  for (const Case& c : cases) {
    ScratchApp scratch;
    Settings before = full_record();
    before.server_url = c.server_url;
    before.last_server_url = c.last_before;
    ASSERT_THAT(Settings::save(scratch.app, before), IsOk());
    auto forgotten = c.after_wipe ? Settings::forget_account_after_wipe(scratch.app)
                                  : Settings::forget_account(scratch.app);
    ASSERT_THAT(forgotten, IsOk()) << c.what;
    // Built from the record before the call, so a field changed by mistake fails the comparison
    // too. wiped stays false after a plain forget and turns true after a wipe.
    Settings expected = before;
    expected.server_url.reset();
    expected.email.reset();
    expected.local_root.reset();
    expected.last_server_url = c.last_after;
    if (c.after_wipe) expected.wiped = true;
    EXPECT_EQ(*forgotten, expected) << c.what;
    EXPECT_EQ(Settings::load(scratch.app), expected) << c.what;
    EXPECT_EQ(forgotten->account_binding(), std::nullopt) << c.what;
  }
  // A failed save is the error, and the file keeps the account: a folder at the ".tmp" name
  // makes the write fail, as root too.
  ScratchApp scratch;
  ASSERT_THAT(Settings::save(scratch.app, full_record()), IsOk());
  scratch.home.mkdir("conf/velucarta/impostazioni.json.tmp");
  EXPECT_FALSE(Settings::forget_account(scratch.app).has_value());
  EXPECT_EQ(Settings::load(scratch.app), full_record());
}

TEST(SettingsFile, AccountBindingNeedsAllThreeFields) {
  struct Case {
    std::optional<std::string> server_url, email, local_root;
    bool bound;
  };
  const Case cases[] = {
      {"https://a", "e", "/r", true},
      {"", "e", "/r", true},
      {"", "", "", true},
      {std::nullopt, "e", "/r", false},
      {"https://a", std::nullopt, "/r", false},
      {"https://a", "e", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Settings s;
    s.server_url = c.server_url;
    s.email = c.email;
    s.local_root = c.local_root;
    const auto binding = s.account_binding();
    // The check must stop the test here on a mismatch, because the optional case fields are
    // dereferenced below and hold values only for a bound case.
    ASSERT_EQ(binding.has_value(), c.bound) << s.server_url.value_or("-");
    if (binding) {
      EXPECT_EQ(*binding, (AccountBinding{*c.server_url, *c.email, *c.local_root}));
    }
  }
}

TEST(SettingsFile, ProxyChoiceFromTheFields) {
  using http::proxy::ProxySetting;
  struct Case {
    const char* what;
    std::optional<std::string> mode, host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> user, url;
    std::optional<std::string> password;  // in the keychain
    ProxySetting expected;
  };
  const std::optional<std::string> none;
  const std::optional<std::uint16_t> no_port;
  const Case cases[] = {
      {"no mode", none, "h", 8080, none, none, none, ProxySetting::system()},
      {"none", "none", "h", 8080, none, none, none, ProxySetting::none()},
      {"another case", "None", "h", 8080, none, none, none, ProxySetting::system()},
      {"blanks around", " none", "h", 8080, none, none, none, ProxySetting::system()},
      {"Manual is not manual", "Manual", "h", 8080, none, "http://u", none, ProxySetting::system()},
      {"host and port", "manual", " Proxy.Example ", 3128, none, "http://ignored", none,
       ProxySetting::manual("http://proxy.example:3128")},
      {"the default port is left out", "manual", "h", 80, none, none, none,
       ProxySetting::manual("http://h")},
      {"user and password", "manual", "h", 8080, "anna", none, "s3cret",
       ProxySetting::manual("http://anna:s3cret@h:8080")},
      {"reserved and non-ASCII characters encoded", "manual", "h", 8080, "a:b@c/d \xc3\xa8", none,
       "p@ss:w/o#rd%41?",
       ProxySetting::manual("http://a%3Ab%40c%2Fd%20%C3%A8:p%40ss%3Aw%2Fo%23rd%41%3F@h:8080")},
      {"a user without password", "manual", "h", 8080, "anna", none, none,
       ProxySetting::manual("http://anna@h:8080")},
      {"an empty user uses no password", "manual", "h", 8080, "", none, "s3cret",
       ProxySetting::manual("http://h:8080")},
      {"the user as stored, not trimmed", "manual", "h", 8080, " a ", none, none,
       ProxySetting::manual("http://%20a%20@h:8080")},
      {"an IPv6 host", "manual", "[::1]", 8080, none, none, none,
       ProxySetting::manual("http://[::1]:8080")},
      {"a blank host falls back to the URL", "manual", " \t", 8080, none, " http://u:1 ", none,
       ProxySetting::manual(" http://u:1 ")},
      {"port 0 falls back to the URL", "manual", "h", 0, none, "http://u:1", none,
       ProxySetting::manual("http://u:1")},
      {"no port, no URL", "manual", "h", no_port, none, none, none, ProxySetting::system()},
      {"a blank URL", "manual", none, no_port, none, "  ", none, ProxySetting::system()},
      {"a host with a path does not make the URL", "manual", "evil.example/x", 8080, none,
       "http://u:1", none, ProxySetting::manual("http://u:1")},
      {"a host with user information does not make the URL", "manual", "a@evil.example", 8080, none,
       none, none, ProxySetting::system()},
  };
  for (const Case& c : cases) {
    auto keychain = std::make_shared<test_support::FakeKeychain>();
    // Filed under the same service and user that proxy_setting looks up. The case with an empty
    // user stores a password as well, to show that it stays out of the URL.
    if (c.password) keychain->put(product::kAppId, Settings::kProxyPasswordUser, *c.password);
    Settings s;
    s.proxy_mode = c.mode;
    s.proxy_host = c.host;
    s.proxy_port = c.port;
    s.proxy_user = c.user;
    s.proxy_url = c.url;
    // Compares the URL by itself first and then the whole choice, which also covers the rows that
    // expect system() or none().
    EXPECT_EQ(s.proxy_setting(keychain, test_support::kGenerousDeadline).manual_url(),
              c.expected.manual_url())
        << c.what;
    EXPECT_EQ(s.proxy_setting(keychain, test_support::kGenerousDeadline), c.expected) << c.what;
  }
}

TEST(SettingsFile, AKeychainThatFailsOrNeverAnswersMeansNoPassword) {
  Settings s;
  s.proxy_mode = "manual";
  s.proxy_host = "h";
  s.proxy_port = 8080;
  s.proxy_user = "anna";
  // With no password the URL has neither the password nor the colon before it. The three bad reads
  // below must all end in this same value.
  const auto expected = http::proxy::ProxySetting::manual("http://anna@h:8080");
  auto keychain = std::make_shared<test_support::FakeKeychain>();
  keychain->put(product::kAppId, Settings::kProxyPasswordUser, "s3cret");
  // Spoils one read only: the password stored above is there, so its absence from the result comes
  // from the failure.
  keychain->fail_next(test_support::FakeKeychain::Op::Read, "no bus");
  EXPECT_EQ(s.proxy_setting(keychain, test_support::kGenerousDeadline), expected);
  keychain->put(product::kAppId, Settings::kProxyPasswordUser, "");
  EXPECT_EQ(s.proxy_setting(keychain, test_support::kGenerousDeadline), expected);
  // A keyring that never answers is waited for only as long as allowed.
  keychain->put(product::kAppId, Settings::kProxyPasswordUser, "s3cret");
  keychain->never_return_next(test_support::FakeKeychain::Op::Read);
  EXPECT_EQ(s.proxy_setting(keychain, std::chrono::milliseconds(1)), expected);
  // Under load the short wait can end before its worker has even asked; the next read must not
  // be the one that never answers.
  ASSERT_TRUE(keychain->wait_calls(test_support::FakeKeychain::Op::Read, 3));
  // This read is answered and the password appears, which shows that the entry was in place all
  // along and that one stuck read does not block later ones.
  EXPECT_EQ(s.proxy_setting(keychain, test_support::kGenerousDeadline).manual_url(),
            "http://anna:s3cret@h:8080");
}

}  // namespace settings_settings_test
}  // namespace
}  // namespace app
