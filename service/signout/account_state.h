// The account's state folders in the data folder, as sign-out deletes them. Each lies in
// "{data_dir}/stati" and says in its "binding.json" which account and root it belongs to; only
// that file decides, since a state folder's name is a hash nobody can match by hand.
//
// Deleting never follows a link or enters another mount: "stati" is listed through its
// descriptor, each folder entered from it without following, and its contents removed by the
// file-system walk that visits a link as a link.
#pragma once

#include <string>
#include <string_view>

namespace service {

// Deletes every state folder whose binding names this account, the pair normalised as bindings
// store it. A folder whose binding cannot be read, and an entry that is a link, a file or
// another mount, are left alone. Failures are ignored.
//
// `held_folder`, when not empty, names a state folder whose "servizio.lock" is still held by an
// engine that has not ended: its lock file stays (an empty file, nothing of the account in it),
// and so does the folder, so that the root cannot be opened again meanwhile; everything else in
// it goes.
void delete_account_state(const std::string& data_dir, std::string_view server_url,
                          std::string_view email, std::string_view held_folder = {});

// Deletes the state folder `name` of "{data_dir}/stati" whole, whatever its binding says.
// Failures are ignored.
void remove_state_folder(const std::string& data_dir, std::string_view name);

}  // namespace service
