// What the whole manifest check costs over the same work done bare, on a manifest of 256 KiB
// (the fetch limit): `updates::verify_manifest` (signature texts decoded, the manifest's signature
// and global signature verified, the manifest read, its package signature's global signature
// checked) against the bare BLAKE2b-512 of the same bytes, the same three Ed25519 verifications
// straight through OpenSSL, and a read of the whole manifest as JSON that builds no value (ours
// reads it straight into its record). Both are timed in the same iteration, alternating which
// goes first; "ratio" = ours / bare.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/updates/verify.h"
#include "bench/ratio.h"
#include "platform/check.h"
#include "testing/minisign_signer.h"

namespace {

namespace mm = platform::minisign;
constexpr std::size_t kManifestBytes = 256 * 1024;

constexpr std::string_view kPackageComment = "file:velucarta\tversion:1.8.0-beta.1";

// A beta manifest padded to the fetch limit with release notes in many languages.
std::string large_manifest(const test_support::MinisignKey& signer) {
  const std::string head = fmt::format(
      R"({{"format":1,"channel":"beta","version":"1.8.0-beta.1","pub_date":"2026-12-01T00:00:00Z",)"
      R"("expires_at":"2027-06-01T00:00:00Z","platforms":{{"linux-x86_64":{{"url":)"
      R"("https://updates.example/velucarta.AppImage","signature":"{}"}}}},"notes_i18n":{{)",
      signer.sign_text("package", kPackageComment));
  std::string text = head;
  for (int i = 0; text.size() < kManifestBytes - 300; ++i) {
    text += fmt::format(R"({}"l{:05}":"{}")", i == 0 ? "" : ",", i, std::string(200, 'n'));
  }
  text += "}}";
  text.append(kManifestBytes - text.size(), ' ');
  return text;
}

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void ed25519_verifies(EVP_PKEY* key, const mm::SignatureBytes& signature,
                      const unsigned char* message, std::size_t length) {
  const std::unique_ptr<EVP_MD_CTX, FreeContext> verifier(EVP_MD_CTX_new());
  CHECK(EVP_DigestVerifyInit(verifier.get(), nullptr, nullptr, nullptr, key) == 1);
  CHECK(EVP_DigestVerify(verifier.get(), signature.data(), signature.size(), message, length) ==
        1);
}

// What a global signature covers: the signature followed by the trusted comment.
void global_signature_verifies(EVP_PKEY* key, const mm::Signature& signature) {
  std::vector<unsigned char> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(),
                 signature.trusted_comment.end());
  ed25519_verifies(key, signature.global_signature, covered.data(), covered.size());
}

void BM_VerifyManifestAgainstBareChecks(benchmark::State& state) {
  const test_support::MinisignKey signer;
  const app::updates::UpdatePublicKey key = *app::updates::public_key(signer.public_key_base64());
  const std::string manifest = large_manifest(signer);
  CHECK(manifest.size() == kManifestBytes);
  const mm::Signature signature = signer.sign(manifest, "timestamp:1\tfile:latest.json");
  const std::string signature_text = test_support::signature_base64(signature);
  // Ed25519 signs alike every time, so this is the package signature the manifest carries.
  const mm::Signature package = signer.sign("package", kPackageComment);
  const app::updates::VerifyContext context{
      "1.7.3", {"linux-x86_64"}, 1798761600, app::updates::UpdateChannel::Beta};
  const std::unique_ptr<EVP_PKEY, FreeKey> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, key.key.key.data(), key.key.key.size()));

  bench::ratio(
      state,
      [&] {
        auto release = app::updates::verify_manifest(key, manifest, signature_text, context);
        CHECK(release.has_value() && release->has_value(), "the large manifest verifies");
        benchmark::DoNotOptimize(release);
      },
      [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        CHECK(EVP_Digest(manifest.data(), manifest.size(), digest, &length, EVP_blake2b512(),
                         nullptr) == 1);
        ed25519_verifies(pkey.get(), signature.signature, digest, length);
        global_signature_verifies(pkey.get(), signature);
        global_signature_verifies(pkey.get(), package);
        CHECK(nlohmann::json::accept(manifest), "the large manifest is JSON");
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest.size()));
}
BENCHMARK(BM_VerifyManifestAgainstBareChecks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
