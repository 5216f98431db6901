/*
 * Keeps the settings in one JSON file in the app's configuration folder, with a single declaration
 * of the fields driving both reading and writing. Loading never fails: whatever cannot be read
 * gives default settings. Saving encodes the record, moves an unreadable file aside and then
 * replaces the file. The public functions that touch the file take the app's settings mutex and
 * call the _locked helpers, which take no lock themselves.
 */
#include "app/settings/settings.h"

#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/core/app.h"
#include "platform/encoding/uuid.h"
#include "platform/fs/posix_area.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_move.h"
#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"
#include "protocol/json_text/record.h"
#include "service/logfile.h"
#include "service/own_folder.h"

namespace app {
namespace {

namespace json_pretty = protocol::json_pretty;
namespace std_fs = platform::std_fs;

// Positions given by field_from_name count in this declaration, so reordering its members changes
// them.
constexpr const auto& kDeclaration = protocol::json_record::declaration_of<Settings>;

// The member name of a field, from the one declaration the reader uses too.
template <typename T>
std::string_view key_of(T Settings::*field) {
  std::string_view key;
  protocol::json_record::detail::each_member(kDeclaration, [&](std::size_t, const auto& member) {
    // Member pointers of different types cannot be compared, so the type is settled at compile
    // time before the pointers are. Returning false ends the walk at the match.
    if constexpr (std::is_same_v<decltype(member.field), T Settings::*>) {
      if (member.field == field) {
        key = member.key;
        return false;
      }
    }
    return true;
  });
  return key;
}

// A present value through `write`, an absent one as null.
template <typename T, typename Write>
void write_or_null(json_pretty::Object& out, std::string_view key, const std::optional<T>& v,
                   Write write) {
  if (v) {
    write(out, key, *v);
  } else {
    json_pretty::write_null_field(out, key);
  }
}

// The writers of the plain members, by the field's type.
void write_plain(json_pretty::Object& out, std::string_view key,
                 const std::optional<std::string>& v) {
  // No UTF-8 check is made on this path; local_root gets one in write_local_root before it comes
  // here.
  write_or_null(out, key, v, json_pretty::write_text_field);
}

// bool is an integral type too: without this overload the template below would take it and write 1
// or 0 where JSON needs true or false.
void write_plain(json_pretty::Object& out, std::string_view key, const std::optional<bool>& v) {
  json_pretty::write_field(out, key, [&](std::string& text) {
    text += !v ? "null" : *v ? "true" : "false";
  });
}

template <typename Integer>
requires std::is_integral_v<Integer>
void write_plain(json_pretty::Object& out, std::string_view key, const std::optional<Integer>& v) {
  json_pretty::write_field(out, key,
                           [&](std::string& text) { text += v ? std::to_string(*v) : "null"; });
}

// Picks the writer from the field's type at compile time. The exclusions and links writers look up
// their own key, so the one passed in serves the plain members only. The local root shares its
// type with other text fields, hence the flag; it is the one member whose writing can fail.
std::expected<void, Settings::Error> write_member(json_pretty::Object& out, std::string_view key,
                                                  const auto& value, bool is_local_root) {
  using Value = std::remove_cvref_t<decltype(value)>;
  if constexpr (std::is_same_v<Value, std::optional<Settings::Texts>>) {
    Settings::write_exclusions(out, value);
  } else if constexpr (std::is_same_v<Value, std::optional<Settings::TextMap>>) {
    Settings::write_links(out, value);
  } else {
    if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
      if (is_local_root) return Settings::write_local_root(out, value);
    }
    write_plain(out, key, value);
  }
  return {};
}

Settings::Error error_of(std::string_view message, platform::FsErrorKind kind) {
  return Settings::Error{std::string(message), kind};
}

std::optional<std::string> folder_of(const App& app) { return app.folders().config_dir(); }

// Loads under the lock the caller holds.
Settings load_locked(const App& app) {
  const auto path = Settings::file_path(app);
  // No folder, a failed read and a text that does not parse all end in default settings, and the
  // caller cannot tell which it was. An update on a damaged file therefore starts from the
  // defaults, and keep_unreadable preserves the old text.
  if (!path) return {};
  auto text = std_fs::read_whole_file(*path);
  if (!text) return {};
  auto record = Settings::parse(*text);
  if (!record) return {};
  return std::move(*record);
}

// A file at the name that exists and does not read is renamed aside, so the save cannot erase
// it; anything that is not a regular file, or is missing, is left to the replacing write.
std::expected<void, Settings::Error> keep_unreadable(const App& app, const std::string& folder) {
  const std::string path = std_fs::path_in(folder, Settings::kFileName);
  auto text = std_fs::read_whole_file(path);
  if (text) {
    // The file reads and parses, so the replacing write loses nothing that was not loadable.
    if (Settings::parse(*text)) return {};
  } else if (text.error().failure == std_fs::WholeFileFailure::Missing ||
             text.error().failure == std_fs::WholeFileFailure::NotRegular) {
    return {};
  }
  // Both names of the move are resolved against this one open folder, which is also what gets
  // synced afterwards.
  std_fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(platform::os_error(errno, folder));
  const std::string base = fmt::format("{}{}{}", Settings::kFileName, Settings::kUnreadableSuffix,
                                       app.clock().unix_secs());
  // A name already taken is not overwritten: the next attempt adds a number, so the tries are
  // base, base-2, base-3 and so on. The loop ends with a completed move or an error.
  for (unsigned attempt = 1;; ++attempt) {
    const std::string aside = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
    auto moved = std_fs::move_no_replace(std_fs::system_move_syscalls(), dir.get(),
                                         std::string(Settings::kFileName), dir.get(), aside,
                                         /*is_dir=*/false);
    if (!moved) {
      return std::unexpected(platform::os_error(
          moved.error().err,
          std_fs::path_in(folder, moved.error().at_target ? aside : Settings::kFileName)));
    }
    if (*moved == std_fs::MoveResult::Moved) {
      // Makes the rename durable before the caller writes the new file; if the sync fails, the
      // save stops here.
      if (const int err = std_fs::sync_dir(dir.get()); err != 0) {
        return std::unexpected(platform::os_error(err, folder));
      }
      service::logfile::warn("impostazioni illeggibili messe da parte: " +
                             std_fs::path_in(folder, aside));
      return {};
    }
  }
}

// The caller must hold the settings mutex, since the check for an unreadable file and the
// replacing write have to be one step to other threads. Only the final write goes through the
// given calls; the move aside uses the system's.
std::expected<void, Settings::Error> save_locked(
    const App& app, const Settings& record,
    const std_fs::ReplaceSyscalls& calls = std_fs::system_replace_syscalls()) {
  const std::optional<std::string> folder = folder_of(app);
  if (!folder) {
    return std::unexpected(error_of(Settings::kNoConfigFolder, platform::FsErrorKind::NotFound));
  }
  if (auto made = service::make_own_folder_logged(*folder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  // Encoded before anything on disk is moved, so a record that cannot be written, such as one with
  // a local root that is not UTF-8, leaves the present file where it is.
  auto text = record.encode();
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto kept = keep_unreadable(app, *folder); !kept) return std::unexpected(kept.error());
  return std_fs::replace_file(*folder, Settings::kFileName, *text, std_fs::FileAccess::OwnerOnly,
                              calls);
}

// Clears what binds the record to an account but keeps the server's address as the last one used.
// The other settings stay as they are.
std::expected<Settings, Settings::Error> forget(const App& app, bool after_wipe) {
  return Settings::update(app, [after_wipe](Settings& record) {
    // Without this test a second call would find no server and overwrite the remembered address
    // with nothing.
    if (record.server_url) {
      record.last_server_url = std::move(record.server_url);
      // A moved-from optional still holds a value, so without the reset the field would be written
      // as a text and not as null.
      record.server_url.reset();
    }
    record.email.reset();
    record.local_root.reset();
    // Only ever set here: forgetting an account the ordinary way leaves an earlier mark in place.
    if (after_wipe) record.wiped = true;
  });
}

}  // namespace

std::optional<std::size_t> Settings::field_from_name(std::string_view name) {
  const int position = kDeclaration.position_of(name);
  // An unknown name gives a negative position, which the cast below would turn into a huge index.
  if (position < 0) return std::nullopt;
  return static_cast<std::size_t>(position);
}

void Settings::write_exclusions(json_pretty::Object& out, const std::optional<Texts>& v) {
  write_or_null(out, key_of(&Settings::exclusions), v, json_pretty::write_text_list_field);
}

void Settings::write_links(json_pretty::Object& out, const std::optional<TextMap>& v) {
  write_or_null(out, key_of(&Settings::links), v, json_pretty::write_text_map_field);
}

// A path on a POSIX system can hold any bytes, but JSON text is UTF-8. A path with a lone 0xFF
// byte is refused, not altered, because a changed path would name another folder. An absent value
// passes and is written as null.
std::expected<void, Settings::Error> Settings::write_local_root(
    json_pretty::Object& out, const std::optional<std::string>& v) {
  if (v && !platform::unicode::is_valid_utf8(*v)) {
    return std::unexpected(error_of(kPathNotUtf8, platform::FsErrorKind::InvalidName));
  }
  write_plain(out, key_of(&Settings::local_root), v);
  return {};
}

void Settings::write_delete_threshold(json_pretty::Object& out, std::optional<std::uint64_t> v) {
  write_plain(out, key_of(&Settings::delete_threshold), v);
}

// Goes through the same integer overload as encode does, so both give the same text: 8080 for a
// set port, null for none.
void Settings::write_proxy_port(json_pretty::Object& out, std::optional<std::uint16_t> v) {
  write_plain(out, key_of(&Settings::proxy_port), v);
}

// Walks the declaration and writes each member, absent ones as null. The walk stops at the first
// member that fails, and the half-written text is dropped with the error.
std::expected<std::string, Settings::Error> Settings::encode() const {
  std::string text;
  json_pretty::Object top(text, 0);
  std::optional<Error> failure;
  protocol::json_record::detail::each_member(kDeclaration, [&](std::size_t, const auto& member) {
    bool is_local_root = false;
    // As in key_of, the pointers can be compared only where the types agree; other types keep the
    // flag false.
    if constexpr (std::is_same_v<decltype(member.field), std::optional<std::string> Settings::*>) {
      is_local_root = member.field == &Settings::local_root;
    }
    auto written = write_member(top, member.key, this->*(member.field), is_local_root);
    if (!written) failure = std::move(written.error());
    return written.has_value();
  });
  if (failure) return std::unexpected(std::move(*failure));
  // Must come before the text is returned, since it completes the object that the members were
  // written into.
  top.finish();
  return text;
}

std::expected<Settings, protocol::DecodeError> Settings::parse(std::string_view text) {
  // One level above the limit: the reader refuses the opening that would use its last unit.
  protocol::json_text::TextReader reader(text, kNestingLevels + 1);
  return protocol::json_text::read_body<Settings>(reader);
}

std::expected<std::string, Settings::Error> Settings::file_path(const App& app) {
  const std::optional<std::string> folder = folder_of(app);
  if (!folder) {
    return std::unexpected(error_of(kNoConfigFolder, platform::FsErrorKind::NotFound));
  }
  return std_fs::path_in(*folder, kFileName);
}

Settings Settings::load(const App& app) {
  const std::lock_guard lock(app.settings_mutex());
  return load_locked(app);
}

std::expected<void, Settings::Error> Settings::save(const App& app, const Settings& record,
                                                    const std_fs::ReplaceSyscalls& calls) {
  const std::lock_guard lock(app.settings_mutex());
  return save_locked(app, record, calls);
}

// The mutex is held from the read to the write, so no other load, save or update in this process
// comes between and no change is lost. The callback runs under it too and should stay short. On
// success the result is the record as saved.
std::expected<Settings, Settings::Error> Settings::update(
    const App& app, const std::function<void(Settings&)>& change) {
  const std::lock_guard lock(app.settings_mutex());
  Settings record = load_locked(app);
  change(record);
  if (auto saved = save_locked(app, record); !saved) return std::unexpected(saved.error());
  return record;
}

// Gives the same identifier on every call, even while the file cannot be written. An identifier in
// the file wins; otherwise one is drawn and parked in the app until a save succeeds. Only a
// failure to draw random bytes is an error.
std::expected<std::string, platform::RandomError> Settings::ensure_device_id(const App& app) {
  const std::lock_guard lock(app.settings_mutex());
  Settings record = load_locked(app);
  if (record.device_id) return *record.device_id;
  // Shared by all callers through the app, and touched here only under the settings mutex.
  std::optional<std::string>& unsaved = app.unsaved_device_id();
  if (!unsaved) {
    auto drawn = platform::new_uuid_v4();
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    unsaved = std::move(*drawn);
  }
  record.device_id = unsaved;
  // Copied out first, because the reset below empties the place it is read from.
  std::string id = *unsaved;
  // A failed save is not reported: the parked identifier stays, and the next call tries to save
  // that same one again.
  if (save_locked(app, record)) unsaved.reset();
  return id;
}

std::expected<Settings, Settings::Error> Settings::forget_account(const App& app) {
  return forget(app, false);
}

std::expected<Settings, Settings::Error> Settings::forget_account_after_wipe(const App& app) {
  return forget(app, true);
}

// Needs all three parts, so there is no binding after forget, which clears each of them.
std::optional<AccountBinding> Settings::account_binding() const {
  if (!server_url || !email || !local_root) return std::nullopt;
  return AccountBinding{*server_url, *email, *local_root};
}

}  // namespace app
