// The small values several documents carry: why an item failed to synchronise, why a local name
// cannot go to the server, the kind of a local file-system failure, a folder set aside, the Plesk
// backup block and its disk shortfall. The item error, the name issue and the file-error kind
// are built as in-memory values, which the notifications read to choose their texts; the
// documents carry the same values (the engine's writer builds both), so the two cannot differ.
//
//   {"source":"local_fs","kind":"permission_denied"}
//   {"code":"forbidden_char","ch":"?"}          {"code":"control_char"}
//   {"id":"w1","name":"Team","path":"Non più sincronizzati/Team","reason":"revoked","at_ms":1}
#pragma once

#include "app/core/encodings.h"
#include "engine/sync_state.h"
#include "platform/fs/fs_error.h"
#include "platform/fs/name_policy.h"
#include "service/state/layout.h"
#include "service/views/blocks.h"

namespace app::view {

// {"source": ..., members of the case}: absent optionals null, except "family" and "blocked_by",
// which are left out when absent.
Json write_item_error(const engine::SyncError& error);
// "ransomware", "office_macros", "file_type" or "unknown".
Json blocked_reason_value(engine::BlockedReason reason);

// {"code": ..., members of the case}; a control character is not written, a forbidden one is
// written as its UTF-8 text (one to four bytes).
Json write_name_issue(const platform::NameIssue& issue);

// "not_found" ... "other".
Json fs_error_kind_value(platform::FsErrorKind kind);

// {"id","name","path","reason","at_ms"}.
Json write_archived_space(const service::state::ArchivedSpace& space);
// {"available","selected","ask_continue","size","files","folder","aside_folder","no_space"}.
Json write_plesk_backup(const service::PleskBackupView& block);
// {"required","available"}.
Json write_disk_need(const service::DiskNeedView& need);

}  // namespace app::view
