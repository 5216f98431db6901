#include "engine/text_order.h"

#include <string>

#include "platform/text/unicode.h"

namespace engine {

bool lower_text_less(std::string_view x, std::string_view y) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned char.
  return platform::unicode::to_lower(x) < platform::unicode::to_lower(y);
}

}  // namespace engine
