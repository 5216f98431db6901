#include "protocol/renderings.h"

#include <array>

namespace protocol {

namespace rendering_detail {

void append_camel_case(std::string& out, std::string_view wire_text) {
  bool start_of_word = true;
  for (const char c : wire_text) {
    if (c == '_') {
      start_of_word = true;
      continue;
    }
    out += start_of_word && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start_of_word = false;
  }
}

}  // namespace rendering_detail

void render_to(std::string& out, ErrorCode code) { out += code.display_name(); }

void render_to(std::string& out, DeviceOs os) {
  static constexpr std::array<std::string_view, 3> kNames{"Windows", "MacOs", "Linux"};
  static_assert(kNames.size() == DeviceOs::kVariantCount);
  out += kNames[os.ordinal()];
}

}  // namespace protocol
