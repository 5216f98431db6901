/*
 * Keeps the record of a pending wipe in two places: the access token in the keychain, the rest as
 * JSON in a file of the data folder. Saving stores the token before the file, and loading starts
 * from the file, so without the file there is no record. Loading joins both parts into a Pending
 * and tells an unreadable record from a keychain that gave no usable answer. Keychain calls run
 * under the limit in PendingAccess, so callers must expect them to fail.
 */
#include "service/wipe/pending.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/encoding/sha256.h"
#include "protocol/compact_json.h"
#include "protocol/json_text/record.h"
#include "service/limited_call.h"
#include "service/own_folder.h"
#include "service/state/state_file.h"

namespace service {

namespace fs = platform::std_fs;

namespace {

using KeychainRead = std::expected<std::optional<std::string>, std::string>;
using KeychainChange = std::expected<void, std::string>;

// What the token's entry holds: its text, no entry (none), or no answer in time (an error).
std::expected<std::optional<std::string>, std::monostate> read_token(const PendingAccess& access) {
  // The call captures its own copies of the keychain pointer and the service name, so it does not
  // depend on `access` once it has started.
  auto answer = run_limited_call<KeychainRead>(
      access.keychain_limit, [keychain = access.keychain, service = access.keychain_service] {
        return keychain->read_secret(service, kPendingWipeUser);
      });
  // The outer test is for an answer that did not come in time, the inner one for an error the
  // keychain reported; callers see both as the same failure. A missing entry is no error and comes
  // back as an empty optional.
  if (!answer || !*answer) return std::unexpected(std::monostate{});
  return std::move(**answer);
}

// Writes the entry when a token is given and deletes it when there is none. True means that the
// answer came in time and reported success.
bool change_token(const PendingAccess& access, std::optional<std::string> token) {
  auto answer = run_limited_call<KeychainChange>(
      access.keychain_limit,
      [keychain = access.keychain, service = access.keychain_service, token = std::move(token)] {
        return token ? keychain->write_secret(service, kPendingWipeUser, *token)
                     : keychain->delete_secret(service, kPendingWipeUser);
      });
  return answer && *answer;
}

std::optional<PendingFile> read_file(const std::string& data_dir) {
  return state::record_of(state::read_state_file<PendingFile>(
      fs::path_in(data_dir, kPendingWipeFile), &PendingFile::from_json));
}

// The token is passed separately because it may come from the file or from the keychain;
// `file.access_token` is not looked at here.
Pending from_file(PendingFile file, std::string token) {
  return Pending{std::move(file.server_url),
                 std::move(file.device_id),
                 std::move(token),
                 std::move(file.refresh_fingerprint),
                 file.report,
                 file.created};
}

// The file and the token, as far as they can be had.
struct Loaded {
  // Kept beside the record so that pending_wipe_matches can still compare the file's values when
  // the token could not be read.
  std::optional<PendingFile> file;
  std::expected<Pending, PendingLoadFailure> record =
      std::unexpected(PendingLoadFailure::Unreadable);
};

Loaded load_parts(const PendingAccess& access) {
  Loaded loaded;
  loaded.file = read_file(access.data_dir);
  if (!loaded.file) return loaded;
  // A token in the file itself is used first and spares the keychain call. Files written by
  // to_json have none, so those go on to the keychain.
  if (loaded.file->access_token && !loaded.file->access_token->empty()) {
    loaded.record = from_file(*loaded.file, *loaded.file->access_token);
    return loaded;
  }
  auto token = read_token(access);
  if (!token) {
    loaded.record = std::unexpected(PendingLoadFailure::KeychainUnavailable);
  } else if (*token && !(*token)->empty()) {
    // A missing or empty entry matches neither branch and leaves the record at its initial
    // Unreadable.
    loaded.record = from_file(*loaded.file, std::move(**token));
  }
  return loaded;
}

}  // namespace

PendingAccess PendingAccess::desktop(std::string data_dir, std::string keychain_service) {
  return PendingAccess{std::move(data_dir), std::move(keychain_service),
                       std::make_shared<platform::OsKeychain>(),
                       std::make_shared<platform::SystemClock>()};
}

std::string_view save_error_words(const PendingSaveError& error) {
  // No file-system kind means that the keychain step of the save failed.
  if (!error.fs_kind) return "keychain";
  using platform::FsErrorKind;
  switch (*error.fs_kind) {
    case FsErrorKind::NotFound:
      return "not found";
    case FsErrorKind::AlreadyExists:
      return "already exists";
    case FsErrorKind::NotADirectory:
      return "not a directory";
    case FsErrorKind::IsADirectory:
      return "is a directory";
    case FsErrorKind::DirNotEmpty:
      return "directory not empty";
    case FsErrorKind::Locked:
      return "resource busy";
    case FsErrorKind::PermissionDenied:
      return "permission denied";
    case FsErrorKind::InvalidName:
      return "invalid filename";
    case FsErrorKind::PathTooLong:
      return "filename too long";
    case FsErrorKind::NoSpace:
      return "no storage space";
    case FsErrorKind::Symlink:
      return "symbolic link";
    case FsErrorKind::Other:
      return "other error";
  }
  return "other error";
}

std::expected<PendingFile, protocol::DecodeError> PendingFile::from_json(std::string_view text) {
  return protocol::json_text::read_body<PendingFile>(text);
}

// The access token is left out on purpose of the split: `save` puts it in the keychain. The
// ordered JSON type writes the members in the order they are added here.
std::string PendingFile::to_json() const {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  counts["removed_files"] = report.removed_files;
  counts["errors"] = report.errors;
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["server_url"] = server_url;
  value["device_id"] = device_id;
  value["refresh_fingerprint"] = refresh_fingerprint;
  value["report"] = std::move(counts);
  value["created"] = created;
  return protocol::compact_json(value);
}

std::optional<Pending> Pending::from_session(const protocol::StoredCredentials& session,
                                             std::uint64_t removed, std::uint64_t errors,
                                             platform::Clock& clock) {
  // Without an access token there is nothing to build: `load` would report such a record as
  // Unreadable.
  if (!session.access_token || session.access_token->empty()) return std::nullopt;
  // The refresh token goes in only as its digest. The `service::` prefix is needed because the
  // member of the same name hides the function inside Pending.
  return Pending{session.server_url,    session.device_id,
                 *session.access_token, service::refresh_fingerprint(session.refresh_token),
                 {removed, errors},     clock.unix_secs()};
}

std::expected<void, PendingSaveError> Pending::save(const PendingAccess& access,
                                                    const Pending& pending,
                                                    const fs::ReplaceSyscalls& calls) {
  if (auto made = service::make_own_folder_logged(access.data_dir); !made) {
    return std::unexpected(PendingSaveError{made.error().kind});
  }
  // The token goes before the file, so a failure between the two steps can leave a token without
  // its file, but not a new file whose token was never stored.
  if (!change_token(access, pending.access_token)) {
    return std::unexpected(PendingSaveError{std::nullopt});
  }
  const PendingFile file{pending.server_url, pending.device_id, pending.refresh_fingerprint,
                         pending.report,     pending.created,   std::nullopt};
  auto written = fs::replace_file(access.data_dir, kPendingWipeFile, file.to_json(),
                                  fs::FileAccess::OwnerOnly, calls);
  if (!written) return std::unexpected(PendingSaveError{written.error().kind});
  return {};
}

std::expected<Pending, PendingLoadFailure> Pending::load(const PendingAccess& access) {
  return load_parts(access).record;
}

// The file goes first because the other functions look for it: once it is gone, a token whose
// deletion failed is no longer picked up. Neither result is reported.
void Pending::remove(const PendingAccess& access) {
  (void)::unlink(fs::path_in(access.data_dir, kPendingWipeFile).c_str());
  (void)change_token(access, std::nullopt);
}

// The record holds only a digest of the refresh token, so the credentials made here cannot carry
// the token itself.
protocol::StoredCredentials Pending::device_credentials() const {
  return protocol::StoredCredentials{server_url, "", device_id, "", access_token};
}

std::string refresh_fingerprint(std::string_view refresh_token) {
  platform::Sha256 digest;
  digest.update(refresh_token);
  return digest.finish();
}

bool wipe_pending_exists(const std::string& data_dir) {
  struct stat st {};
  // lstat does not follow a symbolic link, so even a dangling one counts as present. The content
  // is not read, and any failure of the call counts as absent.
  return ::lstat(fs::path_in(data_dir, kPendingWipeFile).c_str(), &st) == 0;
}

bool pending_wipe_matches(const PendingAccess& access,
                          const protocol::StoredCredentials& credentials) {
  const Loaded loaded = load_parts(access);
  const bool readable =
      loaded.record.has_value() || loaded.record.error() == PendingLoadFailure::KeychainUnavailable;
  // A keychain without an answer is accepted, since the server address and the fingerprint both
  // come from the file. An Unreadable record, such as one whose token entry is missing, never
  // matches.
  if (!readable || !loaded.file) return false;
  return loaded.file->server_url == credentials.server_url &&
         loaded.file->refresh_fingerprint == refresh_fingerprint(credentials.refresh_token);
}

}  // namespace service
