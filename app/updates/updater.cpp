/*
 * Collects the settings in a builder, then reads the manifest from the endpoints in turn and lets
 * the comparator decide. An endpoint that cannot be fetched gives way to the next, while the first
 * manifest that arrives settles the result, even when it cannot be read. The comparator's yes is
 * what allows the offered URL and signature to be used.
 */
#include "app/updates/updater.h"

#include <utility>

#include "app/core/manifest.h"
#include "http/core/updater_fetch.h"

namespace app::updates {

Updater::Builder::Builder(http::HttpClientConfig profile, http::ClientEnvironment environment,
                          SemanticVersion running)
    : profile_(std::move(profile)),
      environment_(std::move(environment)),
      running_(std::move(running)) {}

std::expected<void, std::string> Updater::Builder::endpoints(std::vector<http::Url> urls) {
  if (urls.empty()) return std::unexpected(std::string("nessun indirizzo del manifesto"));
  for (const http::Url& url : urls) {
    if (url.scheme() != "https") {
      return std::unexpected("indirizzo del manifesto non HTTPS: " + url.text());
    }
  }
  // Stored only once every URL has passed, so a refused list leaves the earlier endpoints in
  // place.
  endpoints_ = std::move(urls);
  return {};
}

void Updater::Builder::target(std::string platform_key) { target_ = std::move(platform_key); }

void Updater::Builder::version_comparator(VersionComparator comparator) {
  comparator_ = std::move(comparator);
}

void Updater::Builder::proxy(http::Url url) { proxy_ = std::move(url); }

std::expected<Updater, std::string> Updater::Builder::build() && {
  // All three refusals come before the first move, so a refused `build` leaves the builder's
  // settings whole.
  if (endpoints_.empty()) return std::unexpected(std::string("nessun indirizzo del manifesto"));
  if (!target_) return std::unexpected(std::string("nessuna piattaforma"));
  if (!comparator_) return std::unexpected(std::string("nessun criterio di confronto"));
  Updater updater;
  updater.profile_ = std::move(profile_);
  // The proxy chosen for the update site is used as given, not decided again per request.
  updater.profile_.proxy = proxy_ ? http::proxy::ProxySetting::manual(proxy_->text())
                                  : http::proxy::ProxySetting::none();
  updater.environment_ = std::move(environment_);
  updater.running_ = std::move(running_);
  updater.endpoints_ = std::move(endpoints_);
  updater.target_ = *std::move(target_);
  updater.comparator_ = std::move(comparator_);
  return updater;
}

std::expected<std::optional<PendingUpdate>, std::string> Updater::check() const {
  std::string failure;
  for (const http::Url& endpoint : endpoints_) {
    auto fetched = http::fetch_for_updater(endpoint.text(), profile_, kManifestLimit, environment_);
    if (!fetched) {
      // Overwritten by each failing endpoint: with several, the caller sees only the last one's
      // text.
      failure = fetched.error().text();
      continue;
    }
    // The fetch worked but brought no manifest, which counts as a failure of this endpoint only.
    if (!*fetched) {
      failure = "manifesto non trovato: " + endpoint.text();
      continue;
    }
    auto manifest = decode_manifest(**fetched);
    // From here on a fault returns at once; later endpoints are not asked to make up for a bad
    // manifest.
    if (!manifest) return std::unexpected("manifesto non valido: " + manifest.error().message());
    auto version = parse_version(manifest->version);
    if (!version) return std::unexpected(version.error().text());
    OfferedRelease offered{.version = *std::move(version), .url = {}, .signature = {}};
    // Without an entry for the target, URL and signature stay empty and the comparator still gets
    // the offer.
    if (const auto entry = manifest->platforms.find(target_); entry != manifest->platforms.end()) {
      auto url = http::Url::parse(entry->second.url);
      if (!url)
        return std::unexpected("indirizzo del pacchetto non valido: " + url.error().message);
      offered.url = *std::move(url);
      offered.signature = entry->second.signature;
    }
    // A comparator must accept only offers with both a URL and a signature, since both are
    // dereferenced below; `verified_release_filter` keeps to this.
    if (!comparator_(running_, offered)) return std::optional<PendingUpdate>();
    return std::optional<PendingUpdate>(PendingUpdate{.version = offered.version.text(),
                                                      .url = offered.url->text(),
                                                      .signature = *offered.signature,
                                                      .target = target_});
  }
  // Reached only when every endpoint failed; `build` refuses an empty list, so `failure` has been
  // set by then.
  return std::unexpected(failure);
}

}  // namespace app::updates
