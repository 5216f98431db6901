// The world of the update tests: an application handle whose client environment trusts the test
// CA and sends every name to loopback, an update site (testing/servers/update_site.h), a signing key of
// Debian's minisign program that is the configured updater key, and a copy of a program in a
// scratch folder that the running copy names, so an install replaces that copy and nothing else.
//
// `publish` puts a release on the site the way the maker's build does: the package file, the
// manifest naming its URL and signature, and the manifest's signature file.
//
// Neither copied nor moved; its parts are safe to use from the threads the tests start.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.h"
#include "app/core/platform_keys.h"
#include "app/core/seams.h"
#include "app/core/signature.h"
#include "app/core/updater_setup.h"
#include "http/proxy/decide.h"
#include "platform/clock.h"
#include "platform/fs/posix_test_support.h"
#include "testing/app/fake_shell.h"
#include "testing/manual_clock.h"
#include "testing/minisign_signer.h"
#include "testing/servers/update_site.h"

namespace test_support {

struct UpdateWorldOptions {
  app::updates::Packaging packaging = app::updates::Packaging::Unknown;
  // The wall clock the application starts with, seconds since 1970.
  std::uint64_t unix_secs = 1'700'000'000;
  std::uint64_t package_limit = app::updates::kPackageLimit;
  app::updates::TransferLimits check_limits = app::updates::kCheckLimits;
  app::updates::TransferLimits download_limits = app::updates::kDownloadLimits;
  // Whether the world's key is the configured updater key; without, nothing verifies.
  bool key_configured = true;
  // The service's start and its credential store, for tests that run a service beside the
  // updates; none starts nothing.
  app::bridge::StartService start = {};
  app::bridge::OpenStore open_store = {};
  // How long an installed update waits for the service's stop; none is the product's limit.
  std::optional<std::chrono::milliseconds> install_waits_for_stop = std::nullopt;
};

// One published release.
struct PublishedRelease {
  std::string manifest;
  std::string manifest_signature;  // the ".sig" file's text
  std::string package;             // the package's bytes
  std::string package_url;
  std::string package_signature;
};

class UpdateWorld {
 public:
  // The program the copy holds before any update.
  static constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";

  explicit UpdateWorld(UpdateWorldOptions options = {});
  UpdateWorld(const UpdateWorld&) = delete;
  UpdateWorld& operator=(const UpdateWorld&) = delete;

  // The signer shared by every world of the program (making a key runs the program).
  static const MinisignTool& signer();

  // A manifest of `channel` naming `version` with a package at `package_url` signed for
  // `signed_version` (the same version unless given), expiring at `expires_at`.
  std::string manifest(std::string_view channel, std::string_view version,
                       std::string_view package_url, std::string_view package_signature,
                       std::string_view expires_at = "2030-01-01T00:00:00Z") const;
  // The package bytes of a version: a shell script that writes its arguments to the file named by
  // $VELUCARTA_TEST_MARK.
  static std::string package_of(std::string_view version);
  // A package signature with a trusted comment naming `version`.
  static std::string package_signature(std::string_view package, std::string_view version);

  // Publishes `version` on `channel` below `prefix` ("" for the site's root).
  PublishedRelease publish(std::string_view channel, std::string_view version,
                           std::string_view prefix = "",
                           std::string_view expires_at = "2030-01-01T00:00:00Z");

  // The update site setting and channel setting, saved.
  void set_settings(std::optional<std::string> channel, std::optional<std::string> site);

  // The log's lines, each "LEVEL message".
  std::vector<std::string> log_lines() const;
  // The program file's bytes now.
  std::string program_bytes() const;
  // Names in the program's folder.
  std::vector<std::string> program_folder() const;

  platform::std_fs::test::ScratchDir home;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<platform::SystemClock> network_clock = std::make_shared<platform::SystemClock>();
  http::proxy::DecisionCache cache{*network_clock};
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  UpdateSite site;
  app::updates::UpdatePublicKey key;
  std::string program;  // the running copy's program file
  std::string platform_key = app::updates::platform_key();
  app::App app;
};

}  // namespace test_support
