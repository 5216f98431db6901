/*
 * Exercises the logo cache of a data folder, where a theme has a JSON record and an image file
 * that change together. Most tests put a starting state on disk, make one call, and compare the
 * returned version, the files left behind and the log lines. Downloads come from a scripted
 * callable that also records the tags it was asked with; one test goes through the signed-in
 * account's client and its test server instead. The log has to be initialised before the code
 * under test runs, because silence or an exact line is often part of the expected result. The last
 * tests check the type detection, the placeholder digests and the record reader on their own.
 */
#include "service/branding/logo_cache.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/encoding/sha256.h"
#include "platform/fs/posix_test_support.h"
#include "platform/text/ascii.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"
#include "testing/harness/signed_in_account.h"
#include "testing/state_file_fuzz.h"

namespace service::branding {
namespace {
namespace branding_logo_cache_test {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing_support::IsOk;

constexpr std::string_view kServer = "https://archivio.example.it";
// Mixed case on purpose: the record keeps this spelling, while loading compares it without regard
// to ASCII case.
constexpr std::string_view kEmail = "Anna.Rossi@example.it";
// The light theme's label in log lines. The dark theme's label continues it with "per il tema
// scuro".
constexpr std::string_view kLight = "logo dell'organizzazione";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Puts the eight-byte PNG signature before the given text, so png("new") is 8 + 3 = 11 bytes, the
// size that one of the expected log lines names.
Bytes png(std::string_view rest) { return bytes_of("\x89PNG\r\n\x1a\n" + std::string(rest)); }

// Two images that both pass as PNG and differ only after the signature, so a test can tell whether
// the file on disk was replaced.
const Bytes kOldPng = png("old");
const Bytes kNewPng = png("new");
// Starts with FF D8 FF, which is enough to pass as JPEG. Its six bytes are the size logged when it
// is refused as a PNG.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};

// Only the hash and the source vary between cases. Leaving the source out gives a logo that may be
// downloaded, while "instance" is treated like having no logo.
protocol::OrgLogo account_logo(std::string hash, std::optional<std::string> source = {}) {
  return {"https://archivio.example.it/logo", std::move(hash), "image/png", std::move(source)};
}

// Wraps the parts in the image alternative of a fetch result. The type and the ETag stay optional
// because a missing one has its own expected behaviour.
http::LogoFetch image(Bytes bytes, std::optional<std::string> type,
                      std::optional<std::string> etag) {
  return {http::LogoFetch::Image{std::move(bytes), std::move(type), std::move(etag)}};
}

// A download that answers from its script and remembers the tags it was asked with.
struct ScriptedDownload {
  std::optional<http::ApiResult<http::LogoFetch>> answer;  // none: must not be called
  // One entry for each call, empty when no tag was sent. An empty list therefore means no request,
  // and a list holding nullopt means one request without a tag.
  std::vector<std::optional<std::string>> asked;

  // The callable keeps a pointer to this object, so the object must stay alive and in place while
  // the callable is in use.
  http::LogoDownload callable() {
    return
        [this](const std::optional<std::string>& etag, bool) -> http::ApiResult<http::LogoFetch> {
          asked.push_back(etag);
          // ADD_FAILURE marks the test as failed but does not stop it, so an error is returned as
          // well; going on would read an empty optional.
          if (!answer) {
            ADD_FAILURE() << "a download that should not have been asked for";
            return std::unexpected(protocol::ClientError::network("unexpected"));
          }
          // Hands out a copy, so the script stays intact for a further call.
          return *answer;
        };
  }
};

// Each line's level and message, without the timestamp.
std::vector<std::string> log_lines_in(const stdfs::path& logs) {
  // A log that was never written cannot be opened and gives an empty list, the same as a log
  // without lines.
  std::ifstream in(logs / logfile::kFileName);
  std::vector<std::string> lines;
  // Cuts up to and including the first space, which leaves "INFO ..." or "AVVISO ...". In a line
  // without a space, npos + 1 wraps to 0 and the whole line is kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives a test its own scratch folder with data and logs side by side. The data folder is not
// created here, so a test that saves nothing starts with no folder at all.
class LogoCacheTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(logfile::init(logs_.string()), IsOk()); }

  stdfs::path folder() const { return data_ / "logo"; }
  // Returns nullopt for a missing file and an empty string for an empty one, so tests can tell the
  // two apart.
  std::optional<std::string> file(std::string_view name) const {
    const stdfs::path path = folder() / name;
    if (!stdfs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Writes past save_logo, which lets a test place an image that no longer fits its record.
  void write(std::string_view name, std::string_view text) const {
    stdfs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
  std::vector<std::string> log_lines() const { return log_lines_in(logs_); }
  // Saves version "v1" for the test server and account as the usual starting state. A failed
  // assertion here ends only this helper and not the calling test, though the test still counts as
  // failed.
  void save_current(bool dark, const Bytes& bytes = kOldPng) const {
    ASSERT_THAT(save_logo(data_.string(), dark,
                          {std::string(kServer), std::string(kEmail), "v1", "image/png"}, bytes),
                IsOk());
  }

  // Must stay ahead of the two paths: members are initialised in order of declaration, and both
  // paths are built from this one.
  const platform::std_fs::test::ScratchDir dir_;
  const stdfs::path data_ = stdfs::path(dir_.path()) / "data";
  const stdfs::path logs_ = stdfs::path(dir_.path()) / "logs";
};

// One row of the refresh table. The fields up to the scripted answer set the scene, and those
// after it are what must be true once refresh_logo returns.
struct RefreshCase {
  const char* name;
  // Current is version "v1" with the old PNG for the test server. OtherServer is the same data
  // under another server address, which must not be taken for this account's logo.
  enum class Saved { None, Current, OtherServer } saved;
  std::optional<protocol::OrgLogo> account;
  bool force;
  std::optional<http::ApiResult<http::LogoFetch>> answer;  // none: no request expected
  std::vector<std::optional<std::string>> asked;
  // The version that refresh_logo returns, or none when there is no logo to show afterwards.
  std::optional<std::string> result;
  std::optional<std::string> record_hash;  // the stored record's hash; none: no record file
  std::optional<Bytes> image;              // the image file; none: no image file
  std::vector<std::string> log;
};

TEST_F(LogoCacheTest, RefreshFollowsTheAccountDataAndTheDownload) {
  using S = RefreshCase::Saved;
  const std::string gone = fmt::format("INFO {} tolto dal server", kLight);
  const std::string updated = fmt::format("INFO {} aggiornato", kLight);
  // A known digest in lower case, inside quotes and outer spaces. The refresh must see through all
  // of this to treat the account as having no logo.
  const std::string quoted_placeholder =
      "  \"" + platform::ascii::to_lower(kPlaceholderDigests[1]) + "\" ";
  // Rows are positional, in the order of the fields of RefreshCase. As an example, take the new
  // image with its ETag: "v1" is saved and the account says "v2", so the download is asked with
  // "v1"; it answers with ETag "e2", and "e2" rather than "v2" becomes the returned version and
  // the stored hash. With an empty or missing ETag the account's hash is used instead. A failed
  // download or a refused image leaves the saved logo and its version as they were, and a removal
  // is logged only when the account data caused it.
  const std::vector<RefreshCase> cases = {
      {"no logo, nothing saved", S::None, std::nullopt, false, std::nullopt, {}, {}, {}, {}, {}},
      {"no logo removes the saved one",
       S::Current,
       std::nullopt,
       false,
       std::nullopt,
       {},
       {},
       {},
       {},
       {gone}},
      {"an instance logo removes the saved one",
       S::Current,
       account_logo("v2", "instance"),
       false,
       std::nullopt,
       {},
       {},
       {},
       {},
       {gone}},
      {"an instance logo with nothing saved is silent",
       S::None,
       account_logo("v2", "instance"),
       false,
       std::nullopt,
       {},
       {},
       {},
       {},
       {}},
      {"a placeholder hash counts as no logo",
       S::Current,
       account_logo(quoted_placeholder),
       false,
       std::nullopt,
       {},
       {},
       {},
       {},
       {gone}},
      {"a foreign record counts as nothing saved",
       S::OtherServer,
       std::nullopt,
       false,
       std::nullopt,
       {},
       {},
       {},
       {},
       {}},
      {"the same version asks nothing",
       S::Current,
       account_logo("v1"),
       false,
       std::nullopt,
       {},
       "v1",
       "v1",
       kOldPng,
       {}},
      {"forced and not modified keeps the files",
       S::Current,
       account_logo("v1"),
       true,
       http::LogoFetch{http::LogoFetch::NotModified{}},
       {"v1"},
       "v1",
       "v1",
       kOldPng,
       {}},
      {"a failed download keeps the saved logo",
       S::Current,
       account_logo("v2"),
       false,
       std::unexpected(protocol::ClientError::network("connessione rifiutata")),
       {"v1"},
       "v1",
       "v1",
       kOldPng,
       {fmt::format(
           "AVVISO scaricamento del {} non riuscito: errore di rete: connessione rifiutata",
           kLight)}},
      {"a failed download with nothing saved gives none",
       S::None,
       account_logo("v2"),
       false,
       std::unexpected(protocol::ClientError::network("x")),
       {std::nullopt},
       {},
       {},
       {},
       {fmt::format("AVVISO scaricamento del {} non riuscito: errore di rete: x", kLight)}},
      {"no logo on the server removes the files",
       S::Current,
       account_logo("v2"),
       false,
       http::LogoFetch{http::LogoFetch::NoLogo{}},
       {"v1"},
       {},
       {},
       {},
       {}},
      {"a new image with its ETag",
       S::Current,
       account_logo("v2"),
       false,
       image(kNewPng, "Image/PNG; charset=binary", "e2"),
       {"v1"},
       "e2",
       "e2",
       kNewPng,
       {updated}},
      {"without an ETag the account's hash is the version",
       S::None,
       account_logo("v2"),
       false,
       image(kJpeg, "IMAGE/JPG", ""),
       {std::nullopt},
       "v2",
       "v2",
       kJpeg,
       {updated}},
      {"a foreign record is overwritten and sends no tag",
       S::OtherServer,
       account_logo("v1"),
       false,
       image(kNewPng, "image/png", std::nullopt),
       {std::nullopt},
       "v1",
       "v1",
       kNewPng,
       {updated}},
      {"an unknown type is refused and the old logo stays",
       S::Current,
       account_logo("v2"),
       false,
       image(bytes_of("GIF89a"), "image/gif", "e2"),
       {"v1"},
       "v1",
       "v1",
       kOldPng,
       {fmt::format("AVVISO {} non valido (image/gif, 6 byte): non salvato", kLight)}},
      {"bytes that are not the declared type are refused",
       S::Current,
       account_logo("v2"),
       false,
       image(kJpeg, "image/png", "e2"),
       {"v1"},
       "v1",
       "v1",
       kOldPng,
       {fmt::format("AVVISO {} non valido (image/png, 6 byte): non salvato", kLight)}},
      {"no declared type is refused",
       S::None,
       account_logo("v2"),
       false,
       image(kNewPng, std::nullopt, "e2"),
       {std::nullopt},
       {},
       {},
       {},
       {fmt::format("AVVISO {} non valido (, 11 byte): non salvato", kLight)}},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps one case's files out of the next; the fixture's own data and
    // log folders play no part in this loop.
    const platform::std_fs::test::ScratchDir dir;
    const stdfs::path data = stdfs::path(dir.path()) / "data";
    // Points the log at this case's folder, so the comparison at the end sees this case's lines
    // alone.
    ASSERT_THAT(logfile::init((stdfs::path(dir.path()) / "logs").string()), IsOk());
    if (c.saved != S::None) {
      // Apart from the server address the two saved states are identical, so the address alone
      // decides whether the record counts.
      const std::string server = c.saved == S::Current ? std::string(kServer) : "https://altro.it";
      ASSERT_THAT(save_logo(data.string(), false, {server, std::string(kEmail), "v1", "image/png"},
                            kOldPng),
                  IsOk());
    }
    ScriptedDownload download{c.answer, {}};
    // The false after the data folder selects the light theme, which is why the names read below
    // have no suffix.
    EXPECT_EQ(refresh_logo(data.string(), false, kServer, kEmail, c.account, c.force,
                           download.callable()),
              c.result);
    // Compares the number of requests as well as the tags, so a second, needless request would
    // fail the case.
    EXPECT_EQ(download.asked, c.asked);

    // A local reader is needed because the fixture's file() looks in the fixture's folder and not
    // in this case's.
    auto read = [&](std::string_view name) -> std::optional<std::string> {
      std::ifstream in(data / "logo" / name, std::ios::binary);
      if (!in) return std::nullopt;
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::optional<std::string> record = read("logo.json");
    if (c.record_hash) {
      // Stops before the dereference below when the record is missing.
      ASSERT_TRUE(record);
      auto parsed = SavedLogo::from_json(*record);
      ASSERT_THAT(parsed, IsOk());
      EXPECT_EQ(parsed->hash, *c.record_hash);
      // Matters most for the foreign record: it shows that the overwritten file now belongs to the
      // test server.
      EXPECT_EQ(parsed->server_url, kServer);
    } else {
      // The message is evaluated only when the expectation fails, which means a record exists, so
      // the dereference is valid.
      EXPECT_FALSE(record) << *record;
    }
    const std::optional<std::string> image_file = read("logo.img");
    if (c.image) {
      EXPECT_EQ(image_file, text_of(*c.image));
    } else {
      EXPECT_FALSE(image_file);
    }
    // The whole list is compared, so an extra line fails a case just as a missing one does.
    EXPECT_EQ(log_lines_in(stdfs::path(dir.path()) / "logs"), c.log);
  }
}

TEST_F(LogoCacheTest, TheCacheIsTheOwnersAloneWhateverTheUmask) {
  // With a umask of 0 the system takes no permission bits away, so the modes checked below must
  // come from the code that creates the files.
  platform::std_fs::test::ScopedUmask umask(0);
  save_current(false);
  save_current(true);
  save_current(false);  // a rewrite
  using platform::std_fs::test::mode_of;
  // The data folder did not exist before the first save, so its mode was set by the save too.
  EXPECT_EQ(mode_of(data_), std::optional<mode_t>(0700));
  EXPECT_EQ(mode_of(folder()), std::optional<mode_t>(0700));
  for (const char* name : {"logo.json", "logo.img", "logo-scuro.json", "logo-scuro.img"}) {
    EXPECT_EQ(mode_of(folder() / name), std::optional<mode_t>(0600)) << name;
  }
  // The log made in the set-up, under the usual umask, keeps to its owner as well.
  logfile::info("x");
  EXPECT_EQ(mode_of(logs_), std::optional<mode_t>(0700));
  EXPECT_EQ(mode_of(logs_ / logfile::kFileName), std::optional<mode_t>(0600));
}

TEST_F(LogoCacheTest, TheThemesKeepTheirOwnFilesAndLabels) {
  save_current(false);
  // The dark theme has nothing saved although the light one has, so a request must go out, and its
  // ETag "d1" replaces the account's "d0" as the version.
  ScriptedDownload download{image(kNewPng, "image/png", "d1"), {}};
  EXPECT_EQ(refresh_logo(data_.string(), true, kServer, kEmail, account_logo("d0"), false,
                         download.callable()),
            "d1");
  EXPECT_EQ(file("logo-scuro.img"), text_of(kNewPng));
  EXPECT_EQ(file("logo.img"), text_of(kOldPng));
  // Has no answer, so any request made while removing the dark logo fails the test.
  ScriptedDownload none;
  EXPECT_EQ(
      refresh_logo(data_.string(), true, kServer, kEmail, std::nullopt, false, none.callable()),
      std::nullopt);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO logo dell'organizzazione per il tema scuro aggiornato",
                             "INFO logo dell'organizzazione per il tema scuro tolto dal server"}));
  EXPECT_FALSE(file("logo-scuro.json"));
  // Removing the dark logo must leave the light record and image in a state that still loads.
  EXPECT_TRUE(load_saved_logo(data_.string(), false, kServer, kEmail));
}

TEST_F(LogoCacheTest, ImageBytesThatArePlaceholdersCountAsNoLogo) {
  save_current(false);
  // The account's hash "v2" is no placeholder, so only the digest of the downloaded bytes can
  // reveal one. The test adds that digest to the list it passes in.
  const std::string digest = platform::sha256_hex(kNewPng);
  const PlaceholderDigests ours = {digest, kPlaceholderDigests[0]};
  ScriptedDownload download{image(kNewPng, "image/png", "e2"), {}};
  EXPECT_EQ(refresh_logo(data_.string(), false, kServer, kEmail, account_logo("v2"), false,
                         download.callable(), ours),
            std::nullopt);
  // The earlier logo goes as well; a placeholder is not handled like a refused image, which would
  // leave the old files in place.
  EXPECT_FALSE(file("logo.json"));
  EXPECT_FALSE(file("logo.img"));
  // Unlike a removal caused by the account data, this one writes no line to the log.
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(LogoCacheTest, AFailedSaveLeavesNoLogoAndSaysWhy) {
  save_current(false);
  // A folder where the image's temporary file must go stops the write, root or not.
  stdfs::create_directories(folder() / "logo.img.tmp" / "inside");
  ScriptedDownload download{image(kNewPng, "image/png", "e2"), {}};
  // Version "v1" was on disk and the download was good, yet the result is no logo: after a failed
  // save the refresh clears both files instead of going back to the old one.
  EXPECT_EQ(refresh_logo(data_.string(), false, kServer, kEmail, account_logo("v2"), false,
                         download.callable()),
            std::nullopt);
  const std::vector<std::string> lines = log_lines();
  // Ends the test here when the count is wrong, since the next check reads the first element.
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared; the reason that follows the colon is left open.
  EXPECT_THAT(lines[0],
              testing::StartsWith(fmt::format("AVVISO salvataggio del {} non riuscito: ", kLight)));
  EXPECT_FALSE(file("logo.json"));
  EXPECT_FALSE(file("logo.img"));
}

TEST_F(LogoCacheTest, ASaveThatStopsAtTheImageLeavesNoRecordForTheOldOne) {
  save_current(false);
  // The inner folder keeps the blocking one from being empty, so it cannot be removed like a
  // single file or an empty folder.
  stdfs::create_directories(folder() / "logo.img.tmp" / "inside");
  EXPECT_FALSE(save_logo(data_.string(), false,
                         {std::string(kServer), std::string(kEmail), "v2", "image/png"}, kNewPng));
  // Calling save_logo directly shows the state it leaves on failure: no record, but the old image
  // still there. A record next to an image it does not describe would be worse than none, since
  // loading starts from the record.
  EXPECT_FALSE(file("logo.json"));
  EXPECT_EQ(file("logo.img"), text_of(kOldPng));
  // An image without a record counts as nothing saved, which makes the leftover harmless.
  EXPECT_FALSE(load_saved_logo(data_.string(), false, kServer, kEmail));
}

TEST_F(LogoCacheTest, TheRecordIsCompactInMemberOrder) {
  save_current(false);
  // Pins the exact bytes: no spaces, this order of members, and the e-mail in the spelling it was
  // given. The array form accepted on loading lists its values in the same order.
  EXPECT_EQ(file("logo.json"), R"({"server_url":"https://archivio.example.it",)"
                               R"("email":"Anna.Rossi@example.it","hash":"v1",)"
                               R"("content_type":"image/png"})");
}

// One stored record with the server and account that ask for it, and whether it may be loaded.
struct LoadCase {
  const char* name;
  std::string record;  // the record file's text
  std::string server;
  std::string email;
  // When set, the image's name is a symbolic link to a valid PNG elsewhere.
  bool image_is_link = false;
  bool loads;
};

TEST_F(LogoCacheTest, LoadingMatchesServerAndAccountAndWantsTheImage) {
  // The stored side carries a trailing slash and spaces around the e-mail, so matching has to
  // normalise the record and not just the arguments.
  const std::string object =
      R"({"server_url":"https://archivio.example.it/","email":" Anna.Rossi@example.it ","hash":"v1","content_type":"image/png"})";
  // Servers match apart from trailing slashes, and e-mails apart from outer spaces and ASCII case.
  // The dotted capital in "ROSSİ" is outside ASCII, so it is not folded and the account differs.
  // White space may follow the record but other text may not. In the rows with a missing or
  // mistyped member the server and the e-mail "a" do match, so the member alone causes the
  // refusal.
  const std::vector<LoadCase> cases = {
      {"trailing slashes on both sides", object, "https://archivio.example.it//",
       "anna.rossi@EXAMPLE.it", false, true},
      {"members in any order, unknown ones ignored",
       R"({"hash":"v1","x":1,"content_type":"image/png","email":"anna.rossi@example.it","server_url":"https://archivio.example.it"})",
       std::string(kServer), std::string(kEmail), false, true},
      {"the array form",
       R"(["https://archivio.example.it","anna.rossi@example.it","v1","image/png"])"
       "\r\n\t ",
       std::string(kServer), std::string(kEmail), false, true},
      {"another server", object, "https://archivio.example.com", std::string(kEmail), false, false},
      {"another account", object, std::string(kServer), "anna.bianchi@example.it", false, false},
      {"letter case beyond ASCII counts", object, std::string(kServer), "ANNA.ROSSİ@example.it",
       false, false},
      {"a missing member",
       R"({"server_url":"https://archivio.example.it","email":"a","hash":"v1"})",
       std::string(kServer), "a", false, false},
      {"a member of another type",
       R"({"server_url":"https://archivio.example.it","email":"a","hash":1,"content_type":"image/png"})",
       std::string(kServer), "a", false, false},
      {"text after the record", object + " x", std::string(kServer), std::string(kEmail), false,
       false},
      {"the image is a link", object, std::string(kServer), std::string(kEmail), true, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::std_fs::test::ScratchDir dir;
    // Here the scratch folder itself serves as the data folder, so the logo folder lies directly
    // inside it.
    const stdfs::path logo = stdfs::path(dir.path()) / "logo";
    stdfs::create_directories(logo);
    std::ofstream(logo / "logo.json") << c.record;
    // The target holds the same good bytes as the other rows, so the link itself is the only thing
    // that can stop the load.
    if (c.image_is_link) {
      std::ofstream(stdfs::path(dir.path()) / "elsewhere.img") << text_of(kOldPng);
      stdfs::create_symlink(stdfs::path(dir.path()) / "elsewhere.img", logo / "logo.img");
    } else {
      std::ofstream(logo / "logo.img") << text_of(kOldPng);
    }
    EXPECT_EQ(load_saved_logo(dir.path(), false, c.server, c.email).has_value(), c.loads);
  }
}

TEST_F(LogoCacheTest, TheFrontEndGetsTheImageOnlyWhileItIsOfItsType) {
  // The signature alone, with no image data after it, already counts as a PNG.
  save_current(false, png(""));
  auto cached = logo_data_url(data_.string(), false, kServer, kEmail);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->bytes, png(""));
  // Eight bytes make two full groups of three and a rest of two, hence twelve Base64 characters
  // ending in a single "=".
  EXPECT_EQ(data_url(cached->record, cached->bytes), "data:image/png;base64,iVBORw0KGgo=");
  // The record still says image/png, so the bytes on disk no longer fit it and nothing is handed
  // out.
  write("logo.img", "GIF89a");
  EXPECT_FALSE(logo_data_url(data_.string(), false, kServer, kEmail));
  stdfs::remove(folder() / "logo.img");
  EXPECT_FALSE(logo_data_url(data_.string(), false, kServer, kEmail));
}

TEST_F(LogoCacheTest, DeletingRemovesTheFolderAndNeverFollowsALink) {
  delete_logos(data_.string());  // no folder at all: nothing happens, nothing is logged
  save_current(false);
  save_current(true);
  delete_logos(data_.string());
  // One call takes both themes, because the folder goes as a whole.
  EXPECT_FALSE(stdfs::exists(folder()));

  const stdfs::path outside = stdfs::path(dir_.path()) / "outside";
  stdfs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "mine";
  // The folder's name is free again after the deletion above, so a link to a folder with a foreign
  // file can take its place.
  stdfs::create_symlink(outside, folder());
  delete_logos(data_.string());
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link whose target is gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(folder())));
  EXPECT_TRUE(stdfs::exists(outside / "keep.txt"));
  EXPECT_TRUE(log_lines().empty());
}

TEST(DetectImageType, ChecksTheBytesAgainstTheDeclaredType) {
  struct Case {
    std::string declared;
    Bytes bytes;
    std::optional<std::string> type;
  };
  // Begins like an SVG, but the byte 0xFF cannot occur in UTF-8, so it must not pass as text.
  const Bytes invalid_utf8 = {'<', 's', 'v', 'g', 0xFF, '>'};
  // The declared type is cut at the semicolon, trimmed and lowered, and image/jpg comes back as
  // image/jpeg. A PNG needs all eight signature bytes, so the row with seven fails; a JPEG needs
  // three, so the row with two fails. An SVG tag may follow an XML declaration and be in capitals.
  // An empty declared type is not guessed from the bytes, even when they are a good PNG.
  const std::vector<Case> cases = {
      {"image/png; charset=utf-8", kOldPng, "image/png"},
      {"  IMAGE/PNG  ", kOldPng, "image/png"},
      {"image/png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, std::nullopt},
      {"IMAGE/JPG", kJpeg, "image/jpeg"},
      {"image/jpeg", {0xFF, 0xD8, 0xFF}, "image/jpeg"},
      {"image/jpeg", {0xFF, 0xD8}, std::nullopt},
      {"image/svg+xml", bytes_of("<?xml version=\"1.0\"?><SVG width=\"1\"/>"), "image/svg+xml"},
      {"image/svg+xml", invalid_utf8, std::nullopt},
      {"image/svg+xml", bytes_of("<html></html>"), std::nullopt},
      {"image/gif", bytes_of("GIF89a"), std::nullopt},
      {"image/png", {}, std::nullopt},
      {"", kOldPng, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_image_type(c.declared, c.bytes), c.type) << c.declared;
  }
}

TEST(IsPlaceholderLogo, TrimsQuotesAndCaseButWantsTheWholeDigest) {
  const std::string digest(kPlaceholderDigests[0]);
  EXPECT_TRUE(is_placeholder_logo(digest));
  std::string upper = digest;
  // The cast to unsigned char is required: toupper has undefined behaviour for negative values
  // other than EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Two quotes in front and one behind: the ends are stripped independently, so the quotes need
  // not balance.
  EXPECT_TRUE(is_placeholder_logo(" \"\"" + upper + "\" \t"));
  EXPECT_TRUE(is_placeholder_logo("\"" + digest));
  EXPECT_TRUE(is_placeholder_logo(kPlaceholderDigests[1]));
  EXPECT_FALSE(is_placeholder_logo(digest.substr(1)));
  EXPECT_FALSE(is_placeholder_logo(digest + "0"));
  // Swaps the character at index 32 for a quote and so keeps the length. Quotes are dropped at the
  // ends only, never from the middle.
  EXPECT_FALSE(is_placeholder_logo(digest.substr(0, 32) + "\"" + digest.substr(33)));
  EXPECT_FALSE(is_placeholder_logo(""));
}

TEST_F(LogoCacheTest, TheAccountsClientFetchesTheLogoAndIsAskedWithTheSavedTagAfterwards) {
  test_support::SignedInAccount account;
  account.sign_in.set_logo(false, test_support::ServedLogo{text_of(kNewPng), "image/png", "e7"});
  const auto client = account.personal_client();
  // Passes the tag and the theme through unchanged. It refers to the local client, which has to
  // outlive both refreshes.
  const http::LogoDownload download = [&](const std::optional<std::string>& etag, bool dark) {
    return client->api().download_logo(*client, etag, dark);
  };
  EXPECT_EQ(
      refresh_logo(data_.string(), false, kServer, kEmail, account_logo("v2"), false, download),
      "e7");
  EXPECT_EQ(file("logo.img"), text_of(kNewPng));
  // Asks again with "e7" saved and a newer hash in the account data. Both the version and the
  // image must come out unchanged.
  EXPECT_EQ(
      refresh_logo(data_.string(), false, kServer, kEmail, account_logo("v3"), true, download),
      "e7");
  EXPECT_EQ(file("logo.img"), text_of(kNewPng));
  const auto requests = account.server->requests();
  // Guards the indexing below and shows that each refresh made exactly one request.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
  // The header carries the tag in quotes, as HTTP requires, while the version that refresh_logo
  // returns is bare.
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"e7\"");
}

TEST(StateFileFuzz, SavedLogo) {
  // The seeds cover both accepted forms, object and array; the second also has escaped quotes
  // inside its hash.
  testing_support::fuzz_state_reader<SavedLogo>(
      {R"({"server_url":"https://a.it","email":"x@a.it","hash":"v1","content_type":"image/png"})",
       R"(["https://a.it","x@a.it","\"e2\"","image/svg+xml"])"},
      &testing_support::read_state_record<SavedLogo>,
      [](const SavedLogo& record) { return record.to_json(); });
}

}  // namespace branding_logo_cache_test
}  // namespace
}  // namespace service::branding
