// The lenient member readers of the account record. Each reads its member's value whole and
// only then judges it, so a value the client cannot use becomes the member's absent value and
// never fails the answer; a failure here is always the JSON reader's own (malformed text, the
// end of the data, the nesting budget), passed on unchanged.
//
// Two ways of holding the value, chosen by what a repeated key must do. The tenant, group and
// logo records are small records of their own: a record that names one of its members twice is
// not a usable record, which only a buffered copy that keeps every member can tell. The other
// objects are plain maps of names to values, where the later of two equal keys counts, exactly
// what a parsed value keeps.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/account_status.h"
#include "protocol/json_text/buffered_copy.h"
#include "protocol/json_text/lenient_readers.h"
#include "protocol/json_text/readers.h"
#include "protocol/trimmed_text.h"
#include "protocol/web_url.h"

namespace protocol {
namespace {

using json_value::BufferedContent;
using RawId = decltype(RawGroup::id);

// The wire texts of the workspace default sync choice.
constexpr std::string_view kSynced = "synced";
constexpr std::string_view kNotSynced = "not_synced";
// The member of "share_review" that holds the count.
constexpr std::string_view kOldLinks = "old_links";

// The members of a small record held in a buffered copy, by position; null where absent.
template <std::size_t N>
using Slots = std::array<const BufferedContent*, N>;

// Reads a buffered copy as a record of the members `keys`: an object in which none of them
// occurs twice (other members are ignored, repeated or not), or an array of at most N elements
// holding them in that order. None for anything else.
template <std::size_t N>
std::optional<Slots<N>> small_record(const BufferedContent& content,
                                     const std::array<std::string_view, N>& keys) {
  Slots<N> slots{};
  if (const auto* members = std::get_if<BufferedContent::Map>(&content.value)) {
    for (const auto& [key, value] : *members) {
      const auto* name = std::get_if<std::string>(&key.value);
      const auto position = name ? std::ranges::find(keys, *name) - keys.begin() : N;
      if (static_cast<std::size_t>(position) >= N) continue;
      if (slots[position] != nullptr) return std::nullopt;
      slots[position] = &value;
    }
    return slots;
  }
  if (const auto* elements = std::get_if<BufferedContent::Sequence>(&content.value)) {
    if (elements->size() > N) return std::nullopt;
    for (std::size_t i = 0; i < elements->size(); ++i) slots[i] = &(*elements)[i];
    return slots;
  }
  return std::nullopt;
}

// A member that counts only as a text.
std::optional<std::string> text_slot(const BufferedContent* slot) {
  if (slot == nullptr) return std::nullopt;
  const auto* text = std::get_if<std::string>(&slot->value);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// An identifier the server may send as a text or as an integer of the signed 64-bit range.
RawId id_slot(const BufferedContent* slot) {
  if (slot == nullptr) return {};
  if (const auto* text = std::get_if<std::string>(&slot->value)) return *text;
  if (const auto* negative = std::get_if<std::int64_t>(&slot->value)) return *negative;
  if (const auto* number = std::get_if<std::uint64_t>(&slot->value)) {
    if (*number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*number);
    }
  }
  return {};
}

// The parsed value of a lenient member whose repeated keys take their later value; none for
// null.
json_text::Result<std::optional<nlohmann::json>> parsed_value(json_text::Reader& reader) {
  return json_text::any_value_from_text(reader);
}

const nlohmann::json::object_t* object_of(const std::optional<nlohmann::json>& value) {
  return value && value->is_object() ? value->get_ptr<const nlohmann::json::object_t*>() : nullptr;
}

std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// The identifier's text: a text as sent, an integer as its decimal text; none for neither.
std::optional<std::string> id_text(RawId id) {
  if (auto* text = std::get_if<std::string>(&id)) return std::move(*text);
  if (const auto* number = std::get_if<std::int64_t>(&id)) return integer_to_text(*number);
  return std::nullopt;
}

}  // namespace

std::vector<AccountGroup> groups_from_raw(std::vector<RawGroup> raw) {
  std::vector<AccountGroup> groups;
  groups.reserve(raw.size());
  for (RawGroup& group : raw) {
    std::optional<std::string> name = trimmed_or_none(std::move(group.name));
    if (!name) continue;
    std::string id = id_text(std::move(group.id)).value_or(*name);
    std::optional<WorkspaceRole> role;
    if (std::optional<std::string> text = trimmed_or_none(std::move(group.role))) {
      role = WorkspaceRole::match_name(*text);
    }
    groups.push_back(AccountGroup{std::move(id), std::move(*name), role,
                                  trimmed_or_none(std::move(group.role_label))});
  }
  return groups;
}

std::expected<std::optional<std::string>, DecodeError> trimmed_text_from_reader(
    json_text::Reader& reader) {
  auto text = json_text::optional_content_text_from_text(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  return trimmed_or_none(std::move(*text));
}

AccountStatus::Read<TenantRef> AccountStatus::id_name_record_from_reader(
    json_text::Reader& reader) {
  auto content = json_text::buffered_content_from_text(reader);
  if (!content) return std::unexpected(std::move(content.error()));
  const auto record = small_record<2>(*content, {"id", "name"});
  TenantRef tenant = default_zero_text();
  if (!record) return tenant;
  if (std::optional<std::string> id = id_text(id_slot((*record)[0]))) tenant.id = std::move(*id);
  tenant.name = trimmed_or_none(text_slot((*record)[1])).value_or(std::string());
  return tenant;
}

AccountStatus::Read<std::vector<AccountGroup>> AccountStatus::groups_from_reader(
    json_text::Reader& reader) {
  auto content = json_text::buffered_content_from_text(reader);
  if (!content) return std::unexpected(std::move(content.error()));
  const auto* elements = std::get_if<BufferedContent::Sequence>(&content->value);
  if (elements == nullptr) return std::vector<AccountGroup>();
  std::vector<RawGroup> raw;
  raw.reserve(elements->size());
  for (const BufferedContent& element : *elements) {
    const auto record = small_record<4>(element, {"id", "name", "role", "role_label"});
    // One element that is no group record makes the whole list unusable.
    if (!record) return std::vector<AccountGroup>();
    raw.push_back(RawGroup{id_slot((*record)[0]), text_slot((*record)[1]), text_slot((*record)[2]),
                           text_slot((*record)[3])});
  }
  return groups_from_raw(std::move(raw));
}

AccountStatus::Read<std::optional<OrgLogo>> AccountStatus::logo_from_reader(
    json_text::Reader& reader) {
  auto content = json_text::buffered_content_from_text(reader);
  if (!content) return std::unexpected(std::move(content.error()));
  const auto record = small_record<4>(*content, {"url", "hash", "content_type", "source"});
  if (!record) return std::optional<OrgLogo>();
  std::optional<std::string> hash = trimmed_or_none(text_slot((*record)[1]));
  if (!hash) return std::optional<OrgLogo>();
  return OrgLogo{trimmed_or_none(text_slot((*record)[0])).value_or(std::string()), std::move(*hash),
                 trimmed_or_none(text_slot((*record)[2])),
                 trimmed_or_none(text_slot((*record)[3]))};
}

AccountStatus::Read<std::optional<AccountType>> AccountStatus::account_type_from_reader(
    json_text::Reader& reader) {
  auto text = json_text::optional_content_text_from_text(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<AccountType>();
  // The type's own reading trims the text and lower-cases it before it compares.
  return AccountType::match_name(**text);
}

AccountStatus::Read<std::optional<std::vector<std::string>>> AccountStatus::name_list_from_reader(
    json_text::Reader& reader) {
  auto value = parsed_value(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value || !(*value)->is_array()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> names;
  for (nlohmann::json& element : (*value)->get_ref<nlohmann::json::array_t&>()) {
    if (element.is_string()) names.push_back(std::move(element.get_ref<std::string&>()));
  }
  return std::optional<std::vector<std::string>>(std::move(names));
}

AccountStatus::Read<std::vector<WebLink>> AccountStatus::web_links_from_reader(
    json_text::Reader& reader) {
  auto value = parsed_value(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  std::vector<WebLink> links;
  const auto* members = object_of(*value);
  if (members == nullptr) return links;
  for (const auto& [name, link] : *members) {
    const std::optional<WebLinkKind> kind = WebLinkKind::match_name(name);
    if (!kind || !link.is_string()) continue;
    if (std::optional<std::string> checked = checked_web_url(link.get_ref<const std::string&>())) {
      links.push_back(WebLink{*kind, std::move(*checked)});
    }
  }
  std::ranges::stable_sort(links, {}, [](const WebLink& l) { return l.kind.ordinal(); });
  return links;
}

AccountStatus::Read<ModuleCounts> AccountStatus::module_counts_from_reader(
    json_text::Reader& reader) {
  auto value = parsed_value(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  ModuleCounts counts;
  const auto* members = object_of(*value);
  if (members == nullptr) return counts;
  for (const auto& [name, count] : *members) {
    const std::optional<WebLinkKind> kind = WebLinkKind::match_name(name);
    const std::optional<std::uint64_t> number = unsigned_of(count);
    if (kind && number) counts.insert_or_assign(*kind, *number);
  }
  return counts;
}

AccountStatus::Read<std::optional<std::uint64_t>> AccountStatus::share_review_from_reader(
    json_text::Reader& reader) {
  auto value = parsed_value(reader);
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* members = object_of(*value);
  if (members == nullptr) return std::optional<std::uint64_t>();
  const auto old_links = members->find(std::string(kOldLinks));
  if (old_links == members->end()) return std::optional<std::uint64_t>();
  return unsigned_of(old_links->second);
}

AccountStatus::Read<std::optional<bool>> AccountStatus::workspaces_default_sync_from_reader(
    json_text::Reader& reader) {
  auto text = json_text::optional_content_text_from_text(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text == kSynced) return std::optional<bool>(true);
  if (*text == kNotSynced) return std::optional<bool>(false);
  return std::optional<bool>();
}

}  // namespace protocol
