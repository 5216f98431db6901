/*
 * Keeps one labelled line for the synced folder in the user's GTK bookmarks file, or takes it out.
 * update_nav_pane_entry builds the line from the folder, read_bookmarks loads the file together
 * with the path and mode a rewrite needs, and bookmarks_with computes the new text without
 * touching the disk. The file is replaced only when that text differs from what was read. Failures
 * are logged when a line was to be added and passed over when one was to be removed.
 */
#include "app/bookmark/nav_pane_entry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <glib.h>
#include <sys/stat.h>

#include "app/autostart/autostart.h"
#include "app/core/product.h"
#include "platform/fs/posix_area.h"
#include "service/logfile.h"

namespace app::shell {
namespace {

namespace std_fs = platform::std_fs;

// Compares ranges by hand, so the answer does not depend on the locale and a negative char, as in
// UTF-8 text, is simply no letter.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme:" followed by anything, the scheme a letter and then letters, digits, "+", "-", ".".
bool is_uri(std::string_view token) {
  const std::size_t colon = token.find(':');
  // An empty token has no colon and returns here, before token[0] could be read out of range.
  if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(token[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = token[i];
    if (!ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

bool labelled_ours(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  return is_uri(line.substr(0, blank)) && line.substr(blank + 1) == product::kName;
}

void warn_nav_pane(std::string_view reason) {
  service::logfile::warn(std::string(kNavPaneLogPrefix) + std::string(reason));
}

struct BookmarksFile {
  std::string path;            // where to write: the link's target when the name is a link
  std::string text;            // empty when there is no file yet
  // Stays empty when there was no file to read or its mode could not be taken; the write then
  // creates the file with the mode of a new one.
  std::optional<mode_t> mode;  // the file's permission bits, which a rewrite keeps
};

// An empty result means failure, with `reason` set. A missing file is no failure: it gives an
// empty text and no mode.
std::optional<BookmarksFile> read_bookmarks(const std::string& name, std::string& reason) {
  BookmarksFile file{name, {}, std::nullopt};
  struct stat info {};
  // lstat looks at the name itself; stat would follow a link and the branch below would never see
  // one.
  if (::lstat(name.c_str(), &info) != 0) {
    if (errno == ENOENT) return file;
    reason = platform::os_error(errno, name).message;
    return std::nullopt;
  }
  if (S_ISLNK(info.st_mode)) {
    // With a null buffer realpath allocates the result with malloc, hence the free. A link whose
    // target is missing fails here and is reported, not treated as a new file.
    const std::unique_ptr<char, decltype(&std::free)> target(::realpath(name.c_str(), nullptr),
                                                             &std::free);
    if (!target) {
      reason = platform::os_error(errno, name).message;
      return std::nullopt;
    }
    file.path = target.get();
  }
  auto text = std_fs::read_whole_file(file.path);
  if (!text) {
    // The file can vanish between the lstat and this read; that counts as no file yet.
    if (text.error().failure == std_fs::WholeFileFailure::Missing) return file;
    // A failure that carries no errno is reported as EINVAL, so that the message does not describe
    // error 0.
    reason =
        platform::os_error(text.error().err != 0 ? text.error().err : EINVAL, file.path).message;
    return std::nullopt;
  }
  file.text = std::move(*text);
  struct stat read_from {};
  // The mask drops the file type and keeps the permission and special bits: 0100644 becomes 0644.
  if (::stat(file.path.c_str(), &read_from) == 0) file.mode = read_from.st_mode & 07777;
  return file;
}

}  // namespace

std::optional<std::string> folder_uri(const std::string& path) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) return std::nullopt;
  // Copies the text, because `uri` is freed when the function returns.
  return std::string(uri);
}

std::string bookmarks_with(std::string_view text, const std::optional<std::string>& our_line) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Steps over the line feed as well, so "a\n" gives the one line "a" and no empty line after
    // it, while blank lines in the middle are kept.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::string out;
  bool placed = false;
  for (const std::string_view line : lines) {
    if (labelled_ours(line)) {
      if (!our_line) continue;
      // Only the first labelled line is replaced; once `placed` is set, later ones fall through
      // and are copied like a stranger's line.
      if (!placed) {
        out += *our_line;
        out += '\n';
        placed = true;
        continue;
      }
    }
    out += line;
    out += '\n';
  }
  if (our_line && !placed) {
    out += *our_line;
    out += '\n';
  }
  return out;
}

void update_nav_pane_entry(const App& app, const std::optional<std::string>& folder,
                           const std_fs::ReplaceSyscalls& calls) {
  std::optional<std::string> line;
  if (folder) {
    const std::optional<std::string> uri = folder_uri(*folder);
    // Leaves before the file is read, so an entry already there stays as it is.
    if (!uri) return warn_nav_pane("percorso non assoluto: " + *folder);
    line = *uri + " " + std::string(product::kName);
  }
  const std::optional<std::string> home = autostart::config_home(app);
  if (!home) {
    if (line) warn_nav_pane("cartella di configurazione");
    return;
  }
  const std::string name = std_fs::path_in(std_fs::path_in(*home, "gtk-3.0"), "bookmarks");
  std::string reason;
  const std::optional<BookmarksFile> file = read_bookmarks(name, reason);
  if (!file) {
    if (line) warn_nav_pane(reason);
    return;
  }
  const std::string changed = bookmarks_with(file->text, line);
  // With no file the text is empty, and removing from it gives an empty text again, so this return
  // also keeps a removal from creating the folder or the file.
  if (changed == file->text) return;
  // Folder and name come from the resolved path: the rename then happens beside a link's target
  // and the link itself survives.
  const std::filesystem::path target(file->path);
  const std::string parent = target.parent_path().string();
  const std::string file_name = target.filename().string();
  // A missing folder is made as the toolkit makes it, for its owner alone: a failure shows in
  // the write.
  (void)std_fs::make_dirs(parent, /*owner_only=*/true);
  // The file is the user's: it keeps the mode it had, and a new one is made as any file.
  auto written =
      file->mode
          ? std_fs::replace_file_with_mode(parent, file_name, changed, *file->mode, calls)
          : std_fs::replace_file(parent, file_name, changed, std_fs::FileAccess::UserFiles, calls);
  if (!written && line) warn_nav_pane(written.error().message);
}

}  // namespace app::shell
