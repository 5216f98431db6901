// The record's keychain calls run on workers of their own, so these tests meet threads.
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "service/wipe/pending.h"
#include "testing/expected_matchers.h"
#include "testing/fake_keychain.h"
#include "testing/manual_clock.h"
#include "testing/state_file_fuzz.h"

namespace {
namespace wipe_pending_tsan_test {

using platform::std_fs::test::ScratchDir;
using service::Pending;
using service::PendingAccess;
using service::PendingLoadFailure;
using test_support::FakeKeychain;
using testing_support::IsOk;

constexpr const char* kApp = "com.velucarta.Velucarta";
// The exact bytes a save of sample() must leave in the file, compared as a string, so member order
// and the absence of white space count. The load cases below are built from it too.
constexpr const char* kText =
    R"({"server_url":"https://archivio.example","device_id":"dev-1",)"
    R"("refresh_fingerprint":"ab12","report":{"removed_files":7,"errors":2},"created":1700000000})";

// One test's own data folder, keychain and clock. The last two are shared pointers, so each
// access() value reaches the same objects and a test can plant an entry or a failure between
// calls.
struct Place {
  ScratchDir data;
  std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
  // The second argument is the time in seconds since 1970, the value from_session puts in
  // `created`.
  std::shared_ptr<test_support::ManualClock> clock =
      std::make_shared<test_support::ManualClock>(0, 1'700'000'000);

  // The limit of 300 ms replaces the 8 s default, so a keychain call that never returns costs a
  // test a fraction of a second.
  PendingAccess access() const {
    return PendingAccess{data.path(), kApp, keychain, clock, std::chrono::milliseconds(300)};
  }
  std::string file() const { return data / ".~sync-wipe-pending.json"; }
  // Asks the fake directly, past the record's own code, so a test sees what was really stored;
  // none when there is no entry.
  std::optional<std::string> token() const { return keychain->entry(kApp, "wipe-pending"); }
};

// Agrees with kText field by field: {7, 2} is 7 removed files and 2 errors. The fingerprint "ab12"
// is shorter than a real one, and load takes it as it is.
Pending sample() {
  return Pending{"https://archivio.example", "dev-1", "tok-segreto", "ab12", {7, 2}, 1'700'000'000};
}

TEST(PendingRecord, IsSavedAsItsCompactTextWithTheTokenOnlyInTheKeychain) {
  Place place;
  ASSERT_THAT(Pending::save(place.access(), sample()), IsOk());
  EXPECT_EQ(place.data.read(".~sync-wipe-pending.json"), kText);
  // Only the owner may read or write the file.
  EXPECT_EQ(platform::std_fs::test::mode_of(place.file()), 0600);
  EXPECT_EQ(place.token(), "tok-segreto");
  // Load joins the two halves again: the token from the keychain, the rest from the file.
  EXPECT_THAT(Pending::load(place.access()), testing_support::IsOkAndHolds(sample()));
}

TEST(PendingRecord, IsMadeFromTheSessionOnlyWhenItHoldsAnAccessToken) {
  test_support::ManualClock clock(0, 1'700'000'123);
  protocol::StoredCredentials session{"https://a.example", "anna@example.it", "dev-9", "refresh",
                                      std::nullopt};
  // The session has a refresh token but no access token, and without the latter no confirmation
  // could be sent.
  EXPECT_EQ(Pending::from_session(session, 1, 0, clock), std::nullopt);
  session.access_token = "tok";
  const std::optional<Pending> made = Pending::from_session(session, 4, 1, clock);
  ASSERT_TRUE(made.has_value());
  // The e-mail address is not carried over, and `created` is the clock's present second.
  EXPECT_EQ(*made, (Pending{"https://a.example",
                            "dev-9",
                            "tok",
                            service::refresh_fingerprint("refresh"),
                            {4, 1},
                            1'700'000'123}));
  // The well-known SHA-256 digest of "abc". The comparison above calls refresh_fingerprint on both
  // sides and would not notice a change of algorithm; this one would.
  EXPECT_EQ(service::refresh_fingerprint("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PendingRecord, ReadsByTheFileRulesAndFindsItsTokenInTheFileOrTheKeychain) {
  struct Case {
    const char* what;
    std::string text;
    bool token_in_keychain;
    std::optional<std::string> token;  // none: unreadable
  };
  // kText without its outer braces, so that a case can append a member and close the object again.
  const std::string inner = std::string(kText).substr(1, std::string(kText).size() - 2);
  // The damaged texts come with a token in the keychain, so a missing token cannot be what makes
  // them unreadable. Only "no token anywhere" tests that reason, with a text that is otherwise
  // good.
  const Case cases[] = {
      {"as written", kText, true, "tok-segreto"},
      {"members in another order, an unknown one skipped",
       R"({"created":1700000000,"extra":[1,{"a":null}],"report":{"errors":2,"removed_files":7},)"
       R"("refresh_fingerprint":"ab12","device_id":"dev-1","server_url":"https://archivio.example"})",
       true, "tok-segreto"},
      {"white space after the object", std::string(kText) + " \n", true, "tok-segreto"},
      {"a legacy token in the file", "{" + inner + R"(,"access_token":"tok-vecchio"})", false,
       "tok-vecchio"},
      {"no token anywhere", kText, false, std::nullopt},
      {"a member given twice", "{" + inner + R"(,"device_id":"dev-2"})", true, std::nullopt},
      {"text after the object", std::string(kText) + "x", true, std::nullopt},
      {"without its creation time",
       R"({"server_url":"u","device_id":"d","refresh_fingerprint":"f",)"
       R"("report":{"removed_files":1,"errors":0}})",
       true, std::nullopt},
      {"a report without its errors",
       R"({"server_url":"u","device_id":"d","refresh_fingerprint":"f",)"
       R"("report":{"removed_files":1},"created":5})",
       true, std::nullopt},
      {"a negative creation time",
       R"({"server_url":"u","device_id":"d","refresh_fingerprint":"f",)"
       R"("report":{"removed_files":1,"errors":0},"created":-5})",
       true, std::nullopt},
      {"not UTF-8", "{" + inner + ",\"x\":\"\xff\"}", true, std::nullopt},
      {"empty", "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    Place place;
    // Written directly, since save could not produce the damaged texts or the legacy one.
    place.data.write(".~sync-wipe-pending.json", c.text);
    if (c.token_in_keychain) place.keychain->put(kApp, "wipe-pending", "tok-segreto");
    const auto loaded = Pending::load(place.access());
    if (c.token) {
      ASSERT_THAT(loaded, IsOk()) << c.what;
      EXPECT_EQ(loaded->access_token, *c.token) << c.what;
      // Each readable case carries these counts; the reordered one gives `errors` first, so
      // members must be matched by name and not by place.
      EXPECT_EQ(loaded->report, (protocol::WipeDoneReport{7, 2})) << c.what;
    } else {
      EXPECT_EQ(loaded, std::unexpected(PendingLoadFailure::Unreadable)) << c.what;
    }
  }
}

// The token is in the keychain and the link leads to a good record, so the kind of file at the
// name is the only ground for refusal.
TEST(PendingRecord, OnlyARegularFileAtItsNameIsARecord) {
  for (const char* what : {"link", "folder", "fifo"}) {
    Place place;
    place.keychain->put(kApp, "wipe-pending", "tok-segreto");
    ScratchDir elsewhere;
    elsewhere.write("record.json", kText);
    const std::string kind(what);
    if (kind == "link") place.data.symlink(".~sync-wipe-pending.json", elsewhere / "record.json");
    if (kind == "folder") place.data.mkdir(".~sync-wipe-pending.json");
    // A plain blocking open of a fifo waits for a writer, and none ever comes here: a reader that
    // did so would hang this test.
    if (kind == "fifo") place.data.fifo(".~sync-wipe-pending.json");
    EXPECT_EQ(Pending::load(place.access()), std::unexpected(PendingLoadFailure::Unreadable))
        << what;
    // The name still counts as present, so confirm_pending_wipe goes on to load it and drops it as
    // unreadable instead of reporting that nothing is pending.
    EXPECT_TRUE(service::wipe_pending_exists(place.data.path())) << what;
  }
}

// The difference decides the record's fate: confirm_pending_wipe deletes an unreadable one but
// keeps one whose keychain gave no answer.
TEST(PendingRecord, AKeychainWithoutAnAnswerIsNotAMissingToken) {
  Place place;
  place.data.write(".~sync-wipe-pending.json", kText);
  place.keychain->fail_next(FakeKeychain::Op::Read, "Couldn't access platform secure storage: x");
  EXPECT_EQ(Pending::load(place.access()),
            std::unexpected(PendingLoadFailure::KeychainUnavailable));
  // No error comes back this time; load must give up by itself at the 300 ms limit and report the
  // same failure.
  place.keychain->never_return_next(FakeKeychain::Op::Read);
  EXPECT_EQ(Pending::load(place.access()),
            std::unexpected(PendingLoadFailure::KeychainUnavailable));
}

// The token goes first because a file without one would later load as unreadable and be dropped.
// Both a refusal and a silence must therefore leave no file.
TEST(PendingRecord, AKeychainThatRefusesTheTokenStopsTheSaveBeforeTheFile) {
  for (const bool never : {false, true}) {
    Place place;
    if (never) {
      place.keychain->never_return_next(FakeKeychain::Op::Write);
    } else {
      place.keychain->fail_next(FakeKeychain::Op::Write, "Platform secure storage failure: x");
    }
    const auto saved = Pending::save(place.access(), sample());
    ASSERT_FALSE(saved.has_value()) << never;
    EXPECT_EQ(service::save_error_words(saved.error()), "keychain");
    EXPECT_FALSE(service::wipe_pending_exists(place.data.path())) << never;
  }
}

// Stops a save where a crash could: before the rename.
class NoRename : public platform::std_fs::ReplaceSyscalls {
 public:
  // Fails as the system call does, with -1 and errno set. The other steps are inherited, so the
  // save runs normally up to this point.
  int rename(int, const char*, const char*) const override {
    errno = EIO;
    return -1;
  }
};

TEST(PendingRecord, ASaveCutShortBeforeTheRenameLeavesTheFormerRecord) {
  Place place;
  ASSERT_THAT(Pending::save(place.access(), sample()), IsOk());
  Pending newer = sample();
  // Counts unlike the sample's {7, 2} tell which of the two records is in the file afterwards.
  newer.report = {100, 0};
  const auto saved = Pending::save(place.access(), newer, NoRename());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(service::save_error_words(saved.error()), "other error");
  EXPECT_EQ(place.data.read(".~sync-wipe-pending.json"), kText);
  // The next save clears what the cut one left.
  ASSERT_THAT(Pending::save(place.access(), newer), IsOk());
  EXPECT_EQ(Pending::load(place.access())->report, (protocol::WipeDoneReport{100, 0}));
}

TEST(PendingRecord, AFolderThatCannotBeMadeIsTheSaveError) {
  Place place;
  // A regular file stands where a parent folder is needed, so "occupied/data" cannot be created.
  place.data.write("occupied", "a file where the folder should be");
  PendingAccess access = place.access();
  access.data_dir = place.data / "occupied/data";
  const auto saved = Pending::save(access, sample());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(service::save_error_words(saved.error()), "not a directory");
  // The folder is made before the keychain is touched, so a save that fails here leaves no token
  // behind.
  EXPECT_EQ(place.keychain->calls(FakeKeychain::Op::Write), 0u);
}

TEST(PendingRecord, RemoveTakesTheFileAndTheToken) {
  Place place;
  ASSERT_THAT(Pending::save(place.access(), sample()), IsOk());
  Pending::remove(place.access());
  EXPECT_FALSE(service::wipe_pending_exists(place.data.path()));
  EXPECT_EQ(place.token(), std::nullopt);
}

// Starts from two good texts, one with a legacy token. The last function turns a record that was
// read back into text, so that nothing the reader accepted is lost on the way.
TEST(PendingRecord, TheReaderSurvivesDamagedTexts) {
  const std::string inner = std::string(kText).substr(1, std::string(kText).size() - 2);
  testing_support::fuzz_state_reader<service::PendingFile>(
      {kText, "{" + inner + R"(,"access_token":"tok"})"},
      &testing_support::read_state_record<service::PendingFile>,
      [](const service::PendingFile& file) {
        std::string text = file.to_json();
        if (file.access_token) {
          // The writer never puts the token in; a legacy file read back must keep it.
          nlohmann::json token = *file.access_token;
          // Inserts before the closing brace, the text's last character: {…} becomes
          // {…,"access_token":"tok"}. dump() adds the quotes and escapes the token.
          text.insert(text.size() - 1, R"(,"access_token":)" + token.dump());
        }
        return text;
      });
}

TEST(PendingRecord, MatchesTheSessionItWasMadeFrom) {
  const protocol::StoredCredentials session{"https://archivio.example", "anna@example.it", "dev-1",
                                            "refresh", "tok-segreto"};
  struct Case {
    const char* what;
    protocol::StoredCredentials credentials;
    bool keychain_answers;
    bool expected;
  };
  protocol::StoredCredentials other_server = session;
  // One trailing slash makes another address: the comparison is exact and normalizes nothing.
  other_server.server_url = "https://archivio.example/";
  protocol::StoredCredentials other_refresh = session;
  other_refresh.refresh_token = "refresh-2";
  const Case cases[] = {
      {"the same session", session, true, true},
      {"another server address", other_server, true, false},
      {"another refresh token", other_refresh, true, false},
      {"the same session, the keychain silent", session, false, true},
  };
  for (const Case& c : cases) {
    Place place;
    const std::optional<Pending> made = Pending::from_session(session, 1, 0, *place.clock);
    ASSERT_THAT(Pending::save(place.access(), *made), IsOk());
    // Planted after the save, so the file is complete and only the token's read fails. The match
    // still holds, because the address and the fingerprint are both in the file.
    if (!c.keychain_answers) place.keychain->fail_next(FakeKeychain::Op::Read, "locked");
    EXPECT_EQ(service::pending_wipe_matches(place.access(), c.credentials), c.expected) << c.what;
  }
  // With no record in the folder, no session matches.
  Place empty;
  EXPECT_FALSE(service::pending_wipe_matches(empty.access(), session));
}

}  // namespace wipe_pending_tsan_test
}  // namespace
