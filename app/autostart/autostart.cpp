/*
 * Keeps one Desktop Entry file in the user's autostart folder in step with the user's choice. A
 * Place, built by place_of from the configuration folder, the running executable and the settings,
 * is handed to the functions, which look at the disk anew instead of sharing state. Enabling and
 * the rewrite at start both end in write_entry, while is_enabled judges the file's own text. The
 * migration handles the earlier entry first and lists the folder afterwards, so that one file is
 * not also reported as a duplicate.
 */
#include "app/autostart/autostart.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/autostart/desktop_entry.h"
#include "app/core/product.h"
#include "app/core/running_copy.h"
#include "app/settings/settings.h"
#include "platform/fs/posix_fd.h"
#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"
#include "service/logfile.h"
#include "ui_text/ui_text.h"

namespace app::autostart {
namespace {

namespace std_fs = platform::std_fs;

// Works on single bytes without the locale: 'V' becomes 'v', and bytes outside A to Z, such as the
// parts of a UTF-8 letter, pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must match first, because this form of std::equal would read past the end of a
  // shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// A bare "velucarta" is its own last component; "/opt/" gives an empty view, which
// migrate_run_entry turns away before it compares names. The result points into the caller's
// string.
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The facts of the regular file at `path`; none when there is none, it is a link or another kind
// of file, or it does not read as a Desktop Entry.
std::optional<EntryFacts> entry_facts_at(const std::string& path) {
  const auto text = std_fs::read_whole_file(path);
  if (!text) return std::nullopt;
  return read_desktop_entry(*text);
}

bool regular_file_at(const std::string& path) {
  struct stat info {};
  // lstat describes the link itself, so a link to a regular file answers false.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error and adds no terminator. A result that fills all
  // 4096 bytes may therefore be cut short and is dropped.
  if (length <= 0 || static_cast<std::size_t>(length) == buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  std::optional<std::string> program = updates::program_from_link(
      buffer, [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; });
  // The path ends up in a text file, so one that is not valid UTF-8 counts as unknown.
  if (!program || !platform::unicode::is_valid_utf8(*program)) return std::nullopt;
  return program;
}

// Writes our entry unless it already holds exactly that text.
platform::FsResult<void> write_entry(const Place& place) {
  // entry_path has a value only when the folder has one, which is what allows `*place.folder` to
  // be dereferenced further down.
  const std::optional<std::string> path = place.entry_path();
  if (!path) return std::unexpected(platform::FsError{"cartella di avvio automatico", {}});
  if (!place.program) return std::unexpected(platform::FsError{"percorso del programma", {}});
  const std::string text =
      entry_text(product::kName, place.comment, *place.program, kMinimizedArgument);
  // An entry that already matches is left untouched, so repeated starts do not rewrite it. The
  // file kind is tested first: a link whose target holds the same text does not count as up to
  // date.
  if (regular_file_at(*path)) {
    const auto current = std_fs::read_whole_file(*path);
    if (current && *current == text) return {};
  }
  std::error_code error;
  // Creates missing parents as well; a folder that already exists is no error.
  std::filesystem::create_directories(*place.folder, error);
  if (error) return std::unexpected(platform::os_error(error.value(), *place.folder));
  return std_fs::replace_file(*place.folder, entry_file_name(product::kName), text,
                              std_fs::FileAccess::UserFiles);
}

}  // namespace

std::optional<std::string> config_home(const App& app) {
  const std::optional<std::string>& own = app.folders().config_dir();
  if (!own) return std::nullopt;
  // "/x/conf/app" gives "/x/conf". This relies on the folder having no trailing slash, since
  // parent_path only strips that from "/x/conf/app/".
  return std::filesystem::path(*own).parent_path().string();
}

std::string entry_file_name(std::string_view product_name) {
  std::string name;
  for (const char c : product_name) name += c == ' ' ? '-' : ascii_lower(c);
  return name + ".desktop";
}

std::optional<std::string> Place::entry_path() const {
  if (!folder) return std::nullopt;
  return std_fs::path_in(*folder, entry_file_name(product::kName));
}

Place place_of(const App& app) {
  Place place;
  if (const auto home = config_home(app)) place.folder = std_fs::path_in(*home, "autostart");
  place.program = executable_path();
  const Settings settings = Settings::load(app);
  place.comment =
      ui_text::text(ui_text::language_from_setting(settings.language), "autostart.comment");
  return place;
}

bool is_enabled(const Place& place) {
  const std::optional<std::string> path = place.entry_path();
  if (!path) return false;
  // A file that is missing or does not parse gives no facts and so counts as disabled.
  const std::optional<EntryFacts> facts = entry_facts_at(*path);
  return facts && facts->enabled();
}

platform::FsResult<void> enable(const Place& place) { return write_entry(place); }

platform::FsResult<void> disable(const Place& place) {
  const std::optional<std::string> path = place.entry_path();
  if (!path) return std::unexpected(platform::FsError{"cartella di avvio automatico", {}});
  // An entry that is already gone is the wanted outcome, so ENOENT counts as success.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(platform::os_error(errno, *path));
  }
  return {};
}

}  // namespace app::autostart

namespace app::commands {

void write_run_entry(const autostart::Place& place) {
  // Refreshes an existing enabled entry and never creates one, so a user who removed or switched
  // off the entry keeps that choice. An unknown program path returns here too, without a log line.
  if (!autostart::is_enabled(place) || !place.program) return;
  if (!autostart::write_entry(place)) service::logfile::warn(kRunEntryNotWritten);
}

void write_run_entry(const App& app) { write_run_entry(autostart::place_of(app)); }

void apply_autostart(const autostart::Place& place, bool enabled) {
  if (enabled) {
    (void)autostart::enable(place);
    // After a successful enable this finds the same text and writes nothing. If enable failed
    // while an older enabled entry stands, it tries again and logs the failure that the discarded
    // result would hide.
    write_run_entry(place);
  } else {
    (void)autostart::disable(place);
  }
}

void apply_autostart(const App& app, bool enabled) {
  apply_autostart(autostart::place_of(app), enabled);
}

bool set_autostart(const App& app, bool enabled) {
  const autostart::Place place = autostart::place_of(app);
  apply_autostart(place, enabled);
  // The answer is read back from the disk, so a removal that failed still reports true.
  return autostart::is_enabled(place);
}

}  // namespace app::commands

namespace app::migration {

std::optional<std::string> judge_autostart_entry(std::string_view file_name, std::string_view text,
                                                 std::string_view executable_name,
                                                 std::string_view own_file_name) {
  if (executable_name.empty() || !file_name.ends_with(".desktop")) return std::nullopt;
  // Our own entry starts this same executable and would otherwise be judged a duplicate of itself.
  if (autostart::equal_ignoring_ascii_case(file_name, own_file_name)) return std::nullopt;
  const std::optional<autostart::EntryFacts> facts = autostart::read_desktop_entry(text);
  // A switched-off entry starts nothing; it may also be the user's mask over a system entry.
  if (!facts || !facts->enabled() || !facts->exec) return std::nullopt;
  const std::optional<std::string> program = autostart::exec_program(*facts->exec);
  // Only the last component counts, with exact case: "/opt/vecchia/velucarta" matches "velucarta",
  // "/opt/myvelucarta" and "/opt/Velucarta" do not.
  if (!program || autostart::last_component(*program) != executable_name) return std::nullopt;
  return std::string(file_name);
}

void migrate_run_entry(const autostart::Place& place) {
  if (!place.folder) return;
  namespace std_fs = platform::std_fs;
  const std::string own_name = autostart::entry_file_name(product::kName);

  const std::string earlier =
      std_fs::path_in(*place.folder, autostart::entry_file_name(autostart::kEarlierProductName));
  // An earlier entry that is a link fails this test and stays in place, with nothing logged.
  if (autostart::regular_file_at(earlier)) {
    const std::optional<autostart::EntryFacts> facts = autostart::entry_facts_at(earlier);
    // An entry the user had switched off does not switch autostart on by moving.
    if (facts && facts->enabled()) (void)autostart::enable(place);
    (void)::unlink(earlier.c_str());
    service::logfile::info(kMigratedLine);
  }

  // Without the program's path there is no name to compare entries with, so only the step above
  // runs.
  if (!place.program) return;
  const std::string executable(autostart::last_component(*place.program));
  if (executable.empty()) return;
  // The checks, reads and removals below go through this one descriptor, so they stay in the same
  // folder even if its path is changed meanwhile. O_NOFOLLOW makes the open fail when the folder
  // itself is a link.
  const std_fs::UniqueFd dir(
      ::open(place.folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir.valid()) return;
  std::vector<std::string> names;
  // closedir also closes the descriptor it was given. Listing through a duplicate keeps `dir` open
  // for the loop below.
  if (DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  // readdir gives no fixed order; sorting makes the order of removals and log lines repeatable.
  // Collecting the names first also means nothing is removed while the folder is being listed.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    const auto text = std_fs::read_whole_file_at(dir.get(), name.c_str());
    if (!text) continue;
    const std::optional<std::string> duplicate =
        judge_autostart_entry(name, *text, executable, own_name);
    if (!duplicate) continue;
    // Only a removal that succeeded is logged; after a failure the loop goes on to the next name.
    if (::unlinkat(dir.get(), duplicate->c_str(), 0) == 0) {
      service::logfile::info(std::string(kDuplicateRemovedLine) + *duplicate);
    }
  }
}

void migrate_run_entry(const App& app) { migrate_run_entry(autostart::place_of(app)); }

}  // namespace app::migration
