/*
 * Records a folder tree as a sorted map of paths to kinds and digests, and compares two such
 * records to find changes. A snapshot walks the tree once when built and again in changes(), with
 * the same skip rule both times, so that the two maps cover the same ground. The planting helpers
 * make the files and folder whose survival a test checks.
 */
#include "testing/harness/outside_world.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "testing/model/archive_model.h"

namespace test_support {
namespace stdfs = std::filesystem;

std::string read_whole_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole_file(const stdfs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

SeenTree walk_tree(const stdfs::path& top, const WalkSkip& skip) {
  SeenTree out;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  if (!stdfs::exists(stdfs::symlink_status(top, ec))) return out;
  for (auto it = stdfs::recursive_directory_iterator(
           top, stdfs::directory_options::skip_permission_denied, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const stdfs::path rel = it->path().lexically_relative(top);
    if (skip && skip(rel)) {
      // Without this the iterator would still descend into a skipped folder and record what lies
      // below it.
      it.disable_recursion_pending();
      continue;
    }
    SeenEntry seen;
    const auto status = it->symlink_status(ec);
    if (stdfs::is_symlink(status)) {
      seen.kind = 'l';
      // The target text stands in for a digest, so a link pointed elsewhere shows as a change even
      // when both targets hold the same bytes.
      seen.digest = stdfs::read_symlink(it->path(), ec).string();
    } else if (stdfs::is_directory(status)) {
      seen.kind = 'd';
    } else {
      const std::string bytes = read_whole_file(it->path());
      seen.size = bytes.size();
      seen.digest = Content::text(bytes).sha256();
    }
    out.emplace(rel.generic_string(), std::move(seen));
  }
  return out;
}

std::string render_tree(const SeenTree& tree) {
  std::string out;
  for (const auto& [path, seen] : tree) {
    out += path;
    out += ' ';
    out += seen.kind;
    if (seen.kind != 'd') {
      out += ' ';
      out += seen.digest.substr(0, 12);
    }
    out += '\n';
  }
  return out;
}

void plant_outside(const stdfs::path& folder) {
  // Making the inner folder also makes the outer one; both must exist first, since an output
  // stream creates no folders.
  stdfs::create_directories(planted_folder(folder));
  write_whole_file(planted_file(folder), "not to be touched\n");
  write_whole_file(planted_folder(folder) / "dentro.txt", "not to be touched either\n");
}

stdfs::path planted_file(const stdfs::path& folder) { return folder / "segreto.txt"; }

stdfs::path planted_folder(const stdfs::path& folder) { return folder / "cartella"; }

std::vector<std::string> outside_changes(const SeenTree& before, const SeenTree& now) {
  if (now.size() != before.size()) {
    return {"the scratch folder outside the root changed:\n" + render_tree(now)};
  }
  std::vector<std::string> changes;
  // Both maps have the same size here, so walking the new one is enough: going from {a, b} to {a,
  // c} reports c, and a path cannot vanish without another appearing.
  for (const auto& [path, seen] : now) {
    auto it = before.find(path);
    if (it == before.end() || it->second.kind != seen.kind || it->second.digest != seen.digest) {
      changes.push_back(path + " outside the root changed");
    }
  }
  return changes;
}

OutsideSnapshot::OutsideSnapshot(stdfs::path top, WalkSkip skip)
    : top_(std::move(top)), skip_(std::move(skip)), before_(walk_tree(top_, skip_)) {}

std::vector<std::string> OutsideSnapshot::changes() const {
  return outside_changes(before_, walk_tree(top_, skip_));
}

}  // namespace test_support
