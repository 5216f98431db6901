#include "protocol/entry.h"

namespace protocol {
namespace {

template <class T, class Write>
nlohmann::ordered_json or_null(const std::optional<T>& value, Write write) {
  if (!value) return nullptr;
  return write(*value);
}

}  // namespace

nlohmann::ordered_json Entry::to_json() const {
  const auto text = [](const auto& wrapped) { return wrapped.text(); };
  const auto wire = [](const auto& variant) { return std::string(variant.wire_name()); };
  const auto same = [](const std::string& value) { return value; };
  const std::array<nlohmann::ordered_json, kMemberKeys.size()> values{
      id.text(),
      or_null(parent_id, text),
      name,
      path,
      std::string(kind.wire_name()),
      size,
      or_null(sha256, same),
      revision.text(),
      std::string(status.wire_name()),
      or_null(read_only, wire),
      downloadable,
      modified_at.text(),
      shared_with_others,
      or_null(web_url, same),
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < kMemberKeys.size(); ++i) {
    out[std::string(kMemberKeys[i])] = values[i];
  }
  return out;
}

}  // namespace protocol
