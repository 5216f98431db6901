// The diagnostic text form (platform/text/render.h) of the protocol's own values, as log lines
// show them: an error code as its display name ("Internal"), a wire enum as its variant name
// ("File", "LegalHold", "PleskBackup"), an identifier as its wrapper with the quoted text
// (NodeId("812")), and the server's error and node records with every member in declaration
// order, absent ones as None:
//   ApiError { code: NotFound, message: "", retry_after_s: None, current: None, ... }
//
// Include this header wherever a protocol value is rendered: the overloads are found by
// argument-dependent lookup from the protocol namespace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/api_error.h"
#include "protocol/entry.h"
#include "protocol/error_code.h"
#include "protocol/ids.h"
#include "protocol/wire_enum.h"
#include "protocol/wire_enums.h"

namespace protocol {

namespace rendering_detail {

// The CamelCase form of a snake_case wire text: "plesk_backup" gives "PleskBackup". The wire
// texts are the variant names in snake_case, so this gives the variant name.
void append_camel_case(std::string& out, std::string_view wire_text);

}  // namespace rendering_detail

void render_to(std::string& out, ErrorCode code);

// The variant name of a wire enum value. A catch-all without a text of its own is "Unknown".
template <class Def>
void render_to(std::string& out, WireEnum<Def> value) {
  const auto names = WireEnum<Def>::wire_names();
  if (value.ordinal() < names.size()) {
    rendering_detail::append_camel_case(out, names[value.ordinal()]);
  } else {
    // Only a catch-all stands beyond the texts reading accepts.
    out += "Unknown";
  }
}

// "macos" does not spell its variant MacOs in snake_case, so the device's system has its own.
void render_to(std::string& out, DeviceOs os);

void render_to(std::string& out, const NodeId& id);
void render_to(std::string& out, const Revision& revision);
void render_to(std::string& out, const UploadId& id);
void render_to(std::string& out, const Timestamp& timestamp);

void render_to(std::string& out, const Entry& entry);
void render_to(std::string& out, const ArchiveMoved& moved);
void render_to(std::string& out, const ErrorOrigin& origin);
void render_to(std::string& out, const ApiError& error);

}  // namespace protocol
