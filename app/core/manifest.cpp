/*
 * Decodes manifest bytes with the shared JSON record reader, asked for a Manifest.
 */
#include "app/core/manifest.h"

#include "protocol/json_text/record.h"

namespace app::updates {

std::expected<Manifest, protocol::DecodeError> decode_manifest(std::string_view bytes) {
  return protocol::json_text::read_body<Manifest>(bytes);
}

}  // namespace app::updates
