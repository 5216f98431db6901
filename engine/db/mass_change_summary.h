// What mass-change detection and the pending list build on: the file count of a path list,
// the summary of a pending record that the user is shown, and the small list operations
// (by position, by set membership, by category) that detection composes. All are pure and
// touch no table.
//
// A record's `items` and `sample` are parallel lists: items[i] is a node id and sample[i] that
// node's path below the synced root. A path ending in "/" names a folder; every other path, the
// empty one included, names a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/mass_table.h"
#include "engine/db/recent_table.h"

namespace engine {

// One planned change that may become part of a mass change.
struct MassCandidate {
  std::string node_id;
  std::string path;  // components joined with "/", a folder's with a trailing "/"

  friend bool operator==(const MassCandidate&, const MassCandidate&) = default;
};

using CandidateRefs = std::vector<std::reference_wrapper<const MassCandidate>>;

// One entry of the list of mass changes waiting for the user.
struct PendingMassChange {
  std::string id;
  std::vector<std::string> paths;           // the record's sample, as stored
  std::vector<std::string> shared_folders;  // the record's shared list, as stored
  std::uint64_t files = 0;                  // the file count of paths
  bool is_modification = false;             // modify_upload or modify_download
  bool is_download = false;                 // delete_download or modify_download
  // A deletion towards the server that would remove at least as many files as are in step.
  bool whole_folder = false;

  friend bool operator==(const PendingMassChange&, const PendingMassChange&) = default;
};

// The number of paths that name files: empty, or not ending in "/".
std::uint64_t file_count(std::span<const std::string> paths);

// The summary of `change`, whose id and lists it takes over; `threshold` is the number of files
// in step (base rows of kind file), which only a delete_upload record compares against.
PendingMassChange summarize_mass_change(db::MassChange change, std::uint64_t threshold);

// Ascending positions of `change.items` whose node id is in `ids`.
std::vector<std::size_t> indices_known(const db::MassChange& change,
                                       const std::set<std::string, std::less<>>& ids);

// Ascending positions of `change.items` whose key (the record's category, the node id) is not
// in `keys`.
std::vector<std::size_t> indices_new(
    const db::MassChange& change,
    const std::set<std::pair<db::MassCategory, std::string>, std::less<>>& keys);

// Copies of `change.items` at `positions`, in the order given. A position past the end of
// items is a broken invariant.
std::vector<std::string> listed_items(const db::MassChange& change,
                                      std::span<const std::size_t> positions);

// Copies of `texts` at `positions`, in the order given. A damaged record's lists may differ in
// length: a position past the end of `texts` gives `missing(position)` instead of a read past it.
std::vector<std::string> texts_at(std::span<const std::string> texts,
                                  std::span<const std::size_t> positions,
                                  const std::function<std::string(std::size_t)>& missing);

// The candidates whose node id is not in `ids`, in list order.
CandidateRefs candidates_not_in(std::span<const MassCandidate> candidates,
                                const std::set<std::string, std::less<>>& ids);

std::vector<std::string> pair_ids(const CandidateRefs& candidates);
std::vector<std::string> pair_paths(const CandidateRefs& candidates);

// Copies of the first min(n, size) texts.
std::vector<std::string> first_texts(std::span<const std::string> texts, std::size_t n);

// The times of the events of `category`, in list order.
std::vector<std::int64_t> collect_by_category(std::span<const db::RecentEvent> events,
                                              db::MassCategory category);

// (node id, path) views of the candidates, each path without any trailing "/" ("/" alone
// becomes empty). The views borrow the candidates' texts.
std::vector<std::pair<std::string_view, std::string_view>> trim_pair_paths(
    const CandidateRefs& candidates);

}  // namespace engine
