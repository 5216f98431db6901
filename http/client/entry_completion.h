// The server leaves members out of a node entry and names no parent for the nodes at the top of
// a space. Before an entry is decoded the client completes it in place: a top-level node is
// linked to the space's root id, a folder gets size 0 and no digest, and the members the server
// may omit get their defaults. A tree listing's first page also gains an entry for the root
// itself when the server did not list it, so that the engine always sees the root.
//
// Completion touches only the members it names and copies nothing of the page; a value that is
// not a JSON object is left as it is, for the decoder to refuse. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace http {

// Completes one entry object of the space whose root id is `root_id`. In order: a node other
// than the root without a parent gets the root as parent; a folder gets "size" 0 and "sha256"
// null; "modified_at" absent or null becomes the epoch; absent "downloadable", "status" and
// "read_only" become true, "available" and null; "path" absent or null becomes "".
void complete_entry_value(nlohmann::json& value, std::string_view root_id);

// Completes every element of a tree answer's "entries" array. On the first page (no page token
// sent), when no element is the root, the made-up root entry is inserted at position 0.
void complete_tree_entries(nlohmann::json& value, std::string_view root_id, bool first_page);

}  // namespace http
