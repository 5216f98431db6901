/*
 * Downloads an update package beside the running program, verifies its signature and version, and
 * renames it over the program. The three steps run in that order on one DownloadedPackage, which
 * owns the temporary file and its descriptor and removes the file unless install has renamed it.
 * The verifier is fed while the bytes arrive, so verify does not read the file again.
 */
#include "app/updates/package.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bridge/start_config.h"
#include "app/core/seams.h"
#include "app/core/signature.h"
#include "app/core/updater_setup.h"
#include "http/core/answers.h"
#include "http/core/http_core.h"
#include "http/proxy/decide.h"
#include "http/url.h"
#include "platform/text/unicode.h"
#include "service/logfile.h"
#include "service/signin/client_profile.h"

namespace app::updates {

namespace {

constexpr std::size_t kPiece = 256 * 1024;

// Reads errno, so it must be called before anything else that could change it.
std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A bare file name has an empty parent path; "." keeps the temporary file and the folder sync in
// the current directory.
std::string folder_of(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// write may take only part of the data, so the loop advances by what was taken. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

DownloadedPackage::DownloadedPackage(PendingUpdate update, std::string program, std::string path,
                                     int fd)
    : update_(std::move(update)), program_(std::move(program)), path_(std::move(path)), fd_(fd) {}

// The source is left with descriptor -1 and an empty path, so its destructor neither closes the
// descriptor nor deletes the file that now belongs to the new object.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : update_(std::move(other.update_)),
      program_(std::move(other.program_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      verifier_(std::move(other.verifier_)),
      verified_(other.verified_) {}

DownloadedPackage::~DownloadedPackage() { discard(); }

// Each handle is reset as it is released, so a second call does nothing. An empty path means there
// is no file to remove.
void DownloadedPackage::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

std::expected<DownloadedPackage, std::string> download(const App& app, PendingUpdate update) {
  const UpdaterSetup& setup = app.seams().updater;
  if (!can_replace(setup.running_copy)) {
    return std::unexpected(std::string("questa copia del programma non si aggiorna da sé"));
  }
  const auto url = http::Url::parse(update.url);
  if (!url || url->scheme() != "https") {
    return std::unexpected("indirizzo del pacchetto non HTTPS: " + update.url);
  }
  const auto device = bridge::device_info(app);
  http::HttpClientConfig profile =
      ::service::client_profile(device ? std::optional(*device) : std::nullopt);
  // Set after the profile is built, so it holds whatever the profile chose.
  profile.allow_plain_http = false;
  limit_transfers(profile, setup.download_limits);
  const http::ClientEnvironment& environment = app.seams().client_environment;
  const std::optional<std::string> proxy =
      http::updater_proxy(update.url, environment.proxy_sources.resolver_for(profile.proxy));
  auto agent = http::HttpCore::build_agent(profile, proxy, environment);
  if (!agent) return std::unexpected(http::map_transport_error(agent.error()).text());

  const std::string& program = *setup.running_copy.program;
  // The file lies in the program's own folder because rename cannot cross file systems. mkostemp
  // replaces the six X with a unique ending.
  std::string path = folder_of(program) + "/." +
                     std::filesystem::path(program).filename().string() + ".aggiornamento-XXXXXX";
  // Exclusive and 0600: nobody else can have opened it, and it cannot run before it verified.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error("pacchetto non creato"));
  // From here the package owns file and descriptor, so each early return below also deletes the
  // partial download.
  DownloadedPackage package(std::move(update), program, std::move(path), fd);

  http::transport::Request request;
  request.url = package.update_.url;
  auto answer = (*agent)->send(request);
  if (!answer) return std::unexpected(http::map_transport_error(answer.error()).text());
  // The agent serves this one request: whatever the answer leaves unread is never drained,
  // which from a server that keeps its body coming would take the whole overall limit.
  answer->close_connection();
  if (answer->status() != 200) {
    return std::unexpected("HTTP " + std::to_string(answer->status()) + " da " + request.url);
  }
  const std::string too_large =
      "pacchetto oltre il limite di " + std::to_string(setup.package_limit) + " byte";
  // Refuses early when the server announces too much. The header may be absent or wrong, so the
  // loop below counts the bytes as well.
  if (const auto length = answer->content_length(); length && *length > setup.package_limit) {
    return std::unexpected(too_large);
  }
  std::vector<char> piece(kPiece);
  for (;;) {
    const auto got = answer->read(piece.data(), piece.size());
    if (!got) {
      const auto& failure = answer->body_failure();
      return std::unexpected(failure ? http::map_transport_error(*failure).text()
                                     : std::string("pacchetto interrotto"));
    }
    if (*got == 0) break;
    // size_ never exceeds the limit, so this subtraction cannot wrap, whereas adding first could.
    // With a limit of 100 and 90 stored, 10 more bytes pass and 11 are refused before being
    // written.
    if (*got > setup.package_limit - package.size_) return std::unexpected(too_large);
    if (!write_all(package.fd_, piece.data(), *got)) {
      return std::unexpected(system_error("pacchetto non scritto"));
    }
    package.verifier_.update(std::string_view(piece.data(), *got));
    package.size_ += *got;
  }
  return package;
}

// Checks the signature over the downloaded bytes first, then that the signed version is the one
// expected. verified_ is set only when both hold, and install refuses a package without it.
std::expected<void, std::string> verify(const App& app, DownloadedPackage& package) {
  if (package.verified_) return {};
  const std::optional<UpdatePublicKey>& key = app.seams().updater.key;
  if (!key) {
    return std::unexpected(std::string(signature_error_text(SignatureError::KeyNotConfigured)));
  }
  const std::string_view text = platform::unicode::trim_white_space(package.update_.signature);
  if (text.empty())
    return std::unexpected(std::string(signature_error_text(SignatureError::Unsigned)));
  auto signature = parse_signature(*key, text);
  if (!signature) return std::unexpected(std::string(signature_error_text(signature.error())));
  if (auto checked = package.verifier_.finish(key->key, *signature); !checked) {
    return std::unexpected(std::string(signature_error_text(SignatureError::BadSignature)) + ": " +
                           std::string(platform::minisign::error_text(checked.error())));
  }
  // The version rides in the trusted comment, which the global signature has just covered.
  const std::optional<std::string> signed_text = signed_version(text);
  std::optional<SemanticVersion> signed_for;
  if (signed_text) {
    if (auto parsed = parse_version(*signed_text)) signed_for = *std::move(parsed);
  }
  const auto pending = parse_version(package.update_.version);
  // Without this a genuine package of another version would pass: one signed for 1.7.3 is refused
  // when 1.7.4 is pending. A version that is missing or does not parse is refused too.
  if (!signed_for || !pending || *signed_for != *pending) {
    return std::unexpected("pacchetto firmato per la versione " +
                           signed_text.value_or("(nessuna)") + ", atteso " +
                           package.update_.version);
  }
  package.verified_ = true;
  return {};
}

// Takes the package by value, so a return before the rename destroys it and deletes the file,
// leaving the old program in place.
std::expected<void, std::string> install(DownloadedPackage package) {
  if (!package.verified_) return std::unexpected(std::string("pacchetto non verificato"));
  if (::fchmod(package.fd_, 0755) != 0) return std::unexpected(system_error("permessi"));
  // The contents must reach the disk before the rename; otherwise a crash could leave the
  // program's name on an incomplete file.
  if (::fsync(package.fd_) != 0) return std::unexpected(system_error("scrittura su disco"));
  const std::string folder = folder_of(package.program_);
  // Opened before the rename, so a folder that cannot be opened fails the install while the old
  // program is still there.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return std::unexpected(system_error("cartella del programma"));
  if (::rename(package.path_.c_str(), package.program_.c_str()) != 0) {
    // The message is built before close, which may change errno.
    const std::string failure = system_error("sostituzione del programma");
    ::close(folder_fd);
    return std::unexpected(failure);
  }
  // The file now is the program: nothing may remove it any more.
  package.path_.clear();
  if (::fsync(folder_fd) != 0) {
    // The new program is in place and runs at the restart; only its durability across a crash
    // right now is in doubt, which is no reason to call the install failed.
    service::logfile::warn(system_error("aggiornamento installato, cartella non sincronizzata"));
  }
  ::close(folder_fd);
  return {};
}

}  // namespace app::updates
