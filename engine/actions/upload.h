// The coordinating thread's side of an upload: the queued operation a job is made from and
// written back to, and the one routine that runs an upload job on the coordinating thread
// itself. Every upload first exists as an ops row whose key is the base of every idempotency key
// the job sends, so an upload cut short by a crash or a lost answer is taken up again from that
// row, with the same keys, and the server keeps one file.
#pragma once

#include <optional>

#include "engine/db/op_kind.h"
#include "engine/db/queue_table.h"
#include "engine/engine.h"
#include "engine/pass_types.h"
#include "engine/transfer/transfer.h"
#include "protocol/ids.h"

namespace engine {

// The queued form of a job: every member but the key and the row id, which the row holds.
OpKind::Upload upload_op_of(const UploadJob& job);

// The job a queued Upload row resumes; none for a row of another kind.
std::optional<UploadJob> upload_job_from_op(const db::OpRow& row);

// Runs `job` (its ops row already stored) on this thread with the ops row as its checkpoint,
// then applies the outcome (Engine::apply_upload_outcome): Done, Failed, Halted, or Stop on a
// store error. The inline upload and the queued-operation stage both go through here.
ItemOutcome resume_queued_upload(Engine& engine, UploadJob job, PassContext& pass,
                                 const protocol::NodeId& root_id);

// The same run for a job whose ops row is already committed.
ItemOutcome send_stored_upload(Engine& engine, UploadJob job, PassContext& pass,
                               const protocol::NodeId& root_id);

}  // namespace engine
