// Seeded mutation runs over everything that reads outside text here: the manifest (re-signed after
// each mutation, so the reader behind the signature check is reached), the key text, signature
// texts, versions and timestamps. Nothing may crash, and nothing verifies unless the key signed
// exactly those bytes. Counts from VELUCARTA_FUZZ_RUNS; a failure names its seed.
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/core/manifest.h"
#include "app/updates/timestamp.h"
#include "app/updates/verify.h"
#include "testing/minisign_signer.h"
#include "testing/state_file_fuzz.h"

namespace app::updates {
namespace {
namespace updates_verify_fuzz_test {

constexpr std::int64_t kNow = 1798761600;  // 2027-01-01T00:00:00Z

std::string sample_manifest(const test_support::MinisignKey& signer) {
  return R"({"format":1,"channel":"beta","version":"v1.8.0-beta.1+b.7","pub_date":)"
         R"("2026-12-01T00:00:00Z","expires_at":"2027-02-31T00:00:00Z","notes":"n",)"
         R"("notes_i18n":{"it":"Correzioni","en":"Fixes"},"platforms":{"linux-x86_64":)"
         R"({"url":"https://updates.example/velucarta.AppImage","size":1,"signature":")" +
         signer.sign_text("package", "file:velucarta\tversion:1.8.0-beta.1+b.7") + R"("}}})";
}

TEST(UpdateFuzz, MutatedInputsNeverCrashAndNeverVerifyUnsigned) {
  const test_support::MinisignKey signer;
  const UpdatePublicKey key = *public_key(signer.public_key_base64());
  const std::string manifest = sample_manifest(signer);
  const std::string signature = signer.sign_text(manifest, "timestamp:1\tfile:latest.json");
  const std::string key_text = signer.public_key_base64();
  const VerifyContext context{"1.7.3", {"linux-x86_64"}, kNow, UpdateChannel::Beta};
  ASSERT_TRUE(verify_manifest(key, manifest, signature, context).value().has_value());

  for (const std::uint64_t seed : testing_support::fuzz_seeds()) {
    std::mt19937_64 random(seed);
    const auto mutated = [&](std::string text) {
      const int rounds = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < rounds; ++i) text = testing_support::mutate_json_text(text, random);
      return text;
    };

    // A changed manifest under the old signature never verifies.
    const std::string changed = mutated(manifest);
    const auto unsigned_result = verify_manifest(key, changed, signature, context);
    if (changed != manifest) {
      ASSERT_FALSE(unsigned_result.has_value()) << "seed " << seed << ": " << changed;
      ASSERT_TRUE(
          std::holds_alternative<update_error::ManifestSignature>(unsigned_result.error().fault))
          << "seed " << seed;
    }

    // Signed again, it reaches the reader; a release it gives is what the manifest says.
    const auto signed_result =
        verify_manifest(key, changed, signer.sign_text(changed, "c"), context);
    if (signed_result && *signed_result) {
      const auto decoded = decode_manifest(changed);
      ASSERT_TRUE(decoded.has_value()) << "seed " << seed << ": " << changed;
      const auto entry = decoded->platforms.find((*signed_result)->platform_key);
      ASSERT_NE(entry, decoded->platforms.end()) << "seed " << seed;
      ASSERT_EQ((*signed_result)->url, entry->second.url) << "seed " << seed;
      ASSERT_EQ((*signed_result)->signature, entry->second.signature) << "seed " << seed;
      ASSERT_GT((*signed_result)->version, *parse_version(context.installed_version));
    }

    // A changed signature text verifies only when it still carries the same signature.
    const std::string changed_signature = mutated(signature);
    if (verify_manifest(key, manifest, changed_signature, context)) {
      const auto original = platform::minisign::read_signature_file(*decode_base64_text(signature));
      const auto read = platform::minisign::read_signature_file(
          decode_base64_text(changed_signature).value_or(""));
      ASSERT_TRUE(read.has_value()) << "seed " << seed << ": " << changed_signature;
      ASSERT_EQ(*read, *original) << "seed " << seed;
    }

    // A changed key text either fails or is the same key.
    if (const auto changed_key = public_key(mutated(key_text))) {
      if (verify_manifest_signature(*changed_key, manifest, signature)) {
        ASSERT_EQ(*changed_key, key) << "seed " << seed;
      }
    }

    // Versions read back from their normal form; timestamps keep their form.
    const std::string version_text = mutated("v1.8.0-beta.1+b.7");
    if (const auto version = parse_version(version_text)) {
      ASSERT_EQ(parse_version(version->text()).value(), *version) << "seed " << seed;
    }
    const std::string moment = mutated("2027-02-31T23:59:60Z");
    if (parse_utc_timestamp(moment)) {
      ASSERT_EQ(moment.size(), 20u) << "seed " << seed;
      ASSERT_EQ(moment[19], 'Z') << "seed " << seed;
    }
  }
}

}  // namespace updates_verify_fuzz_test
}  // namespace
}  // namespace app::updates
