// Test support for the walks of the remote tree: remote rows written one per line, folder or
// file, with the parent a row names ("" for a row without parent), gathered into the map the
// state store's load gives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "engine/db/remote_table.h"
#include "engine/node_tree.h"

namespace test_support {

engine::db::RemoteRow remote_folder(std::string_view id, std::string_view parent,
                                    std::string_view name);
// A file named "file-<id>".
engine::db::RemoteRow remote_file(std::string_view id, std::string_view parent, std::uint64_t size,
                                  bool downloadable = true);

// The rows keyed by node id; a test that repeats an id fails.
engine::RemoteRows remote_tree(std::initializer_list<engine::db::RemoteRow> rows);

// A tree below the root "0" with every kind of damage the server's rows can carry, and a file
// in each part: the sound branch "a" (Progetti) / "b" (2026) with the files "fa" (10 bytes)
// and "f" (1 byte); "q" (Sotto, with "fq") below "p", a row without parent that is not the
// root; "m" (with "fm") below the id "missing", which has no row; "x" and "y", each other's
// parent, with "z" (with "fz") below "y"; "s", its own parent (with "fs"); the file "loose"
// without parent and the file "self", its own parent.
const engine::RemoteRows& damaged_remote_tree();

}  // namespace test_support
