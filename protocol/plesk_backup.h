// The organisation's Plesk backup folder, as the Plesk backup answer describes it: whether the
// organisation has one, and if so its identity, name, size, root node and change cursor. The
// folder holds the hosting panel's backups; it is read-only unless the server says otherwise.
//
// Every member is read strictly: only "id" and "cursor" must be sent, and an absent member takes
// its default, but a member that is sent must have its JSON type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace protocol {

// The Plesk backup folder. Values, copied and compared freely; not tied to any thread.
struct PleskBackupFolder {
  // The name of a folder the server does not name.
  static std::string default_name() { return "Backup Plesk"; }

  std::string id;
  std::string name = default_name();
  bool read_only = true;
  std::uint64_t size = 0;   // bytes
  std::uint64_t files = 0;  // number of files
  std::string root_id = "0";
  std::string cursor;  // the folder's change cursor

  friend bool operator==(const PleskBackupFolder&, const PleskBackupFolder&) = default;
};

// The Plesk backup answer: the folder, or none when the organisation has no such folder.
struct PleskBackupInfo {
  std::optional<PleskBackupFolder> plesk_backup;

  friend bool operator==(const PleskBackupInfo&, const PleskBackupInfo&) = default;
};

}  // namespace protocol
