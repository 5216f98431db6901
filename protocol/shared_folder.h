// The folders other users share with the signed-in user, as the shared-folder list answer
// describes them: each one's identity and owner, the user's rights on it, whether it is
// read-only, its root node and change cursor, and an optional web link and two counters for
// display.
//
// A share is read-only unless the server says otherwise, and a right the server leaves out is
// refused: the safe reading of a share the server describes sparingly. Identity, owner, rights,
// root and cursor are read strictly; the link and the counters are only shown, and an odd value
// there is dropped instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol {

// The user who shares the folder.
struct SharedOwner {
  std::string id;
  std::string display_name;

  friend bool operator==(const SharedOwner&, const SharedOwner&) = default;
};

// The user's rights on a share; each is refused when the server leaves it out. The array form
// lists them in this order: view, edit, download.
struct SharedPermissions {
  bool view = false;
  bool edit = false;
  bool download = false;

  friend bool operator==(const SharedPermissions&, const SharedPermissions&) = default;
};

// One shared folder. Values, copied and compared freely; not tied to any thread.
struct SharedFolder {
  std::string id;
  std::string name;
  SharedOwner owner;
  SharedPermissions permissions;
  bool read_only = true;
  std::optional<std::string> shared_at;  // as the server writes it, not read as a time
  std::string root_id = "0";
  std::string cursor;                  // the share's change cursor
  std::optional<std::string> web_url;  // passed the web-link check
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint64_t> file_count;

  friend bool operator==(const SharedFolder&, const SharedFolder&) = default;
};

// The shared-folder list answer, in the server's order; an answer that lists nothing is empty.
struct SharedList {
  std::vector<SharedFolder> shared;

  friend bool operator==(const SharedList&, const SharedList&) = default;
};

}  // namespace protocol
