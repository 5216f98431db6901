// The synchronisation side end to end, as the application runs it: the real `service::start`
// on a `LoopbackServiceWorld` whose account holds a personal space, a workspace (Editor, the
// organisation's default on), a read-only share and the Plesk backup folder. The fleet thread
// drives four engines over HTTPS on loopback, the inotify watcher feeds the local edits, and the
// test's own threads send the user's commands and drop the handle.
//
// Both functions fail the calling test on every broken rule; the programs of the optimised, the
// sanitizer and the ThreadSanitizer trees call them.
#pragma once

namespace test_support {

// The members open and fill their folders, local edits go up where the member may write and
// nowhere else, a share is deselected (to the recycle bin), a workspace removed on the server
// (archived), and a second start on the same root downloads nothing again.
void run_four_member_scenario();

// The scenario's own checks see a broken fleet: an event delivered off the fleet thread, and a
// share's folder trashed while the service runs.
void run_broken_fleet_scenario();

}  // namespace test_support
