/*
 * Builds the configuration record from compile-time constants, writes it out as JSON text and
 * reads the updater key back out of such text. app_config() fills the record, write_document()
 * turns it into the document, and embedded_config() keeps that text for the life of the process.
 * updater_pubkey() takes the key from the document rather than from the record, so it goes through
 * the same reading as a document handed to updater_pubkey_of().
 */
#include "app/core/embedded_config.h"

#include <nlohmann/json.hpp>

#include "app/core/product.h"
#include "app/core/updater_key.h"

namespace app::config {

AppConfig app_config() {
  AppConfig config;
  config.product_name = std::string(product::kName);
  config.version = std::string(product::kVersion);
  config.identifier = std::string(product::kAppId);
  config.main_window = WindowConfig{
      .label = "main",
      .title = std::string(product::kName),
      .width = 940,
      .height = 640,
      .min_width = 720,
      .min_height = 440,
      .resizable = true,
      .centered = true,
      .page = std::string(kStartPage),
  };
  config.content_security_policy = std::string(kContentSecurityPolicy);
  config.frontend_dist = std::string(kFrontendDist);
  config.bundle = BundleConfig{
      .targets = {"deb"},
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"},
      .category = "Productivity",
      .homepage = "https://www.velucarta.example",
      .resources = {"avvisi-terze-parti.txt"},
      .create_updater_artifacts = true,
  };
  config.updater = UpdaterConfig{
      .endpoints = {std::string(kUpdateEndpoint)},
      .pubkey = std::string(kBuiltUpdaterPubkey),
      .require_signed_version = true,
  };
  return config;
}

namespace {

// The ordered JSON type writes members in the order they are listed here, so moving an entry
// changes the text of the document.
std::string write_document(const AppConfig& config) {
  using Json = nlohmann::ordered_json;
  const WindowConfig& window = config.main_window;
  // A braced list becomes an object when every element is a pair that starts with a text, and an
  // array otherwise. Json::array states outright that the windows are a list, even though there is
  // only one.
  Json document = {
      {"productName", config.product_name},
      {"version", config.version},
      {"identifier", config.identifier},
      {"build", {{"frontendDist", config.frontend_dist}}},
      {"app",
       {{"windows", Json::array({{{"label", window.label},
                                  {"title", window.title},
                                  {"width", window.width},
                                  {"height", window.height},
                                  {"minWidth", window.min_width},
                                  {"minHeight", window.min_height},
                                  {"resizable", window.resizable},
                                  {"center", window.centered},
                                  {"url", window.page}}})},
        {"security", {{"csp", config.content_security_policy}}}}},
      {"bundle",
       {{"active", true},
        {"targets", config.bundle.targets},
        {"icon", config.bundle.icons},
        {"category", config.bundle.category},
        {"homepage", config.bundle.homepage},
        {"resources", config.bundle.resources},
        {"createUpdaterArtifacts", config.bundle.create_updater_artifacts}}},
      {"plugins",
       {{"updater",
         {{"endpoints", config.updater.endpoints},
          {"pubkey", config.updater.pubkey},
          {"requireSignedVersion", config.updater.require_signed_version}}}}},
  };
  // dump(2) adds no line feed of its own after the closing brace, and it throws if a text is not
  // valid UTF-8.
  return document.dump(2) + "\n";
}

}  // namespace

std::string_view embedded_config() {
  // Built once, on the first call, even when several threads arrive together. The returned view
  // points into this static, so callers may keep it while the program runs.
  static const std::string document = write_document(app_config());
  return document;
}

std::optional<updates::UpdatePublicKey> updater_pubkey_of(std::string_view document) {
  // The last argument turns exceptions off: text that does not parse gives a discarded value
  // instead of a throw.
  const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, false);
  std::string text;
  if (!parsed.is_discarded()) {
    const nlohmann::json* at = &parsed;
    // Goes down one level per name. The object test must come before the lookup, because indexing
    // a const value by a missing name is undefined. With {"plugins":[]} the first step succeeds
    // and the second stops at the array.
    for (const char* member : {"plugins", "updater", "pubkey"}) {
      if (!at->is_object() || !at->contains(member)) {
        at = nullptr;
        break;
      }
      at = &(*at)[member];
    }
    if (at != nullptr && at->is_string()) text = at->get<std::string>();
  }
  auto key = updates::public_key(text);
  // Callers learn only that there is no key, not which step failed.
  if (!key) return std::nullopt;
  return *std::move(key);
}

}  // namespace app::config

namespace app::main {

std::optional<updates::UpdatePublicKey> updater_pubkey() {
  return config::updater_pubkey_of(config::embedded_config());
}

}  // namespace app::main
