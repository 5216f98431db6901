// The world a synchronising test must leave alone, and how it checks that it did: a folder of
// files planted outside the synced root (which links inside the root may point to), a walk that
// records every entry below a folder without following links, and the comparison of two such
// records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One entry of a walked tree.
struct SeenEntry {
  char kind = 'f';  // f file, d folder, l link
  std::uint64_t size = 0;
  std::string digest;  // a file's SHA-256, a link's target
};

// Path relative to the walked folder (generic form) → what lies there.
using SeenTree = std::map<std::string, SeenEntry>;

// Whether the entry at this relative path, and what is below it, is left out of a walk.
using WalkSkip = std::function<bool(const std::filesystem::path& relative)>;

// Everything below `top` without following links; nothing when `top` does not exist.
SeenTree walk_tree(const std::filesystem::path& top, const WalkSkip& skip = {});

// One line per entry: path, kind and the start of its digest.
std::string render_tree(const SeenTree& tree);

// A file's bytes, empty when it cannot be read; writing replaces the whole file.
std::string read_whole_file(const std::filesystem::path& path);
void write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Fills `folder` (made when missing) with a file and a folder holding one more file.
void plant_outside(const std::filesystem::path& folder);
// A file and a folder that `plant_outside` made, for links to point at.
std::filesystem::path planted_file(const std::filesystem::path& folder);
std::filesystem::path planted_folder(const std::filesystem::path& folder);

// What changed from `before` to `now`, one message per change; empty when nothing did. A change
// in the number of entries is one message with the whole of `now`.
std::vector<std::string> outside_changes(const SeenTree& before, const SeenTree& now);

// A record taken at construction of what lies below `top` (minus `skip`), to be compared later.
class OutsideSnapshot {
 public:
  explicit OutsideSnapshot(std::filesystem::path top, WalkSkip skip = {});

  // Walks again and tells what changed since construction.
  std::vector<std::string> changes() const;

 private:
  std::filesystem::path top_;
  WalkSkip skip_;
  SeenTree before_;
};

}  // namespace test_support
