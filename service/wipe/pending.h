// The record of a remote wipe the server has not acknowledged yet: ".~sync-wipe-pending.json" in
// the data folder, kept until the server accepts or refuses the confirmation, or until it is
// found unreadable or older than 30 days. It survives restarts and the data folder's clearing.
//
// The file is compact JSON, members in this order:
//   {"server_url":"…","device_id":"…","refresh_fingerprint":"<64 hex>",
//    "report":{"removed_files":N,"errors":M},"created":<seconds since 1970>}
// replaced whole through "<name>.tmp" and made durable (platform/fs/whole_file.h). Reading takes
// the members in any order and skips unknown ones; every member is required, and a repeated
// member, a wrong type or anything but white space after the object makes the file unreadable,
// as does anything but a regular file of valid UTF-8 at the name (service/state/state_file.h).
//
// The access token is never written into the file: it is kept in the OS keychain, under the
// application identifier with the user name "wipe-pending", apart from the session's entry. A
// file written by an earlier version may still carry it as "access_token", and is read with it.
// Every keychain call runs on a worker of its own, waited for at most a limit (8 s in
// production): a keychain that never answers (a locked collection awaiting its prompt) must not
// hold up the wipe, and a call that did not answer is a keychain that is unavailable for now,
// which is not the same as an entry that is missing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/whole_file.h"
#include "platform/keychain/keychain.h"
#include "protocol/credentials.h"
#include "protocol/decode_error.h"
#include "protocol/json_record.h"
#include "protocol/report_bodies.h"

namespace service {

inline constexpr std::string_view kPendingWipeFile = ".~sync-wipe-pending.json";
// The keychain entry's user name, under the application identifier.
inline constexpr std::string_view kPendingWipeUser = "wipe-pending";
// A record older than this is dropped unsent.
inline constexpr std::uint64_t kPendingWipeMaxAgeS = 2'592'000;

// Where the record lives and what reaches it: the data folder, the keychain entry of its token
// and the clock that dates it. A plain value; the keychain and the clock are shared.
struct PendingAccess {
  std::string data_dir;
  std::string keychain_service;  // the application identifier
  std::shared_ptr<platform::KeychainBackend> keychain;
  std::shared_ptr<platform::Clock> clock;
  std::chrono::milliseconds keychain_limit{8000};

  // The desktop's keychain and the system clock.
  static PendingAccess desktop(std::string data_dir, std::string keychain_service);
};

// Why a record was not saved: a step on the disk (with its kind) or the keychain.
struct PendingSaveError {
  std::optional<platform::FsErrorKind> fs_kind;  // none: the keychain failed or did not answer

  friend bool operator==(const PendingSaveError&, const PendingSaveError&) = default;
};

// The failure in a few English words: "permission denied", "no storage space", …, "keychain".
std::string_view save_error_words(const PendingSaveError& error);

// Why no record was loaded.
enum class PendingLoadFailure : std::uint8_t {
  Unreadable,           // no file, a damaged one, or a record without a token anywhere
  KeychainUnavailable,  // the file reads but the keychain gave no answer about the token
};

// The record as its file holds it.
struct PendingFile {
  std::string server_url;
  std::string device_id;
  std::string refresh_fingerprint;
  protocol::WipeDoneReport report;
  std::uint64_t created = 0;
  // Only ever read: files of an earlier version kept the token here.
  std::optional<std::string> access_token;

  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare_secret<PendingFile>(
        "PendingFile", r::required("server_url", &PendingFile::server_url),
        r::required("device_id", &PendingFile::device_id),
        r::required("refresh_fingerprint", &PendingFile::refresh_fingerprint),
        r::required("report", &PendingFile::report), r::required("created", &PendingFile::created),
        r::optional("access_token", &PendingFile::access_token));
  }

  static std::expected<PendingFile, protocol::DecodeError> from_json(std::string_view text);
  // The file's compact text; never the token.
  std::string to_json() const;

  friend bool operator==(const PendingFile&, const PendingFile&) = default;
};

struct Pending {
  std::string server_url;
  std::string device_id;
  std::string access_token;
  std::string refresh_fingerprint;
  protocol::WipeDoneReport report;
  std::uint64_t created = 0;  // seconds since 1970

  // The record of the wiped session with the wipe's counts, dated now; none when the session
  // holds no access token.
  static std::optional<Pending> from_session(const protocol::StoredCredentials& session,
                                             std::uint64_t removed, std::uint64_t errors,
                                             platform::Clock& clock);

  // Creates the data folder when missing, keeps the token in the keychain (a failure there
  // writes nothing else), then replaces the file. A save that fails or is cut short before the
  // rename leaves the former record's file as it was.
  [[nodiscard]] static std::expected<void, PendingSaveError> save(
      const PendingAccess& access, const Pending& pending,
      const platform::std_fs::ReplaceSyscalls& calls = platform::std_fs::system_replace_syscalls());
  [[nodiscard]] static std::expected<Pending, PendingLoadFailure> load(const PendingAccess& access);
  // Deletes the file and the token's entry; failures are ignored.
  static void remove(const PendingAccess& access);

  // The credentials a client confirms with: the record's server, device and token, no e-mail
  // and no refresh token.
  protocol::StoredCredentials device_credentials() const;

  friend bool operator==(const Pending&, const Pending&) = default;
};

// SHA-256 of the refresh token, 64 lower-case hexadecimal digits.
std::string refresh_fingerprint(std::string_view refresh_token);

// True when the record's file is there (its metadata can be read).
bool wipe_pending_exists(const std::string& data_dir);

// True when the record belongs to that session: the same server address exactly and the
// fingerprint of its refresh token. A keychain that does not answer for the token does not
// make a record that reads otherwise belong to nobody.
bool pending_wipe_matches(const PendingAccess& access,
                          const protocol::StoredCredentials& credentials);

}  // namespace service
