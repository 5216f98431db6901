// What a server failure means before the engine reacts to it: which codes are passing troubles
// that keep a queued operation for a later attempt (`is_transient_code`), which refusals hold
// the local item back so it is not sent again in the same form (`holding_reason`, the reason
// text the held row keeps), which failures get a retry time (`is_retryable_fault`), what an
// item's failure is called in its `ItemError` (`item_sync_error`), and the small tests the
// refusal handling asks of names and verdicts. All pure except `taken_locally`, which asks the
// file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_event.h"
#include "engine/rel_path_ops.h"
#include "engine/sync_state.h"
#include "platform/fs/file_system.h"
#include "protocol/client_error.h"
#include "protocol/error_code.h"

namespace engine {

// A server code for which a refused operation stays queued and is sent again later.
bool is_transient_code(protocol::ErrorCode code);

// The held row's reason text for a code that holds the item back; none for any other code.
std::optional<std::string_view> holding_reason(protocol::ErrorCode code);

// A server fault that may pass by itself (file_temporarily_unavailable, internal, unknown) or a
// malformed answer: the failed item gets a retry time.
bool is_retryable_fault(const protocol::ClientError& error);

// The item error a failure is reported as: ServerUnknown for the code unknown (with what the
// answer said instead), Server with the code for any other refusal, Protocol, and Network for
// both a network and a credential-store failure.
SyncError item_sync_error(const protocol::ClientError& error);

// True when the file name's extension (after its last ".", lower-cased) is one of an office
// document's, whose macros a server policy may block.
bool has_office_extension(std::string_view name);

// The verdict a file_infected refusal's entry status gives its Rejected event.
std::optional<RejectReason> scan_verdict(const std::optional<std::string>& status);

// Something is at `path`, or the metadata could not be read (so the name cannot be counted as
// free); false only when nothing is there.
bool taken_locally(platform::FileSystem& fs, const RelPath& path);

}  // namespace engine
