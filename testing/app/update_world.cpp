/*
 * Builds an application over a scratch home whose updater points at a loopback site, and puts
 * signed releases on that site. The constructor prepares the key and the old program file first,
 * since the updater setup carries both. Publishing signs twice: the package, then the manifest
 * that quotes the package's signature. The program readers go to the disk on each call, so they
 * show what an install left behind.
 */
#include "testing/app/update_world.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include <sys/stat.h>

#include "app/core/running_copy.h"
#include "app/core/seams.h"
#include "app/core/updater_setup.h"
#include "app/settings/settings.h"
#include "platform/check.h"
#include "service/logfile.h"
#include "testing/http_client_env.h"
#include "testing/log_lines.h"

namespace test_support {

namespace {

app::updates::UpdatePublicKey key_of(const MinisignTool& tool) {
  auto key = app::updates::public_key(tool.public_key_base64());
  CHECK(key.has_value(), "the minisign program's key reads");
  return *key;
}

std::string make_program(const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/velucarta";
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // mode changes; a newly created file has no execute bits of its own.
  std::ofstream(path, std::ios::binary) << UpdateWorld::kOldProgram;
  CHECK(::chmod(path.c_str(), 0755) == 0, "the program copy is executable");
  return path;
}

app::App make_app(const std::string& home, std::shared_ptr<ManualClock> clock,
                  std::shared_ptr<FakeShell> shell, http::ClientEnvironment environment,
                  app::updates::UpdaterSetup setup, const UpdateWorldOptions& options) {
  app::bridge::Seams seams{.start = options.start,
                           .open_store = options.open_store,
                           .client_environment = std::move(environment),
                           .install_waits_for_stop = options.install_waits_for_stop,
                           .updater = std::move(setup)};
  return app::App(app::AppFolders::from({home, home + "/conf", home + "/data", std::nullopt}),
                  clock, shell, std::move(seams));
}

}  // namespace

// Made on the first call and never deleted, so it stays usable while other statics are destroyed
// at exit.
const MinisignTool& UpdateWorld::signer() {
  static const MinisignTool* const tool = new MinisignTool;
  return *tool;
}

// Members are built in the header's declaration order, whatever the order here. The application
// must stay declared last: its arguments read the home, both clocks, the cache, the shell, the
// site, the key and the program, and it is destroyed before them.
UpdateWorld::UpdateWorld(UpdateWorldOptions options)
    : clock(std::make_shared<ManualClock>(0, options.unix_secs)),
      site(shared_test_ca()),
      key(key_of(signer())),
      program(make_program(home.path() + "/bin")),
      app(make_app(
          home.path(), clock, shell,
          http::core_test::loopback_environment(network_clock, cache, shared_test_ca().ca_pem()),
          app::updates::UpdaterSetup{
              .builtin_site = site.url() + "/builtin",
              .key = options.key_configured ? std::optional(key) : std::nullopt,
              .running_copy = {.program = program, .packaging = options.packaging},
              .package_limit = options.package_limit,
              .check_limits = options.check_limits,
              .download_limits = options.download_limits,
          },
          options)) {
  CHECK(service::logfile::init(home.path() + "/logs").has_value(), "the test log opens");
}

std::string UpdateWorld::manifest(std::string_view channel, std::string_view version,
                                  std::string_view package_url, std::string_view package_signature,
                                  std::string_view expires_at) const {
  // The ordered type keeps the keys as written. Nothing checks the signature against the package,
  // so a test can pass a mismatched pair.
  nlohmann::ordered_json manifest = {
      {"format", 1},
      {"channel", channel},
      {"version", version},
      {"pub_date", "2023-01-01T00:00:00Z"},
      {"expires_at", expires_at},
      {"notes_i18n", {{"en", "Notes of " + std::string(version)}, {"it", "Note della versione"}}},
      {"platforms", {{platform_key, {{"url", package_url}, {"signature", package_signature}}}}},
  };
  return manifest.dump(2);
}

// The version appears only in the script's comment line, which is enough to make two versions
// differ in bytes. Run as /x/velucarta with the argument --a, it writes two lines, /x/velucarta
// and --a.
std::string UpdateWorld::package_of(std::string_view version) {
  return "#!/bin/sh\n# velucarta " + std::string(version) +
         "\nprintf '%s\\n' \"$0\" \"$@\" > \"$VELUCARTA_TEST_MARK\"\n";
}

std::string UpdateWorld::package_signature(std::string_view package, std::string_view version) {
  return signer().sign_text(
      package, "timestamp:1700000000\tfile:velucarta\tversion:" + std::string(version));
}

// A prefix needs its leading slash: "/builtin", "stable" and "1.2.0" give
// /builtin/stable/1.2.0/velucarta and /builtin/stable/latest.json, below the address the
// constructor sets as the built-in site.
PublishedRelease UpdateWorld::publish(std::string_view channel, std::string_view version,
                                      std::string_view prefix, std::string_view expires_at) {
  PublishedRelease release;
  const std::string folder = std::string(prefix) + "/" + std::string(channel);
  const std::string package_path = folder + "/" + std::string(version) + "/velucarta";
  release.package = package_of(version);
  release.package_url = site.url() + package_path;
  release.package_signature = package_signature(release.package, version);
  release.manifest =
      manifest(channel, version, release.package_url, release.package_signature, expires_at);
  // Signs the exact text served below; formatting the manifest again after this would break the
  // signature.
  release.manifest_signature = signer().sign_text(release.manifest);
  site.put(package_path, release.package);
  site.put(folder + "/latest.json", release.manifest);
  site.put(folder + "/latest.json.sig", release.manifest_signature);
  return release;
}

// Both settings are overwritten on each call, so passing none for one clears it.
void UpdateWorld::set_settings(std::optional<std::string> channel,
                               std::optional<std::string> update_site) {
  auto saved = app::Settings::update(app, [&](app::Settings& settings) {
    settings.update_channel = channel;
    settings.update_site = update_site;
  });
  CHECK(saved.has_value(), "the test's settings are saved");
}

std::vector<std::string> UpdateWorld::log_lines() const {
  return log_lines_in(home.path() + "/logs");
}

// Gives an empty string when the program file cannot be opened.
std::string UpdateWorld::program_bytes() const {
  std::ifstream in(program, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The names come in no fixed order, and files an install leaves beside the program are listed too.
std::vector<std::string> UpdateWorld::program_folder() const {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(program).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace test_support
