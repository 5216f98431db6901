/*
 * Builds a JSON array from texts, starting from an explicit array so that an empty list gives []
 * and not null.
 */
#include "app/core/encodings.h"

namespace app::view {

Json text_array(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

}  // namespace app::view
