// How a server or catalogue name becomes a valid local folder name, how a free name is found
// when the wanted one is taken, and which file stem a member's database gets.
//
// Names are compared only through the policy's normalize_name and then byte for byte: letter
// case is never folded beyond what the policy itself does (the Linux policy folds nothing and
// keeps NFC and NFD spellings apart). Everything here is stateless and runs on the fleet
// thread; nothing reserves a chosen name until the caller creates the folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/fs/name_policy.h"

namespace service {

// The names the fleet gives the folders it creates; the application may put translated texts
// in their place.
struct FolderNames {
  std::string workspaces_folder;
  std::string app_name;
  std::string archived_folder;
  std::string shares_folder;
  std::string shares_aside_folder;
  std::string share_item_template;  // with the placeholders "{name}" and "{owner}"
  std::string plesk_aside_folder;

  // The Italian defaults.
  static FolderNames default_();

  friend bool operator==(const FolderNames&, const FolderNames&) = default;
};

}  // namespace service

namespace service::state {

// Appends `text` with each of " * / : < > ? \ |, every code point below 32 and every code point
// from 127 to 159 replaced by "_".
void replace_forbidden_name_chars(std::string& out, std::string_view text);

// A valid local folder name made from `name` (a server or catalogue name): forbidden characters
// replaced, cut to 100 characters, no trailing dots or blanks, no leading tildes or dots; a
// name that is left empty or is OS junk becomes "_" and the cleaned `fallback` (a server id).
// On Linux the result is always one path component: not empty, not "." or "..", without "/"
// or NUL, within 255 bytes.
std::string local_folder_name(platform::NamePolicy policy, std::string_view name,
                              std::string_view fallback);

// `base`, or the first of "{base} (2)", "{base} (3)" ... whose normalised form `taken` does
// not reject. `taken` receives candidates in normalised form.
std::string unique_folder_name(platform::NamePolicy policy, std::string_view base,
                               const std::function<bool(const std::string&)>& taken);

// Appends `id` with every character other than an ASCII letter, digit or "-" replaced by one
// "_".
void id_file_chars(std::string& out, std::string_view id);

// The file stem of a member's database. Ids made only of ASCII letters, digits and "-" keep
// their form; any other id gets its id_file_chars form followed by "-" and the first 16 hex
// digits of its SHA-256, so that "a.b" and "a_b" never share one database. Plain stems never
// hold "_" and the others always do, so the two kinds never meet.
std::string member_db_stem(std::string_view id);

}  // namespace service::state
