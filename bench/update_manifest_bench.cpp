// What the whole manifest check costs over its cryptographic core, on a manifest of 256 KiB (the
// fetch limit): `updates::verify_manifest` (signature texts decoded, the manifest's signature and
// global signature verified, the manifest read, its package signature checked) against the bare
// BLAKE2b-512 of the same bytes and one Ed25519 verification of that digest, straight through
// OpenSSL. Both are timed in the same iteration, alternating which goes first; "ratio" = ours /
// bare.
#include <memory>
#include <string>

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

// A beta manifest padded to the fetch limit with release notes in many languages.
std::string large_manifest(const test_support::MinisignKey& signer) {
  const std::string head = fmt::format(
      R"({{"format":1,"channel":"beta","version":"1.8.0-beta.1","pub_date":"2026-12-01T00:00:00Z",)"
      R"("expires_at":"2027-06-01T00:00:00Z","platforms":{{"linux-x86_64":{{"url":)"
      R"("https://updates.example/velucarta.AppImage","signature":"{}"}}}},"notes_i18n":{{)",
      signer.sign_text("package", "file:velucarta\tversion:1.8.0-beta.1"));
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

void BM_VerifyManifestAgainstHashAndOneVerify(benchmark::State& state) {
  const test_support::MinisignKey signer;
  const app::updates::UpdatePublicKey key = *app::updates::public_key(signer.public_key_base64());
  const std::string manifest = large_manifest(signer);
  CHECK(manifest.size() == kManifestBytes);
  const mm::Signature signature = signer.sign(manifest, "timestamp:1\tfile:latest.json");
  const std::string signature_text = test_support::signature_base64(signature);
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
        const std::unique_ptr<EVP_MD_CTX, FreeContext> verifier(EVP_MD_CTX_new());
        CHECK(EVP_DigestVerifyInit(verifier.get(), nullptr, nullptr, nullptr, pkey.get()) == 1);
        CHECK(EVP_DigestVerify(verifier.get(), signature.signature.data(),
                               signature.signature.size(), digest, length) == 1);
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest.size()));
}
BENCHMARK(BM_VerifyManifestAgainstHashAndOneVerify)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
