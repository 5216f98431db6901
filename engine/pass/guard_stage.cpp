// The upload guard's members of `Engine`: the scan of every pass's plan, the report of a pause
// to the server, the status the fleet publishes, the user's answer, and the entropy kept of the
// files the engine has just transferred. All of the guard's state is in the store, so a pause
// survives a restart; nothing here touches a local file but to read it.

#include <limits>
#include <utility>

#include "engine/db/content_table.h"
#include "engine/db/meta_keys.h"
#include "engine/db/text_payloads.h"
#include "engine/engine.h"
#include "engine/guard/entropy.h"
#include "engine/guard/guard_names.h"
#include "engine/guard/guard_record.h"
#include "engine/guard_seen.h"
#include "engine/naming/utc_time.h"
#include "engine/pause_report.h"
#include "protocol/web_url.h"

namespace engine {
namespace {

namespace meta_key = db::meta_key;

// Files measured per scan: beyond it a burst of overwrites is judged by the other signs alone.
constexpr std::uint64_t kMaxSampledFiles = 500;

std::string_view last_component(const RelPath& path) {
  return path.is_root() ? std::string_view() : std::string_view(path.components().back());
}

// The signs the walk over one plan adds; the first time a key is seen is kept.
class SignBook {
 public:
  SignBook(GuardSeen& seen, std::uint64_t now) : seen_(seen), now_(now) {}

  void add(char kind, const std::string& path) {
    std::string key(1, kind);
    key += ':';
    key += path;
    if (seen_.try_emplace(std::move(key), GuardSeenEntry{std::string(1, kind), now_}).second) {
      changed_ = true;
    }
  }
  bool changed() const { return changed_; }

 private:
  GuardSeen& seen_;
  std::uint64_t now_;
  bool changed_ = false;
};

// Drops every sign older than the window; a sign dated after `now` is of age 0.
bool expire_signs(GuardSeen& seen, std::uint64_t now) {
  return std::erase_if(seen, [&](const auto& item) {
           const std::uint64_t at = item.second.at_ms;
           return at < now && now - at > kGuardWindowMs;
         }) > 0;
}

// An entropy read back from the store; a value no measure gives is not a previous value.
std::optional<std::uint32_t> stored_entropy(std::optional<std::int64_t> value) {
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::int64_t wall_seconds(platform::Clock& clock) {
  const std::uint64_t secs = clock.unix_secs();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(secs > kMax ? kMax : secs);
}

}  // namespace

std::vector<plan::PlanAction> hold_server_changes(std::vector<plan::PlanAction> plan,
                                                  PassReport& report) {
  std::vector<plan::PlanAction> kept;
  kept.reserve(plan.size());
  for (plan::PlanAction& action : plan) {
    if (action.is<plan::PlanAction::RemoteMove>() || action.is<plan::PlanAction::RemoteMkdir>() ||
        action.is<plan::PlanAction::Upload>() || action.is<plan::PlanAction::RemoteTrash>()) {
      ++report.held;
    } else {
      kept.push_back(std::move(action));
    }
  }
  return kept;
}

db::DbResult<void> Engine::guard_scan(std::vector<plan::PlanAction>& plan, PassContext& pass) {
  check_owner();
  if (auto sent = send_guard_report(); !sent) return sent;
  const std::uint64_t now = clock_->now_ms();

  auto stored = db_.get_meta(meta_key::kGuardSeen);
  if (!stored) return std::unexpected(std::move(stored.error()));
  GuardSeen seen = *stored ? parse_guard_seen(**stored) : GuardSeen{};
  const bool expired = expire_signs(seen, now);

  const bool ransomware_check =
      ransomware_ && (!ransomware_->extensions.empty() || !ransomware_->ransom_notes.empty());
  SignBook book(seen, now);
  std::uint64_t sampled = 0;
  for (const plan::PlanAction& action : plan) {
    if (const auto* move = action.get_if<plan::PlanAction::RemoteMove>()) {
      const std::string path = join_path(move->from);
      std::optional<std::string_view> old_name;
      if (auto base = pass.base_rows.find(move->node); base != pass.base_rows.end()) {
        old_name = base->second.name;
      }
      if (renamed_to_suspicious(old_name, move->new_name)) book.add(kSignSuspicious, path);
      if (ransomware_check && ransomware_->matches_name(move->new_name)) {
        book.add(kSignRansomware, path);
      }
    } else if (const auto* upload = action.get_if<plan::PlanAction::Upload>()) {
      const std::string path = join_path(upload->path);
      const std::string_view name = last_component(upload->path);
      const bool overwrite = upload->overwrite.has_value();
      if (overwrite) book.add(kSignModified, path);
      if (renamed_to_suspicious(overwrite ? std::optional(name) : std::nullopt, name)) {
        book.add(kSignSuspicious, path);
      }
      if (ransomware_check && ransomware_->matches_name(name)) book.add(kSignRansomware, path);
      if (!overwrite || sampled >= kMaxSampledFiles) continue;
      ++sampled;  // an unreadable file counts too: the limit bounds the reads tried
      const std::optional<ContentSamples> samples =
          read_samples(*fs_, upload->path, upload->meta.size);
      if (!samples) continue;
      const protocol::NodeId& node = upload->overwrite->node;
      auto previous = db::get_entropy(db_, node);
      if (!previous) return std::unexpected(std::move(previous.error()));
      const std::optional<ContentVerdict> verdict =
          content_verdict(name, samples->head, samples->middle, stored_entropy(*previous));
      if (!verdict) continue;
      if (verdict->suspicious) {
        book.add(kSignEncrypted, path);
      } else if (low_entropy_format(name)) {
        if (auto kept = db::upsert_entropy(db_, node, verdict->entropy); !kept) return kept;
      }
    }
  }
  if (expired || book.changed()) {
    if (auto written = db_.set_meta(meta_key::kGuardSeen, lines_text(seen)); !written) {
      return written;
    }
  }

  auto paused = db_.get_meta(meta_key::kGuardPaused);
  if (!paused) return std::unexpected(std::move(paused.error()));
  if (!*paused) {
    const GuardCounts counts = count_signs(seen);
    if (!guard_triggers(counts)) return {};
    if (auto begun = pause_uploads(seen, counts); !begun) return begun;
  }
  plan = hold_server_changes(std::move(plan), pass.report);
  return {};
}

db::DbResult<void> Engine::pause_uploads(const GuardSeen& seen, const GuardCounts& counts) {
  PausedRecord record{counts, sample_paths(seen)};
  if (auto written = db_.set_meta(meta_key::kGuardPaused, paused_text(record)); !written) {
    return written;
  }
  if (auto gone = db_.delete_meta(meta_key::kGuardReported); !gone) return gone;
  if (auto gone = db_.delete_meta(meta_key::kGuardRestore); !gone) return gone;
  protocol::SecurityPauseReport report;
  report.reason = std::string(pause_reason(counts));
  report.changes = counts.modified + counts.suspicious + counts.ransomware + counts.encrypted;
  report.window_seconds = kGuardWindowSeconds;
  report.paused_at = naming::format_utc(wall_seconds(*clock_));
  if (auto written = db_.set_meta(meta_key::kGuardReport, report.serialize()); !written) {
    return written;
  }
  emit(EngineEvent::UploadGuardTriggered{counts.modified, counts.suspicious, counts.ransomware,
                                         counts.encrypted, std::move(record.sample_paths)});
  return send_guard_report();
}

db::DbResult<void> Engine::send_guard_report() {
  check_owner();
  if (!config_.report_security_pause) return {};
  auto stored = db_.get_meta(meta_key::kGuardReport);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return {};
  // A report we cannot read back still tells the server that uploads stopped.
  protocol::SecurityPauseReport report =
      parse_pause_report(**stored).value_or(protocol::SecurityPauseReport{});
  // The pause and its report are on disk before the server hears of them.
  if (auto committed = commit_writes(); !committed) return committed;
  auto answer = api_->report_security_pause(report);
  if (!answer) {
    if (answer.error().kind() == protocol::ClientError::Kind::Network) return {};
    return db_.delete_meta(meta_key::kGuardReport);
  }
  if (auto gone = db_.delete_meta(meta_key::kGuardReport); !gone) return gone;
  if (auto written = db_.set_meta(meta_key::kGuardReported, answer->notified ? "1" : "0");
      !written) {
    return written;
  }
  if (!answer->restore_point_url) return db_.delete_meta(meta_key::kGuardRestore);
  return db_.set_meta(meta_key::kGuardRestore, optional_text_json(*answer->restore_point_url));
}

db::DbResult<std::optional<UploadGuardStatus>> Engine::upload_guard_status() {
  check_owner();
  auto paused = db_.get_meta(meta_key::kGuardPaused);
  if (!paused) return std::unexpected(std::move(paused.error()));
  if (!*paused) return std::nullopt;
  PausedRecord record = parse_paused_text(**paused);
  UploadGuardStatus status{record.counts.modified,
                           record.counts.suspicious,
                           record.counts.ransomware,
                           record.counts.encrypted,
                           std::move(record.sample_paths),
                           GuardReported::Unknown,
                           std::nullopt};
  auto reported = db_.get_meta(meta_key::kGuardReported);
  if (!reported) return std::unexpected(std::move(reported.error()));
  if (*reported) status.reported = **reported == "1" ? GuardReported::Yes : GuardReported::No;
  auto restore = db_.get_meta(meta_key::kGuardRestore);
  if (!restore) return std::unexpected(std::move(restore.error()));
  if (*restore) {
    status.restore_point_known = true;
    // The link was checked when it arrived; it is checked again since the store is a file.
    auto link = parse_optional_text(**restore);
    if (link && *link) status.restore_point_url = protocol::checked_web_url(**link);
  }
  return status;
}

db::DbResult<void> Engine::resolve_upload_guard(bool resume) {
  check_owner();
  if (!resume) return {};
  auto stored = db_.get_meta(meta_key::kGuardSeen);
  if (!stored) return std::unexpected(std::move(stored.error()));
  GuardSeen seen = *stored ? parse_guard_seen(**stored) : GuardSeen{};
  for (auto& [key, entry] : seen) entry.kind = std::string(1, kSignAcknowledged);
  if (auto written = db_.set_meta(meta_key::kGuardSeen, lines_text(seen)); !written) {
    return written;
  }
  for (const std::string_view key : {meta_key::kGuardPaused, meta_key::kGuardReported,
                                     meta_key::kGuardRestore, meta_key::kGuardReport}) {
    if (auto gone = db_.delete_meta(key); !gone) return gone;
  }
  return {};
}

void Engine::store_entropy(const RelPath& path, std::uint64_t size, const protocol::NodeId& node) {
  check_owner();
  if (!config_.upload_guard || !low_entropy_format(last_component(path))) return;
  const std::optional<ContentSamples> samples = read_samples(*fs_, path, size);
  if (!samples) return;
  const std::optional<ContentVerdict> verdict =
      content_verdict(last_component(path), samples->head, samples->middle, std::nullopt);
  if (!verdict) return;
  // The value only sharpens a later comparison; a failed write loses nothing else.
  (void)db::upsert_entropy(db_, node, verdict->entropy);
}

}  // namespace engine
