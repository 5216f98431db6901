// The page's way into the server trash of the personal archive or of one workspace: whether it
// can be offered at all, one page of its items, and restoring chosen items.
//
// All three borrow what a request needs from the running service (`bridge::trash_access`); with
// no service running, or a server that offers no trash, the listing and the restore reject with
// the server's "not_found" before any request is made. The request itself runs on the task
// pool's thread with no lock of the application held, so a stop or a sign-out meanwhile does
// not cancel it: the context keeps the client alive, and the `sync_now` a restore sends to a
// fleet that is gone is lost without a word.
#pragma once

#include "app/commands/dispatcher.h"
#include "service/error_view.h"

namespace app::commands {

// The rejection of a trash request with no trash to reach.
service::ServiceErrorView no_trash_error();

// The command bodies.
void trash_available(Call& call);
void trash_list(Call& call);
void trash_restore(Call& call);

}  // namespace app::commands
