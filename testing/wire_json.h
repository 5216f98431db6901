// The archive server's answers as it writes them on the wire: any declared protocol record as a
// JSON object under its wire names (an absent optional member left out, or null where its
// place is kept), the node entries in the server's own shape (a top-level node names no parent;
// on request the members the client fills in itself left out), and error bodies. Written from the
// records' own declarations, so what the server writes is what the client's decoders read, member
// for member.
//
// Pure functions; share them freely.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/api_error.h"
#include "protocol/entry.h"
#include "protocol/sign_in.h"
#include "testing/wire_json_detail.h"

namespace test_support {

// A declared record as an object of its members in declaration order.
template <protocol::json_record::DeclaredRecord R>
nlohmann::ordered_json wire_json(const R& record) {
  return wire_detail::record_json(record);
}

// How an entry is written.
struct EntryShape {
  std::string_view root_id;  // the space's root: a node directly below it names no parent
  // Leave out the members the client completes to the same value: a folder's size and digest,
  // downloadable when true, status when available, read_only when none, modified_at when it is
  // the epoch, path when empty. The decoded entry is the same either way.
  bool sparse = false;
};
nlohmann::ordered_json entry_json(const protocol::Entry& entry, const EntryShape& shape);

// The error object of an error body ("code", "message" and the members the error carries);
// a "current" entry is written whole, naming no parent only when it is a top-level node.
nlohmann::ordered_json error_object_json(const protocol::ApiError& error, std::string_view root_id);

// {"result": "tokens", …the pair} or {"result": "two_factor_required", …the challenge}.
nlohmann::ordered_json login_response_json(const protocol::LoginResponse& response);

}  // namespace test_support
