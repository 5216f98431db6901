#include "protocol/api_error.h"

#include <utility>

#include "platform/text/unicode.h"
#include "protocol/json_value/enum_reader.h"
#include "protocol/json_value/record.h"
#include "protocol/web_url.h"

namespace protocol {
namespace {

constexpr std::size_t kUserMessageMaxChars = 300;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kStatusPlaceholder = "HTTP ";
constexpr std::size_t kReasonMaxChars = 64;
constexpr std::size_t kBlockedByMaxChars = 100;
constexpr std::size_t kFamilyMaxChars = 40;

// One character of a text: its code point and where its bytes end. A byte that starts no
// well-formed sequence is a character of its own with no code point, so a stray byte can
// neither stop the walk nor be taken for white space.
struct Character {
  std::optional<char32_t> code_point;
  std::size_t end = 0;
};

Character character_at(std::string_view text, std::size_t offset) {
  std::size_t end = offset;
  const std::optional<char32_t> code_point = platform::unicode::next_code_point(text, end);
  if (!code_point) return {std::nullopt, offset + 1};
  return {code_point, end};
}

bool is_white_space(const Character& c) {
  return c.code_point && platform::unicode::is_white_space(*c.code_point);
}

// The words of `text` joined with single blanks.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool blank_pending = false;
  for (std::size_t offset = 0; offset < text.size();) {
    const Character c = character_at(text, offset);
    if (is_white_space(c)) {
      blank_pending = !out.empty();
    } else {
      if (blank_pending) out += ' ';
      blank_pending = false;
      out.append(text.substr(offset, c.end - offset));
    }
    offset = c.end;
  }
  return out;
}

bool is_all_ascii_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The message the client itself puts in when an error answer has no body: "HTTP " and the
// status, nothing the user could act on.
bool is_status_placeholder(std::string_view text) {
  return text.size() > kStatusPlaceholder.size() && text.starts_with(kStatusPlaceholder) &&
         is_all_ascii_digits(text.substr(kStatusPlaceholder.size()));
}

// The byte length of the first `count` characters of `text`, or none when it has no more.
std::optional<std::size_t> prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t chars = 0; chars < count; ++chars) {
    if (offset >= text.size()) return std::nullopt;
    offset = character_at(text, offset).end;
  }
  if (offset >= text.size()) return std::nullopt;
  return offset;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_dropped_from_family(const Character& c) {
  if (!c.code_point) return false;
  const char32_t cp = *c.code_point;
  return is_control(cp) || cp == U'"' || cp == U'<' || cp == U'>' || cp == U'\u00AB' ||
         cp == U'\u00BB';
}

// A malware family's name as the server labels it, shown in the upload guard's notice: no
// control characters, quotes or angle brackets and guillemets (which would let the label pose
// as markup or as a quotation), at most 40 characters, trimmed.
std::string reduce_family(std::string_view text) {
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t offset = 0; offset < text.size() && chars < kFamilyMaxChars;) {
    const Character c = character_at(text, offset);
    if (!is_dropped_from_family(c)) {
      kept.append(text.substr(offset, c.end - offset));
      ++chars;
    }
    offset = c.end;
  }
  return std::string(platform::unicode::trim_white_space(kept));
}

std::optional<std::string> none_if_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string visible_ascii(std::string_view text, std::size_t limit) {
  // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so testing bytes drops exactly
  // the characters outside the range.
  std::string out;
  for (const char c : text) {
    if (out.size() == limit) break;
    if (c >= '!' && c <= '~') out += c;
  }
  return out;
}

std::expected<ArchiveMoved, DecodeError> ArchiveMoved::from_value(nlohmann::json value) {
  return json_value::read_record<ArchiveMoved>(std::move(value));
}

std::expected<ApiError, DecodeError> ApiError::from_value(nlohmann::json value) {
  return json_value::read_record<ApiError>(std::move(value));
}

std::optional<std::string> ApiError::user_message() const {
  std::string text = collapse_white_space(message);
  if (text.empty() || is_status_placeholder(text) || text.front() == '<') return std::nullopt;
  if (const std::optional<std::size_t> cut = prefix_bytes(text, kUserMessageMaxChars)) {
    text.resize(*cut);
    text += kEllipsis;
  }
  return text;
}

void ApiError::set_origin_url(std::optional<std::string> url) {
  if (!origin) origin.emplace();
  origin->url = std::move(url);
}

void ApiError::set_origin_http_status(std::uint16_t status) {
  if (!origin) origin.emplace();
  origin->http_status = status;
}

void ApiError::set_origin_raw_code(std::optional<std::string> raw_code) {
  if (!origin) origin.emplace();
  origin->raw_code = std::move(raw_code);
}

void ApiError::set_origin_reason(std::optional<std::string> reason) {
  if (!origin) origin.emplace();
  origin->reason = reason ? none_if_empty(visible_ascii(*reason, kReasonMaxChars)) : std::nullopt;
}

void ApiError::set_origin_family(std::optional<std::string> family) {
  if (!origin) origin.emplace();
  origin->family = family ? none_if_empty(reduce_family(*family)) : std::nullopt;
}

void ApiError::set_origin_blocked_by(std::optional<std::string> blocked_by) {
  if (!origin) origin.emplace();
  origin->blocked_by =
      blocked_by ? none_if_empty(visible_ascii(*blocked_by, kBlockedByMaxChars)) : std::nullopt;
}

std::string ApiError::text() const {
  std::string out(code.display_name());
  out += ": ";
  out += message;
  return out;
}

std::optional<std::string> checked_optional_web_url(const ApiError& error) {
  if (!error.origin || !error.origin->url) return std::nullopt;
  return checked_web_url(*error.origin->url);
}

namespace {

constexpr std::size_t kRawCodeMaxChars = 64;

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The code of an error object that did not decode whole: its text form, or the one-member
// object form; anything else is Unknown.
ErrorCode code_member(const nlohmann::json& object) {
  const auto found = object.find("code");
  if (found == object.end()) return ErrorCode::Unknown;
  if (found->is_string()) return ErrorCode::match_wire_name(found->get_ref<const std::string&>());
  if (found->is_object()) {
    nlohmann::json::object_t members = found->get<nlohmann::json::object_t>();
    if (auto code = json_value::enum_from_value_map<ErrorCode>(members)) return *code;
  }
  return ErrorCode::Unknown;
}

}  // namespace

std::optional<ApiError> ApiError::from_error_body(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const nlohmann::json* object = nullptr;
  if (const auto error = body.find("error"); error != body.end() && error->is_object()) {
    object = &*error;
  } else if (body.contains("code")) {
    object = &body;
  } else {
    return std::nullopt;
  }
  nlohmann::json copy = *object;
  if (!copy.contains("current_offset") && copy.contains("expected_offset")) {
    copy["current_offset"] = copy["expected_offset"];
  }
  if (const auto current = copy.find("current"); current != copy.end() && !current->is_object()) {
    copy.erase(current);
  }
  if (!copy.contains("message")) copy["message"] = "";

  ApiError error;
  if (auto decoded = ApiError::from_value(copy)) {
    error = std::move(*decoded);
  } else {
    error.code = code_member(copy);
    error.message = text_member(copy, "message").value_or("");
  }
  if (!error.current_offset) {
    const auto offset = copy.find("current_offset");
    if (offset != copy.end() && offset->is_number_unsigned()) {
      error.current_offset = offset->get<std::uint64_t>();
    }
  }
  if (auto url = text_member(copy, "url")) error.set_origin_url(std::move(url));
  if (auto reason = text_member(copy, "reason")) error.set_origin_reason(std::move(reason));
  if (auto family = text_member(copy, "family")) error.set_origin_family(std::move(family));
  if (auto blocked = text_member(copy, "blocked_by")) error.set_origin_blocked_by(std::move(blocked));
  if (error.code == ErrorCode::Unknown) {
    std::optional<std::string> raw;
    if (auto code = text_member(copy, "code")) {
      std::string visible = visible_ascii(*code, kRawCodeMaxChars);
      if (!visible.empty()) raw = std::move(visible);
    }
    error.set_origin_raw_code(std::move(raw));
  }
  return error;
}

}  // namespace protocol
