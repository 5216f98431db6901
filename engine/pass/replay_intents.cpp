// Settling what an interrupted replacement left behind, and keeping the staging folder tidy.
//
// An aside is the user's content: it is only ever removed when it is exactly the content that
// the replacement was meant to throw away (the intent's digest); anything else goes back into
// the synced root. A file-system failure during the replay ends the pass without an error and
// the next pass replays again, so an aside is never lost to a passing fault.

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "engine/actions/action_helpers.h"
#include "engine/db/intent_table.h"
#include "engine/engine.h"
#include "engine/local_digest.h"
#include "engine/naming/conflict_name.h"
#include "engine/refusals.h"

namespace engine {

using platform::FsErrorKind;
using platform::FsResult;

FsResult<RelPath> Engine::restore_aside(const RelPath& aside, const RelPath& original) {
  check_owner();
  const auto meta = fs_->metadata(aside);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->has_value()) return std::unexpected(platform::FsError{"", FsErrorKind::NotFound});
  const bool is_dir = (*meta)->kind == platform::FsEntryKind::Dir;

  RelPath target = original;
  if (const auto parent = parent_path(original); parent && !parent->is_root()) {
    const auto folder = fs_->metadata(*parent);
    // Unknown is not gone: the item waits for a later try rather than leave its folder.
    if (!folder) return std::unexpected(folder.error());
    if (!folder->has_value() || (*folder)->kind != platform::FsEntryKind::Dir) {
      target = RelPath{original.components().back()};
    }
  }
  (void)fs_->set_readonly(aside, false);
  auto moved = fs_->rename(aside, target);
  if (moved) return target;
  if (moved.error().kind != FsErrorKind::AlreadyExists) return std::unexpected(moved.error());

  const naming::TakenTest taken = [&](const RelPath& candidate) {
    return taken_locally(*fs_, candidate);
  };
  const RelPath copy = naming::conflict_copy_name(
      *names_, config_.conflict_label, fs_->root_len(), target, is_dir, config_.device_label,
      static_cast<std::int64_t>(clock_->unix_secs()), taken);
  if (auto kept = fs_->rename(aside, copy); !kept) return std::unexpected(kept.error());
  emit(EngineEvent::Conflict{join_path(target), join_path(copy)});
  return copy;
}

db::DbResult<StageFlow> Engine::replay_intents() {
  auto intents = db::load_intents(db_);
  if (!intents) return std::unexpected(std::move(intents.error()));
  for (const db::IntentRow& intent : *intents) {
    const RelPath aside = split_path(intent.aside);
    const auto meta = fs_->metadata(aside);
    if (!meta) return StageFlow::Abandon;
    if (meta->has_value()) {
      const HashOutcome hashed = hash_local_file(*fs_, aside);
      const auto* digest = hashed.get_if<FileDigest>();
      if (digest == nullptr) return StageFlow::Abandon;
      if (intent.expected && *intent.expected == digest->sha256) {
        (void)fs_->set_readonly(aside, false);
        if (!fs_->remove_file(aside)) return StageFlow::Abandon;
      } else if (!restore_aside(aside, split_path(intent.original))) {
        return StageFlow::Abandon;
      }
    }
    if (auto dropped = db::delete_intent(db_, intent.id); !dropped) {
      return std::unexpected(std::move(dropped.error()));
    }
  }
  return StageFlow::Go;
}

db::DbResult<void> Engine::clean_staging(PassContext& pass) {
  auto intents = db::load_intents(db_);
  if (!intents) return std::unexpected(std::move(intents.error()));
  std::set<std::string> asides;
  for (const db::IntentRow& intent : *intents) asides.insert(intent.aside);

  const RelPath staging{std::string(kStagingFolderName)};
  // Also a regular file of the staging folder's name, which the pass accepts.
  const auto entries = fs_->read_dir(staging);
  if (!entries) return {};
  // The remote rows the pass loaded just before are the table's rows. Their names are made
  // only for a folder that holds a download: a quiet pass over a large tree finds none.
  std::set<std::string> expected;
  if (std::any_of(entries->begin(), entries->end(),
                  [](const platform::DirEntry& entry) { return entry.name.starts_with("dl-"); })) {
    for (const auto& [node, row] : pass.remote_rows) {
      if (row.kind == protocol::NodeKind::File) expected.insert(staging_name(node, row.revision));
    }
  }
  for (const platform::DirEntry& entry : *entries) {
    const RelPath path = child_path(staging, entry.name);
    if (entry.name.starts_with("dl-")) {
      // A finished or partial download of a current revision may still be placed or resumed.
      if (!expected.contains(entry.name)) (void)fs_->remove_file(path);
    } else if (!asides.contains(join_path(path)) && !names_->is_os_junk(entry.name)) {
      // Nobody knows what this is any more: it goes back to the user rather than away.
      (void)restore_aside(path, RelPath{config_.recovered_name});
    }
  }
  return {};
}

}  // namespace engine
