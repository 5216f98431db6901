// What the folder-selection dialog shows: the remote folder tree of the personal archive with
// its online-only marks and totals, and one row per workspace. The fleet publishes it whole and
// swaps it as one shared value, so a reader copies a pointer rather than the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// One folder of the selection tree; ids are the engine's node ids written as text.
struct TreeNodeView {
  std::string id;
  std::optional<std::string> parent;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  std::uint64_t local_size = 0;
  bool online_only = false;

  friend bool operator==(const TreeNodeView&, const TreeNodeView&) = default;
};

// One workspace of the selection dialog.
struct SpaceRowView {
  std::string id;
  std::string name;
  bool selected = false;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> files;
  bool freeing = false;  // its local copies are being freed

  friend bool operator==(const SpaceRowView&, const SpaceRowView&) = default;
};

struct SelectionView {
  bool first_choice = false;
  bool ready = false;
  std::vector<TreeNodeView> folders;
  std::uint64_t root_files_size = 0;
  std::uint64_t root_files = 0;
  std::uint64_t total_size = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_local = 0;
  bool workspaces_available = false;
  std::vector<SpaceRowView> spaces;
  std::optional<std::uint64_t> free_disk;

  friend bool operator==(const SelectionView&, const SelectionView&) = default;
};

}  // namespace service
