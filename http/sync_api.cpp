/*
 * Turns a Space into the request path segments that lead to it and into a text for logs, and
 * checks the form of share ids. Both switches name each kind and have no default, so a new kind
 * needs a case in both.
 */
#include "http/sync_api.h"

#include <algorithm>

namespace http {

std::vector<std::string> Space::write_path_prefix(std::span<const std::string> segments) const {
  std::vector<std::string> path;
  switch (kind_) {
    case Kind::Personal:
      break;
    case Kind::Workspace:
      path = {"workspaces", id_};
      break;
    case Kind::Shared:
      path = {"shared", id_};
      break;
    case Kind::PleskBackup:
      path = {"plesk-backup"};
      break;
  }
  path.insert(path.end(), segments.begin(), segments.end());
  return path;
}

bool is_share_id(std::string_view id) {
  // all_of is true of an empty range, so the empty id is refused first.
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Space::text() const {
  switch (kind_) {
    case Kind::Personal:
      return "personal";
    case Kind::Workspace:
      return "workspace " + id_;
    case Kind::Shared:
      return "shared " + id_;
    case Kind::PleskBackup:
      return "plesk-backup";
  }
  return {};
}

}  // namespace http
