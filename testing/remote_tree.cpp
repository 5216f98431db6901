/*
 * Builds rows of a remote tree by hand and gathers them into a map keyed by node id. Both row
 * builders start from remote_row, which fills what folders and files share, then set the kind and
 * name. Nothing here checks that a parent exists, which is what lets damaged_remote_tree describe
 * orphans and cycles.
 */
#include "testing/remote_tree.h"

#include <string>

#include <gtest/gtest.h>

namespace test_support {
namespace {

engine::db::RemoteRow remote_row(std::string_view id, std::string_view parent) {
  engine::db::RemoteRow row;
  row.node_id = protocol::NodeId(std::string(id));
  // An empty parent leaves parent_id unset instead of storing an empty id.
  if (!parent.empty()) row.parent_id = protocol::NodeId(std::string(parent));
  row.revision = protocol::Revision("rev-" + std::string(id));
  row.downloadable = true;
  return row;
}

}  // namespace

engine::db::RemoteRow remote_folder(std::string_view id, std::string_view parent,
                                    std::string_view name) {
  engine::db::RemoteRow row = remote_row(id, parent);
  row.kind = protocol::NodeKind::Folder;
  row.name = std::string(name);
  return row;
}

engine::db::RemoteRow remote_file(std::string_view id, std::string_view parent, std::uint64_t size,
                                  bool downloadable) {
  engine::db::RemoteRow row = remote_row(id, parent);
  row.kind = protocol::NodeKind::File;
  row.name = "file-" + std::string(id);
  row.size = size;
  row.downloadable = downloadable;
  return row;
}

engine::RemoteRows remote_tree(std::initializer_list<engine::db::RemoteRow> rows) {
  engine::RemoteRows tree;
  for (const engine::db::RemoteRow& row : rows) {
    // emplace keeps the first row of a repeated id; the later one is dropped and the test fails.
    if (!tree.emplace(row.node_id, row).second) {
      ADD_FAILURE() << "the test's tree repeats the id " << row.node_id.text();
    }
  }
  return tree;
}

const engine::RemoteRows& damaged_remote_tree() {
  // Built on the first call and shared from then on. Each file's size is a different power of ten,
  // so a sum of sizes shows which files it counted: 1'101 is "fm", "fq" and "f".
  static const engine::RemoteRows rows = remote_tree({
      remote_folder("0", "", ""),
      remote_folder("a", "0", "Progetti"),
      remote_folder("b", "a", "2026"),
      remote_file("fa", "a", 10),
      remote_file("f", "b", 1),
      remote_folder("p", "", "Sciolto"),
      remote_folder("q", "p", "Sotto"),
      remote_file("fq", "q", 100),
      remote_folder("m", "missing", "Orfano"),
      remote_file("fm", "m", 1'000),
      remote_folder("x", "y", "X"),
      remote_folder("y", "x", "Y"),
      remote_folder("z", "y", "Z"),
      remote_file("fz", "z", 10'000),
      remote_folder("s", "s", "Se stesso"),
      remote_file("fs", "s", 100'000),
      remote_file("loose", "", 1'000'000),
      remote_file("self", "self", 10'000'000),
  });
  return rows;
}

}  // namespace test_support
