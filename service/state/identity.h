// The account identity as markers and bindings store it, and the state key that names the state
// folder of one account and root.
//
// The identity is normalised once, when it is stored, and then compared byte for byte: the
// server address and the e-mail trimmed of Unicode white space and fully lower-cased, the
// address without trailing "/". A marker written elsewhere with capitals is therefore another
// account's.
#pragma once

#include <string>
#include <string_view>

#include "service/state/markers.h"

namespace service {

std::string normalize_server_url(std::string_view server_url);
std::string normalize_email(std::string_view email);

// The first 8 bytes of SHA-256 over server_url, a line feed, email, a line feed and the local
// root as UTF-8 (invalid bytes as U+FFFD), as 16 lower-case hexadecimal digits.
std::string state_key(const state::Binding& binding);

}  // namespace service
