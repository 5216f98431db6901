// The user's settings: one record, "impostazioni.json" in the configuration folder, read afresh
// by every reader (each applying its own default to an absent field) and written whole. There is
// no copy in memory, so a change is seen by the next reader at once and the fields no command
// sets survive every save.
//
// The file, as written: one JSON object, "{" on the first line, then all 29 members in the order
// of the record below, one per line, indented by two blanks, `"name": value`, an absent field as
// null; lists and maps one element per line one level deeper (empty ones as [] and {}), map
// members in byte order of their names; "}" on a line of its own with no line break after it.
//
// What reads: exactly one JSON object with only blanks, tabs, carriage returns and line feeds
// around it (a byte-order mark or anything after it does not read), keys matched exactly, an
// unknown key skipped with its value (which must be well-formed), null or a missing key for an
// absent field, no key twice, every value of its field's kind and range (no fraction or exponent
// in an integer), at most 128 levels of nesting in the whole document. A file that does not read
// counts as a whole: every field is absent.
//
// Guarding: every save, and every load-change-save sequence, runs under the application handle's
// settings lock (`App::settings_mutex`), through `Settings::update` for the sequences. The lock
// is never held by a caller of these functions and nothing else is locked under it but the log.
//
// Keeping what cannot be read: a save that would replace a file that exists but does not read
// first renames it to "impostazioni.json.illeggibile-<seconds since 1970>" (with "-2", "-3", ...
// when that name is taken) and logs it, so one bad byte never costs the account binding, the
// device identifier and every preference at the next change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/encodings.h"
#include "http/proxy/proxy_entry.h"
#include "platform/encoding/random.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/whole_file.h"
#include "platform/keychain/keychain.h"
#include "protocol/json_pretty.h"
#include "protocol/json_record.h"
#include "protocol/json_signed.h"

namespace app {

class App;

// The account the service is started for.
struct AccountBinding {
  std::string server_url;
  std::string email;
  std::string local_root;

  friend bool operator==(const AccountBinding&, const AccountBinding&) = default;
};

struct Settings {
  static constexpr std::string_view kFileName = "impostazioni.json";
  static constexpr std::size_t kFieldCount = 29;
  // The document may hold this many levels of arrays and objects, the top object included.
  static constexpr std::uint8_t kNestingLevels = 128;
  // The keychain entry of the manual proxy's password (service: the application identifier).
  static constexpr std::string_view kProxyPasswordUser = "proxy";
  // The error of a save when the configuration folder cannot be named.
  static constexpr std::string_view kNoConfigFolder = "cartella di configurazione";
  // The error of a save whose synced root is not UTF-8 text.
  static constexpr std::string_view kPathNotUtf8 = view::kPathNotUtf8;
  // The suffix of a file set aside because it did not read, before the seconds since 1970.
  static constexpr std::string_view kUnreadableSuffix = ".illeggibile-";

  using Error = platform::FsError;
  using Texts = std::vector<std::string>;
  using TextMap = std::map<std::string, std::string>;

  // The fields, in the file's order; absent: not stored.
  std::optional<std::string> language;
  std::optional<std::string> device_id;
  std::optional<std::string> server_url;
  std::optional<std::string> email;
  std::optional<std::string> local_root;  // a folder path, held as UTF-8 text
  std::optional<std::string> last_server_url;
  std::optional<bool> wiped;
  std::optional<std::int64_t> share_review_dismissed_ms;
  std::optional<std::string> update_channel;
  std::optional<std::string> update_site;
  std::optional<bool> notifications;
  std::optional<std::string> proxy_mode;
  std::optional<std::string> proxy_url;
  std::optional<TextMap> links;
  std::optional<std::uint64_t> delete_threshold;
  std::optional<bool> confirm_deletes;
  std::optional<Texts> exclusions;
  std::optional<std::string> theme;
  std::optional<std::uint64_t> bandwidth_up_kbps;
  std::optional<std::uint64_t> bandwidth_down_kbps;
  std::optional<std::string> proxy_host;
  std::optional<std::uint16_t> proxy_port;
  std::optional<std::string> proxy_user;
  std::optional<bool> notify_shares;
  std::optional<bool> notify_revoked;
  std::optional<bool> notify_conflicts;
  std::optional<bool> notify_errors;
  std::optional<std::int64_t> notify_snooze_until_ms;
  std::optional<bool> welcome_shown;

  friend bool operator==(const Settings&, const Settings&) = default;

  // The field's index (0..28) for a member name, compared exactly; none for any other name,
  // whose value a reader skips.
  static std::optional<std::size_t> field_from_name(std::string_view name);

  // The whole document as written, or the failure of a synced root that is not UTF-8.
  [[nodiscard]] std::expected<std::string, Error> encode() const;
  // The record of a document, or why it does not read.
  [[nodiscard]] static std::expected<Settings, protocol::DecodeError> parse(std::string_view text);

  // The member encoders: each appends one member to the indented output.
  static void write_exclusions(protocol::json_pretty::Object& out, const std::optional<Texts>& v);
  static void write_links(protocol::json_pretty::Object& out, const std::optional<TextMap>& v);
  [[nodiscard]] static std::expected<void, Error> write_local_root(
      protocol::json_pretty::Object& out, const std::optional<std::string>& v);
  static void write_delete_threshold(protocol::json_pretty::Object& out,
                                     std::optional<std::uint64_t> v);
  static void write_proxy_port(protocol::json_pretty::Object& out, std::optional<std::uint16_t> v);

  // The path of the file, or kNoConfigFolder when the folder cannot be named.
  [[nodiscard]] static std::expected<std::string, Error> file_path(const App& app);
  // Never fails: no folder, no file, a file that cannot be read or does not read all give the
  // record with every field absent. Logs nothing, changes nothing on disk.
  static Settings load(const App& app);
  // Writes the whole record (creating the folder), setting an unreadable file aside first. On
  // failure the old file is whole.
  // `calls` are the system calls of the replacing write, a seam for tests.
  [[nodiscard]] static std::expected<void, Error> save(
      const App& app, const Settings& record,
      const platform::std_fs::ReplaceSyscalls& calls = platform::std_fs::system_replace_syscalls());
  // The one load-change-save sequence: under the settings lock loads the record, lets `change`
  // change it and saves it. The saved record, or the save's error (then nothing changed on disk).
  [[nodiscard]] static std::expected<Settings, Error> update(
      const App& app, const std::function<void(Settings&)>& change);

  // The device identifier, drawn (a version-4 UUID) and stored at the first use. An identifier
  // that could not be stored is kept for the handle's lifetime, so one run sends one identifier,
  // and the next call tries to store it again. Fails only when the random generator does.
  [[nodiscard]] static std::expected<std::string, platform::RandomError> ensure_device_id(
      const App& app);
  // Moves server_url to last_server_url (when present) and clears server_url, email and
  // local_root; after a remote wipe also sets wiped. The saved record or the save's error.
  [[nodiscard]] static std::expected<Settings, Error> forget_account(const App& app);
  [[nodiscard]] static std::expected<Settings, Error> forget_account_after_wipe(const App& app);

  // The three account fields when all are present (an empty text counts as present).
  std::optional<AccountBinding> account_binding() const;

  // The proxy choice. A manual proxy's password is read from the keychain on a worker waited
  // for at most `timeout`; a failure, a missing entry, an empty text or no answer in time all
  // mean no password.
  http::proxy::ProxySetting proxy_setting() const;
  http::proxy::ProxySetting proxy_setting(std::shared_ptr<platform::KeychainBackend> keychain,
                                          std::chrono::milliseconds timeout) const;

  // The object form only, and the whole document's depth counted (unknown values included).
  static constexpr auto json_declaration() {
    namespace r = protocol::json_record;
    return r::declare_with<Settings>(
        r::FrameOptions{.object_only = true, .unknown_in_budget = true}, "Settings",
        r::optional("language", &Settings::language),
        r::optional("device_id", &Settings::device_id),
        r::optional("server_url", &Settings::server_url), r::optional("email", &Settings::email),
        r::optional("local_root", &Settings::local_root),
        r::optional("last_server_url", &Settings::last_server_url),
        r::optional("wiped", &Settings::wiped),
        r::optional<r::OptionalOf<r::I64>>("share_review_dismissed_ms",
                                           &Settings::share_review_dismissed_ms),
        r::optional("update_channel", &Settings::update_channel),
        r::optional("update_site", &Settings::update_site),
        r::optional("notifications", &Settings::notifications),
        r::optional("proxy_mode", &Settings::proxy_mode),
        r::optional("proxy_url", &Settings::proxy_url), r::optional("links", &Settings::links),
        r::optional("delete_threshold", &Settings::delete_threshold),
        r::optional("confirm_deletes", &Settings::confirm_deletes),
        r::optional("exclusions", &Settings::exclusions), r::optional("theme", &Settings::theme),
        r::optional("bandwidth_up_kbps", &Settings::bandwidth_up_kbps),
        r::optional("bandwidth_down_kbps", &Settings::bandwidth_down_kbps),
        r::optional("proxy_host", &Settings::proxy_host),
        r::optional("proxy_port", &Settings::proxy_port),
        r::optional("proxy_user", &Settings::proxy_user),
        r::optional("notify_shares", &Settings::notify_shares),
        r::optional("notify_revoked", &Settings::notify_revoked),
        r::optional("notify_conflicts", &Settings::notify_conflicts),
        r::optional("notify_errors", &Settings::notify_errors),
        r::optional<r::OptionalOf<r::I64>>("notify_snooze_until_ms",
                                           &Settings::notify_snooze_until_ms),
        r::optional("welcome_shown", &Settings::welcome_shown));
  }
};

}  // namespace app
