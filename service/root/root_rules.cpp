/*
 * Judges a folder by its canonical form, held in turn against the home folder, the application's
 * own folders and a fixed list; the first broken rule ends the check, and every refusal carries
 * the same error kind.
 */
#include "service/root/root_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "service/state/root_paths.h"

namespace service {
namespace {

// Folders of the system that hold no user's documents; a folder inside them may be chosen.
constexpr std::array<std::string_view, 21> kSystemFolders{
    "/bin",  "/boot", "/dev",          "/etc",     "/lib",    "/lib64",   "/opt",
    "/proc", "/root", "/run",          "/sbin",    "/srv",    "/sys",     "/tmp",
    "/usr",  "/var",  "/Applications", "/Library", "/System", "/Volumes", "/private"};

std::unexpected<ServiceErrorView> refused() {
  return std::unexpected(ServiceErrorView::of(ServiceErrorKind::LocalFolder));
}

}  // namespace

std::expected<void, ServiceErrorView> forbidden_root_reason(
    const std::string& folder, const std::optional<std::string>& home,
    std::span<const std::string> own_folders) {
  // Asked of the text as given, before canonical_root, so an empty or relative path ends here.
  if (!folder.starts_with('/')) return refused();
  const std::string root = canonical_root(folder);
  // The leading slash counts as a component: "/" has one and is refused, "/USR-not-there" has two.
  if (path_components(root).size() < 2) return refused();
  if (home && same_path(canonical_root(*home), root)) return refused();
  for (const std::string& own : own_folders) {
    const std::string area = canonical_root(own);
    if (path_inside(root, area) || path_inside(area, root)) return refused();
  }
  if (std::find(kSystemFolders.begin(), kSystemFolders.end(), root) != kSystemFolders.end()) {
    return refused();
  }
  return {};
}

}  // namespace service
