// The application's configuration as the program carries it: one JSON document compiled in
// (product, version, identifier, the main window, the page's content-security policy, the
// Debian package settings and the updater's settings), and the typed record the shell builds
// the application from. Both come from the same constants, so they cannot disagree.
//
// The updater key is a build setting (VELUCARTA_UPDATER_PUBKEY). Until the maker sets it the
// document carries the placeholder, no key parses out of it and updates stay off.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/signature.h"

namespace app::config {

// The one update site; the manifest of the stable channel sits below it.
inline constexpr std::string_view kUpdateSite = "https://aggiornamenti.velucarta.example";
inline constexpr std::string_view kUpdateEndpoint =
    "https://aggiornamenti.velucarta.example/stable/latest.json";
// The page the windows open, and the built page the release embeds.
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr std::string_view kFrontendDist = "../dist";
// What every page of ours may reach: its own origin, and images also as data: addresses.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; connect-src 'self'";
inline constexpr std::string_view kPackageName = "desktop-app";

struct WindowConfig {
  std::string label;
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool centered = true;
  std::string page;

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;

  friend bool operator==(const UpdaterConfig&, const UpdaterConfig&) = default;
};

// The Debian package the build produces.
struct BundleConfig {
  std::vector<std::string> targets;
  std::vector<std::string> icons;
  std::string category;
  std::string homepage;
  std::vector<std::string> resources;
  bool create_updater_artifacts = true;

  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  std::string content_security_policy;
  std::string frontend_dist;
  BundleConfig bundle;
  UpdaterConfig updater;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The configuration as a record.
AppConfig app_config();

// The configuration document: UTF-8 JSON with two-blank indentation and LF line ends, ending
// with a line feed.
std::string_view embedded_config();

// The key at "plugins" > "updater" > "pubkey" of a configuration document, read as the updater
// reads it: text that does not parse, a missing member or a value that is not a string count as
// no key, as do the placeholder and a text that yields no key.
std::optional<updates::UpdatePublicKey> updater_pubkey_of(std::string_view document);

}  // namespace app::config

namespace app::main {

// The updater key of the embedded configuration, read anew at every call.
std::optional<updates::UpdatePublicKey> updater_pubkey();

}  // namespace app::main
