#include "protocol/ransomware.h"

#include "platform/text/unicode.h"

namespace protocol {

bool RansomwareList::matches_name(std::string_view name) const {
  const std::string lower_name = platform::unicode::to_lower(name);
  const std::string_view lowered = lower_name;
  for (const std::string& extension : extensions) {
    // "." alone or an entry without the leading dot would match far too much: ignored.
    if (extension.size() < 2 || extension.front() != '.') continue;
    if (lowered.ends_with(platform::unicode::to_lower(extension))) return true;
  }
  for (const std::string& note : ransom_notes) {
    if (lowered == platform::unicode::to_lower(note)) return true;
  }
  return false;
}

nlohmann::ordered_json RansomwareList::to_json() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  if (updated_at) value["updated_at"] = *updated_at;
  if (families) value["families"] = *families;
  value["extensions"] = extensions;
  value["ransom_notes"] = ransom_notes;
  return value;
}

}  // namespace protocol
