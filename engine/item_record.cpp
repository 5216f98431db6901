// The identity of a planned item in the failed-item book, and the filter that keeps items out
// of a pass while their retry time has not come.

#include <string_view>
#include <utility>

#include "engine/engine.h"

namespace engine {
namespace {

using plan::PlanAction;

// The digits of a digest a Download's label shows: enough to tell two contents apart.
constexpr std::size_t kLabelDigestDigits = 12;

// The path an action's record names; none for the actions that only write the base.
const RelPath* record_path(const PlanAction& action) {
  return std::visit(
      [](const auto& each) -> const RelPath* {
        using A = std::decay_t<decltype(each)>;
        if constexpr (std::is_same_v<A, PlanAction::UpdateBase> ||
                      std::is_same_v<A, PlanAction::RebasePosition>) {
          return nullptr;
        } else if constexpr (std::is_same_v<A, PlanAction::ForgetBase>) {
          return each.hold ? &each.hold->path : nullptr;
        } else if constexpr (std::is_same_v<A, PlanAction::LocalMove> ||
                             std::is_same_v<A, PlanAction::RemoteMove>) {
          return &each.from;
        } else {
          return &each.path;
        }
      },
      action.value());
}

// "rev 7 0123456789ab", "rev 7 -" without a digest, "-" for a node without remote row: a new
// revision or content of the node gives a new label.
std::string remote_version_text(const PassContext& pass, const protocol::NodeId& node) {
  const auto row = pass.remote_rows.find(node);
  if (row == pass.remote_rows.end()) return "-";
  std::string text = "rev ";
  text += row->second.revision.text();
  text += ' ';
  if (row->second.sha256) {
    text += std::string_view(row->second.sha256->text()).substr(0, kLabelDigestDigits);
  } else {
    text += '-';
  }
  return text;
}

}  // namespace

std::optional<ItemRecord> item_record(const PlanAction& action, const PassContext& pass) {
  const RelPath* path = record_path(action);
  if (path == nullptr) return std::nullopt;
  ItemRecord record;
  const std::string_view name = action.variant_name();
  record.label = std::string(name);
  if (const auto* download = action.get_if<PlanAction::Download>()) {
    record.label += ' ';
    record.label += remote_version_text(pass, download->node);
  }
  record.key = std::string(name);
  record.key += ':';
  record.key += join_path(*path);
  record.path = *path;
  if (const auto* move = action.get_if<PlanAction::RemoteMove>()) record.node = move->node;
  if (const auto* trash = action.get_if<PlanAction::RemoteTrash>()) record.node = trash->node;
  return record;
}

std::vector<PlanAction> Engine::defer_failed_items(std::vector<PlanAction> plan,
                                                   PassContext& pass) {
  check_owner();
  if (failed_items_.empty()) return plan;
  const std::uint64_t now = clock_->now_ms();
  std::set<std::string> seen;
  std::vector<PlanAction> kept;
  kept.reserve(plan.size());
  for (PlanAction& action : plan) {
    const std::optional<ItemRecord> record = item_record(action, pass);
    const auto entry = record ? failed_items_.find(record->key) : failed_items_.end();
    if (entry == failed_items_.end()) {
      kept.push_back(std::move(action));
      continue;
    }
    if (entry->second.description != record->label) {
      // The plan now asks for something else of the item (a new remote version, say).
      failed_items_.erase(entry);
      kept.push_back(std::move(action));
      continue;
    }
    seen.insert(record->key);
    if (now < entry->second.retry_at_ms) {
      pass.report.skipped = pass.report.skipped + 1;
      continue;
    }
    kept.push_back(std::move(action));
  }
  // Items no longer planned leave the book; the queued operations' entries are theirs to prune.
  std::erase_if(failed_items_, [&](const auto& entry) {
    return !entry.first.starts_with("op:") && !seen.contains(entry.first);
  });
  return kept;
}

}  // namespace engine
