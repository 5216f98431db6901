/*
 * Checks verify_manifest against exact outcomes: a whole release in the first test, a line of text
 * in the two tables. One JSON template is edited by text replacement and given a package
 * signature, then signed as a whole, so there is an inner signature for the package and an outer
 * one for the manifest. An edit must come before the outer signing unless the row is about a
 * broken signature. The fixture holds the keys and the context of a check, and outcome() reduces a
 * result to the line compared.
 */
#include "app/updates/verify.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/updates/timestamp.h"
#include "platform/check.h"
#include "platform/encoding/base64.h"
#include "testing/expected_matchers.h"
#include "testing/minisign_signer.h"

namespace app::updates {
namespace {
namespace updates_verify_test {

using testing_support::IsOk;

// 2027-01-01T00:00:00Z, the moment of every check below.
constexpr std::int64_t kNow = 1798761600;

// Line breaks and indentation count here: the expected faults name lines and columns, so a line
// added near the top moves the numbers in many rows. PACKAGE marks where manifest() puts the
// package signature. The windows entry is for a system the context does not ask for.
const std::string kManifest = R"({
  "format": 1,
  "channel": "stable",
  "version": "1.7.4",
  "pub_date": "2026-12-01T00:00:00Z",
  "expires_at": "2027-02-01T00:00:00Z",
  "notes": "Correzioni",
  "notes_i18n": {"it": "Correzioni", "en": "Fixes"},
  "platforms": {
    "windows-x86_64": {"url": "https://updates.example/velucarta-setup.exe", "signature": ""},
    "linux-x86_64": {
      "url": "https://updates.example/velucarta-1.7.4.AppImage",
      "signature": "PACKAGE",
      "sha256": "ignored",
      "size": 1234
    }
  }
})";

// verify_manifest is not handed these bytes. For the package the rows cover the signing key, the
// signed comment and the version in it, not the match with the bytes.
const std::string kPackage = "the package's bytes";

// Replaces the first `from` of `text`, which must be there.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Only the first match changes, so `from` must be long enough to hit the right place: `1.7.4"`
  // with its closing quote finds the version member, and a URL given up to `velucarta-1.7.4`
  // passes over the windows one.
  const std::size_t at = text.find(from);
  CHECK(at != std::string::npos, "the edit finds its text");
  return text.replace(at, from.size(), to);
}

// A signature text whose trusted comment was changed after signing.
std::string with_comment(const std::string& signature_text, const std::string& comment) {
  std::string file = *decode_base64_text(signature_text);
  // The leading newline ties the match to the start of a line. Without it the search would stop
  // inside the file's first line, as `untrusted comment:` contains `trusted comment:`.
  const std::string prefix = "\n" + std::string(platform::minisign::kTrustedCommentPrefix);
  const std::size_t start = file.find(prefix);
  // start is the newline before the prefix, so the search for the line's end begins one further
  // on. Both signature lines stay as they were.
  const std::size_t end = file.find('\n', start + 1);
  file.replace(start, end - start, prefix + comment);
  return platform::base64_encode(file);
}

// Keys made by the minisign program; the first is the configured one.
class VerifyManifest : public ::testing::Test {
 protected:
  VerifyManifest() {
    auto parsed = public_key(tool_.public_key_base64());
    CHECK(parsed.has_value(), "the program's key reads");
    key_ = *parsed;
  }

  // The package signature with this trusted comment, made once per comment.
  const std::string& package_signature(const std::string& comment) {
    // try_emplace adds an empty text for a new comment and leaves a known one alone; only a fresh
    // one is signed. The returned reference stays good while later comments are added, because
    // std::map does not move its elements.
    auto [at, fresh] = package_signatures_.try_emplace(comment);
    if (fresh) at->second = tool_.sign_text(kPackage, comment);
    return at->second;
  }

  // The manifest with its package signature (signed for 1.7.4 unless said otherwise).
  std::string manifest(const std::string& package_comment = "file:velucarta\tversion:1.7.4") {
    return replaced(kManifest, "PACKAGE", package_signature(package_comment));
  }

  VerifyContext context(UpdateChannel channel = UpdateChannel::Stable) const {
    // 1.7.3 is one patch below the template's 1.7.4, so the unedited manifest is an update. The
    // platform keys are in order of preference: linux-x86_64 is taken only when the manifest has
    // no appimage entry.
    return {"1.7.3", {"linux-x86_64-appimage", "linux-x86_64"}, kNow, channel};
  }

  test_support::MinisignTool tool_;
  test_support::MinisignTool other_tool_;
  UpdatePublicKey key_;
  std::map<std::string, std::string> package_signatures_;
};

// What a check gave, in one line: the fault's text, "nothing", or the release's main parts.
std::string outcome(const std::expected<std::optional<VerifiedRelease>, UpdateError>& result) {
  // Three layers, opened in this order: a fault, then an accepted manifest with nothing to
  // install, then a release. Notes, channel and signature are left out of the line; the first test
  // below compares them.
  if (!result) return result.error().text();
  if (!*result) return "nothing";
  return fmt::format("{} {} from {}", (*result)->version.text(), (*result)->platform_key,
                     (*result)->url);
}

TEST_F(VerifyManifest, ASignedManifestGivesItsRelease) {
  const std::string text = manifest();
  const auto release = verify_manifest(key_, text, tool_.sign_text(text), context());
  ASSERT_THAT(release, IsOk());
  ASSERT_TRUE(release->has_value());
  // The signature is expected as the manifest's own text, still in Base64. The notes are those per
  // language; the plain `notes` member has no place in the release.
  const VerifiedRelease expected{"linux-x86_64",
                                 "https://updates.example/velucarta-1.7.4.AppImage",
                                 package_signature("file:velucarta\tversion:1.7.4"),
                                 *parse_version("1.7.4"),
                                 {{"en", "Fixes"}, {"it", "Correzioni"}},
                                 UpdateChannel::Stable};
  EXPECT_EQ(**release, expected);
}

TEST_F(VerifyManifest, ManifestSignatureFaults) {
  const std::string text = manifest();
  const std::string genuine = tool_.sign_text(text);
  // A different key pair that carries the configured key's id. It passes the comparison of ids,
  // which is what stops other_tool_, and fails on the signature itself, so the two rows expect
  // different texts.
  const test_support::MinisignKey own_signer(key_.key_id);
  struct Case {
    const char* name;
    std::optional<std::string> signature;
    std::string manifest;
    std::string expected;
  };
  // No signature file or a blank one counts as unsigned, a foreign key id is reported as a
  // different key, and the other rows end as an invalid signature. The legacy row has the right
  // key and the right bytes and is still refused for its form. In the row with the rewritten
  // comment the manifest's own signature still holds; the second one, which covers the first and
  // the comment, fails.
  const Case cases[] = {
      {"changed by one byte", genuine, replaced(text, "1.7.4\"", "1.7.5\""),
       "firma del manifesto: firma dell'aggiornamento non valida"},
      {"another key", other_tool_.sign_text(text), text,
       "firma del manifesto: aggiornamento firmato con una chiave diversa da quella attesa"},
      {"legacy form", tool_.sign_text(text, std::nullopt, /*legacy=*/true), text,
       "firma del manifesto: firma dell'aggiornamento non valida"},
      {"no signature file", std::nullopt, text, "firma del manifesto: aggiornamento senza firma"},
      {"blank signature file", " \r\n\t", text, "firma del manifesto: aggiornamento senza firma"},
      {"not Base64", "firma", text, "firma del manifesto: firma dell'aggiornamento non valida"},
      {"the raw file, not its Base64", *decode_base64_text(genuine), text,
       "firma del manifesto: firma dell'aggiornamento non valida"},
      {"trusted comment rewritten", with_comment(genuine, "timestamp:9\tfile:latest.json"), text,
       "firma del manifesto: firma dell'aggiornamento non valida"},
      {"same key id, another key", own_signer.sign_text(text, "c"), text,
       "firma del manifesto: firma dell'aggiornamento non valida"},
      // The signature is checked before anything is read.
      {"signed garbage is checked first", genuine, "{",
       "firma del manifesto: firma dell'aggiornamento non valida"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(verify_manifest(key_, c.manifest, c.signature, context())), c.expected)
        << c.name;
  }
  // White space around the signature text is not part of it.
  EXPECT_EQ(outcome(verify_manifest(key_, text, "\n " + genuine + " \n", context())),
            "1.7.4 linux-x86_64 from https://updates.example/velucarta-1.7.4.AppImage");
}

// One row per fault of a manifest that is signed by the key, and the outcomes around them.
TEST_F(VerifyManifest, EveryFaultOfASignedManifest) {
  const std::string text = manifest();
  const std::string release =
      "1.7.4 linux-x86_64 from https://updates.example/velucarta-1.7.4.AppImage";
  // The comment now says 1.7.4, as the manifest does, so comparing versions would let it through.
  // It was signed saying 1.7.3, and only the signature over the comment gives the change away.
  const std::string rewritten_package = with_comment(
      package_signature("file:velucarta\tversion:1.7.3"), "file:velucarta\tversion:1.7.4");
  struct Case {
    const char* name;
    std::string manifest;
    std::string expected;
    UpdateChannel channel = UpdateChannel::Stable;
    std::string installed = "1.7.3";
  };
  const auto edit = [&](std::string_view from, std::string_view to) {
    return replaced(text, from, to);
  };
  // `v` is the version the manifest states and `signed_for` the one in the package's comment, so a
  // row can make them disagree, as `v1.7.4+b.1` with `1.7.4` does. The URL keeps 1.7.4 whatever
  // the version, which is why the 1.7.3+1 row expects that file.
  const auto version = [&](std::string_view v, std::string_view signed_for) {
    return replaced(manifest(fmt::format("file:velucarta\tversion:{}", signed_for)),
                    "\"version\": \"1.7.4\"", fmt::format("\"version\": \"{}\"", v));
  };
  // Against a stable context this is refused for its channel, not for being a pre-release, so the
  // channel is compared first. Against a beta context the same text gives a release.
  const std::string beta_manifest =
      replaced(version("1.7.4-rc.1", "1.7.4-rc.1"), "\"stable\"", "\"beta\"");
  const Case cases[] = {
      {"format 2", edit("\"format\": 1", "\"format\": 2"),
       "formato del manifesto non supportato: 2"},
      {"format -1", edit("\"format\": 1", "\"format\": -1"),
       "manifesto non valido: invalid value: integer `-1`, expected u32 at line 2 column 15"},
      {"format 1.0", edit("\"format\": 1", "\"format\": 1.0"),
       "manifesto non valido: invalid type: floating point `1.0`, expected u32 at line 2 column "
       "16"},
      {"format as text", edit("\"format\": 1", "\"format\": \"1\""),
       "manifesto non valido: invalid type: string \"1\", expected u32 at line 2 column 16"},
      {"another channel name", edit("\"stable\"", "\"nightly\""),
       "manifesto non valido: unknown variant `nightly`, expected `stable` or `beta` at line 3 "
       "column 23"},
      {"stable manifest from the beta URL", text, "manifesto del canale stable, atteso beta",
       UpdateChannel::Beta},
      {"beta manifest from the stable URL", beta_manifest,
       "manifesto del canale beta, atteso stable"},
      {"expiry with an offset", edit("2027-02-01T00:00:00Z", "2030-01-01T00:00:00+00:00"),
       "manifesto non valido: expires_at: 2030-01-01T00:00:00+00:00"},
      {"publication with a fraction", edit("2026-12-01T00:00:00Z", "2026-12-01T00:00:00.5Z"),
       "manifesto non valido: pub_date: 2026-12-01T00:00:00.5Z"},
      {"expiry in lower case", edit("2027-02-01T00:00:00Z", "2027-02-01t00:00:00z"),
       "manifesto non valido: expires_at: 2027-02-01t00:00:00z"},
      {"expiry on the 31st of February", edit("2027-02-01T00:00:00Z", "2027-02-31T00:00:00Z"),
       release},
      {"publication in a leap second", edit("2026-12-01T00:00:00Z", "2026-12-31T23:59:60Z"),
       release},
      {"expiry at the current instant", edit("2027-02-01T00:00:00Z", "2027-01-01T00:00:00Z"),
       "manifesto scaduto"},
      {"expiry a second later", edit("2027-02-01T00:00:00Z", "2027-01-01T00:00:01Z"), release},
      {"expired, and a bad version", replaced(version("1.7", "1.7"), "2027-02-01", "2026-02-01"),
       "manifesto scaduto"},
      {"version with a v", version("v1.7.4", "1.7.4"), release},
      {"version with blanks and v's", version(" vv1.7.4 ", "1.7.4"), release},
      {"version not semantic", version("1.7", "1.7"), "versione non valida: 1.7"},
      {"version below", version("1.7.2", "1.7.2"),
       "versione 1.7.2 inferiore a quella installata (1.7.3): rifiutata"},
      {"version below in normal form", version("v01.7.2", "1.7.2"), "versione non valida: v01.7.2"},
      {"version equal", version("1.7.3", "1.7.3"), "nothing"},
      {"build metadata above", version("1.7.3+1", "1.7.3+1"),
       "1.7.3+1 linux-x86_64 from https://updates.example/velucarta-1.7.4.AppImage"},
      {"pre-release on stable", version("1.7.4-rc.1", "1.7.4-rc.1"),
       "versione di prova 1.7.4-rc.1 sul canale stabile: rifiutata"},
      {"pre-release on beta", beta_manifest,
       "1.7.4-rc.1 linux-x86_64 from https://updates.example/velucarta-1.7.4.AppImage",
       UpdateChannel::Beta},
      {"pre-release of the installed version on beta",
       replaced(version("1.7.3-rc.1", "1.7.3-rc.1"), "\"stable\"", "\"beta\""),
       "versione 1.7.3-rc.1 inferiore a quella installata (1.7.3): rifiutata", UpdateChannel::Beta},
      {"installed version not semantic", text, "versione non valida: sviluppo",
       UpdateChannel::Stable, "sviluppo"},
      {"installed build metadata only", version("1.7.3+1", "1.7.3+1"), "nothing",
       UpdateChannel::Stable, "v1.7.3+1"},
      {"platforms of another system only", edit("\"linux-x86_64\"", "\"macos-aarch64\""),
       "nothing"},
      {"the packaging's own key first", edit("\"windows-x86_64\"", "\"linux-x86_64-appimage\""),
       "pacchetto per linux-x86_64-appimage: aggiornamento senza firma"},
      {"package URL in capitals",
       edit("https://updates.example/velucarta-1.7.4", "HTTPS://updates.example/velucarta-1.7.4"),
       "pacchetto per linux-x86_64: indirizzo non HTTPS"},
      {"package URL over plain HTTP",
       edit("https://updates.example/velucarta-1.7.4", "http://updates.example/velucarta-1.7.4"),
       "pacchetto per linux-x86_64: indirizzo non HTTPS"},
      {"package URL of the scheme alone",
       edit("https://updates.example/velucarta-1.7.4.AppImage", "https:/"),
       "pacchetto per linux-x86_64: indirizzo non HTTPS"},
      {"package unsigned", replaced(kManifest, "PACKAGE", " "),
       "pacchetto per linux-x86_64: aggiornamento senza firma"},
      {"package signed with another key",
       replaced(kManifest, "PACKAGE", other_tool_.sign_text(kPackage, "version:1.7.4")),
       "pacchetto per linux-x86_64: aggiornamento firmato con una chiave diversa da quella "
       "attesa"},
      {"package signature not Base64", replaced(kManifest, "PACKAGE", "????"),
       "pacchetto per linux-x86_64: firma dell'aggiornamento non valida"},
      {"package comment rewritten after signing", replaced(kManifest, "PACKAGE", rewritten_package),
       "pacchetto per linux-x86_64: firma dell'aggiornamento non valida"},
      {"package signed for no version", manifest("file:velucarta"),
       "pacchetto per linux-x86_64: firmato per la versione None, il manifesto dice 1.7.4"},
      {"package signed for another version", manifest("file:velucarta\tversion:1.7.5"),
       "pacchetto per linux-x86_64: firmato per la versione Some(\"1.7.5\"), il manifesto dice "
       "1.7.4"},
      {"package signed for a version with a quote", manifest("version:1.7.4\"x"),
       "pacchetto per linux-x86_64: firmato per la versione Some(\"1.7.4\\\"x\"), il manifesto "
       "dice 1.7.4"},
      {"package signed for the version with a v", manifest("version:v1.7.4\tfile:velucarta"),
       release},
      {"package signed for the version with blanks and v's", manifest("version: vv1.7.4 "),
       release},
      {"package signed for the version with build metadata", manifest("version:1.7.4+b"),
       "pacchetto per linux-x86_64: firmato per la versione Some(\"1.7.4+b\"), il manifesto dice "
       "1.7.4"},
      {"package version field not first", manifest("versione:2\tversion:1.7.4\tversion:9"),
       release},
      {"manifest version in normal form in the mismatch", version("v1.7.4+b.1", "1.7.4"),
       "pacchetto per linux-x86_64: firmato per la versione Some(\"1.7.4\"), il manifesto dice "
       "1.7.4+b.1"},
      {"unknown keys anywhere",
       edit("\"size\": 1234", "\"size\": 1234, \"extra\": [{\"x\": null}]"), release},
      {"unknown top-level key", edit("\"format\": 1,", "\"format\": 1, \"mirrors\": {},"), release},
      {"a repeated key", edit("\"format\": 1,", "\"format\": 1, \"format\": 1,"),
       "manifesto non valido: duplicate field `format` at line 2 column 24"},
      {"a second url in an entry",
       edit("\"sha256\"", "\"url\": \"https://x.example/a\", \"sha256\""),
       "manifesto non valido: duplicate field `url` at line 14 column 12"},
      {"notes not a text", edit("\"notes\": \"Correzioni\"", "\"notes\": 5"),
       "manifesto non valido: invalid type: integer `5`, expected a string at line 7 column 13"},
      {"notes per language not texts", edit("\"en\": \"Fixes\"", "\"en\": null"),
       "manifesto non valido: invalid type: null, expected a string at line 8 column 48"},
      {"notes per language null",
       edit("\"notes_i18n\": {\"it\": \"Correzioni\", \"en\": \"Fixes\"}", "\"notes_i18n\": null"),
       "manifesto non valido: invalid type: null, expected a map at line 8 column 21"},
      {"no platforms", edit("\"platforms\"", "\"piattaforme\""),
       "manifesto non valido: missing field `platforms` at line 18 column 1"},
      {"text after the object", text + " {}",
       "manifesto non valido: trailing characters at line 18 column 3"},
      {"an array instead of the object", "[1, \"stable\"]",
       "manifesto non valido: invalid type: sequence, expected struct Manifest at line 1 column 1"},
      {"not UTF-8", edit("Fixes", "Fix\xff"),
       "manifesto non valido: invalid UTF-8 in string at line 8 column 48"},
  };
  // Some rows pin an order or an edge. An expired manifest with version 1.7 reports the expiry, so
  // the date is checked before the version. An expiry equal to kNow is already over; one second
  // more is enough. Build metadata counts in the ordering: 1.7.3+1 is above 1.7.3, but equal to an
  // installed v1.7.3+1. In the package comment the first field named exactly `version` decides, so
  // `versione:2`, `version:1.7.4`, `version:9` reads as 1.7.4.
  for (const Case& c : cases) {
    VerifyContext context_of_case = context(c.channel);
    context_of_case.installed_version = c.installed;
    // Signing comes after the edit and covers the exact bytes, even those that are not JSON or
    // UTF-8. With the signature of the unedited text an edited row would end in the signature
    // fault and the reader would not be reached.
    EXPECT_EQ(
        outcome(verify_manifest(key_, c.manifest, tool_.sign_text(c.manifest), context_of_case)),
        c.expected)
        << c.name;
  }
}

}  // namespace updates_verify_test
}  // namespace
}  // namespace app::updates
