/*
 * Reduces mass-change records and planned candidates to counts, positions and plain text lists.
 * For a record, indices_known or indices_new yields positions, which listed_items and texts_at
 * turn into texts, so one position list can pick from both parallel lists. For candidates,
 * candidates_not_in yields references that pair_ids and pair_paths copy from and trim_pair_paths
 * views. Those references and views are valid only while the candidates they point to stay alive
 * and unmoved.
 */
#include "engine/db/mass_change_summary.h"

#include <algorithm>

#include "platform/check.h"

namespace engine {

std::uint64_t file_count(std::span<const std::string> paths) {
  // The empty test comes first because back() on an empty string is undefined. For "dir/", "dir/a"
  // and "dir/b" the count is 2.
  return static_cast<std::uint64_t>(
      std::count_if(paths.begin(), paths.end(),
                    [](const std::string& p) { return p.empty() || p.back() != '/'; }));
}

PendingMassChange summarize_mass_change(db::MassChange change, std::uint64_t threshold) {
  using db::MassCategory;
  PendingMassChange summary;
  // The count must be taken before change.sample is moved out below.
  summary.files = file_count(change.sample);
  summary.is_modification = change.category == MassCategory::ModifyUpload ||
                            change.category == MassCategory::ModifyDownload;
  summary.is_download = change.category == MassCategory::DeleteDownload ||
                        change.category == MassCategory::ModifyDownload;
  // Without the test for files > 0, a list of folders only would pass at threshold 0, since 0 >=
  // 0. Two files pass at threshold 2 and fail at 3.
  summary.whole_folder = change.category == MassCategory::DeleteUpload && summary.files > 0 &&
                         summary.files >= threshold;
  summary.id = std::move(change.id);
  summary.paths = std::move(change.sample);
  summary.shared_folders = std::move(change.shared);
  return summary;
}

std::vector<std::size_t> indices_known(const db::MassChange& change,
                                       const std::set<std::string, std::less<>>& ids) {
  std::vector<std::size_t> positions;
  // Repeated ids each give their own position: items a, b, a, c with the set {a} give 0 and 2.
  for (std::size_t i = 0; i < change.items.size(); ++i) {
    if (ids.contains(change.items[i])) positions.push_back(i);
  }
  return positions;
}

std::vector<std::size_t> indices_new(
    const db::MassChange& change,
    const std::set<std::pair<db::MassCategory, std::string>, std::less<>>& keys) {
  std::vector<std::size_t> positions;
  // The category is fixed for the whole record, so one key is reused and just its id changes per
  // item. The same id stored under another category does not match.
  std::pair<db::MassCategory, std::string> key{change.category, {}};
  for (std::size_t i = 0; i < change.items.size(); ++i) {
    key.second = change.items[i];
    if (!keys.contains(key)) positions.push_back(i);
  }
  return positions;
}

std::vector<std::string> listed_items(const db::MassChange& change,
                                      std::span<const std::size_t> positions) {
  std::vector<std::string> items;
  items.reserve(positions.size());
  for (std::size_t position : positions) {
    // Here a position out of range is a caller's error and stops the program, whereas texts_at
    // substitutes a text for it.
    CHECK(position < change.items.size(), "a listed position lies within the record's items");
    items.push_back(change.items[position]);
  }
  return items;
}

std::vector<std::string> texts_at(std::span<const std::string> texts,
                                  std::span<const std::size_t> positions,
                                  const std::function<std::string(std::size_t)>& missing) {
  std::vector<std::string> picked;
  picked.reserve(positions.size());
  for (std::size_t position : positions) {
    // `missing` runs just for positions past the end, so the result has one entry per position and
    // stays parallel to listed_items for the same positions. With one text and positions 0 and 2,
    // it gives texts[0] and missing(2).
    picked.push_back(position < texts.size() ? texts[position] : missing(position));
  }
  return picked;
}

CandidateRefs candidates_not_in(std::span<const MassCandidate> candidates,
                                const std::set<std::string, std::less<>>& ids) {
  CandidateRefs kept;
  for (const MassCandidate& candidate : candidates) {
    if (!ids.contains(candidate.node_id)) kept.emplace_back(candidate);
  }
  return kept;
}

std::vector<std::string> pair_ids(const CandidateRefs& candidates) {
  std::vector<std::string> ids;
  ids.reserve(candidates.size());
  for (const MassCandidate& candidate : candidates) ids.push_back(candidate.node_id);
  return ids;
}

std::vector<std::string> pair_paths(const CandidateRefs& candidates) {
  std::vector<std::string> paths;
  paths.reserve(candidates.size());
  for (const MassCandidate& candidate : candidates) paths.push_back(candidate.path);
  return paths;
}

std::vector<std::string> first_texts(std::span<const std::string> texts, std::size_t n) {
  // The clamp keeps the end iterator inside the list when n exceeds its size.
  const std::size_t count = std::min(n, texts.size());
  return std::vector<std::string>(texts.begin(),
                                  texts.begin() + static_cast<std::ptrdiff_t>(count));
}

std::vector<std::int64_t> collect_by_category(std::span<const db::RecentEvent> events,
                                              db::MassCategory category) {
  std::vector<std::int64_t> times;
  for (const db::RecentEvent& event : events) {
    if (event.category == category) times.push_back(event.at_ms);
  }
  return times;
}

std::vector<std::pair<std::string_view, std::string_view>> trim_pair_paths(
    const CandidateRefs& candidates) {
  std::vector<std::pair<std::string_view, std::string_view>> views;
  views.reserve(candidates.size());
  for (const MassCandidate& candidate : candidates) {
    // Shortening the view leaves the candidate's own path unchanged. "b//" becomes "b", and for
    // "/" the empty test ends the loop before back() is called on nothing.
    std::string_view path = candidate.path;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    views.emplace_back(candidate.node_id, path);
  }
  return views;
}

}  // namespace engine
