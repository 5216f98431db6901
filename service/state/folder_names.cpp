/*
 * Turns names from outside into local folder names and file stems. local_folder_name replaces,
 * trims and cuts a name, falls back to an id when nothing usable is left, then works on what the
 * policy still refuses. unique_folder_name numbers a name until the caller's test lets one
 * through. member_db_stem stands apart: it reduces an id with id_file_chars and adds a hash when
 * the id was not plain.
 */
#include "service/state/folder_names.h"

#include <algorithm>
#include <optional>

#include "platform/encoding/sha256.h"
#include "platform/text/unicode.h"
#include "service/text.h"

namespace service {

FolderNames FolderNames::default_() {
  return FolderNames{
      .workspaces_folder = "Spazi di lavoro",
      .app_name = "Velucarta",
      .archived_folder = "Non pi\xC3\xB9 sincronizzati",
      .shares_folder = "Condivisi con me",
      .shares_aside_folder = "Copie locali non sincronizzate",
      .share_item_template = "{name} (di {owner})",
      .plesk_aside_folder = "Backup Plesk - copie locali",
  };
}

}  // namespace service

namespace service::state {
namespace {

// Counted in characters, not bytes; the policy's own length limit is applied later by cut_to_fit.
constexpr std::size_t kMaxNameChars = 100;

bool is_forbidden(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 32 || (c >= 127 && c <= 159);
  }
}

void strip_trailing_dots_and_blanks(std::string& text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
}

void strip_leading_tildes_and_dots(std::string& text) {
  // If the text holds nothing else, find_first_not_of returns npos and erase empties it.
  text.erase(0, text.find_first_not_of("~."));
}

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trim_white_space(text));
}

// Removes whole characters from the end until the name fits the policy's length limit; false
// when there was nothing to cut.
bool cut_to_fit(platform::NamePolicy policy, std::string& text) {
  bool cut = false;
  while (text.size() > 1 && policy.name_len(text) > platform::kMaxNameLen) {
    cut = true;
    std::size_t last = text.size() - 1;
    // Back to the first byte of the last character.
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    text.resize(last);
  }
  return cut;
}

bool is_plain_id_char(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-';
}

}  // namespace

void replace_forbidden_name_chars(std::string& out, std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    // On success offset moves past the character, so start to offset covers its bytes; otherwise
    // the branch below steps one byte itself.
    const std::optional<char32_t> c = platform::unicode::next_code_point(text, offset);
    if (!c) {
      // Not ours to repair: a stray byte is kept, as every other non-forbidden byte.
      out += text[offset++];
      continue;
    }
    if (is_forbidden(*c)) {
      out += '_';
    } else {
      out.append(text.substr(start, offset - start));
    }
  }
}

std::string local_folder_name(platform::NamePolicy policy, std::string_view name,
                              std::string_view fallback) {
  std::string cleaned;
  replace_forbidden_name_chars(cleaned, name);
  // Trimming comes before the cut, so outer blanks do not use up the 100 characters. The cut can
  // bare new dots or blanks at the end, so those go afterwards.
  std::string text = take_chars(trimmed(cleaned), kMaxNameChars);
  strip_trailing_dots_and_blanks(text);
  strip_leading_tildes_and_dots(text);
  // Removing a leading tilde can bare a blank: "~ a" becomes " a" and then "a".
  text = trimmed(text);
  if (text.empty() || policy.is_os_junk(text)) {
    // The fallback is a server id: cleaned too, so that "/" or ".." in it never leaves the
    // parent folder.
    std::string safe_fallback;
    replace_forbidden_name_chars(safe_fallback, fallback);
    text = "_" + safe_fallback;
  }
  // An issue other than length gets one "_" and another check: LPT1 on Windows becomes LPT1_ and
  // passes. Cuts count as attempts too, and at attempt 4 the text is returned as it stands.
  for (int attempt = 0;; ++attempt) {
    const std::optional<platform::NameIssue> issue = policy.validate_name(text);
    if (!issue) return text;
    if (issue->kind == platform::NameIssue::Kind::NameTooLong) {
      // Appending never cures a name that is too long: cut it to fit, then check again.
      if (cut_to_fit(policy, text)) continue;
      return text;
    }
    if (attempt == 4) return text;
    text += '_';
  }
}

std::string unique_folder_name(platform::NamePolicy policy, std::string_view base,
                               const std::function<bool(const std::string&)>& taken) {
  if (!taken(policy.normalize_name(base))) return std::string(base);
  // Ends only when taken returns false, so the test must leave some number free.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate(base);
    candidate += " (";
    candidate += std::to_string(n);
    candidate += ')';
    if (!taken(policy.normalize_name(candidate))) return candidate;
  }
}

void id_file_chars(std::string& out, std::string_view id) {
  std::size_t offset = 0;
  while (offset < id.size()) {
    const char byte = id[offset];
    if (is_plain_id_char(byte)) {
      out += byte;
      ++offset;
      continue;
    }
    out += '_';
    // One character gives one "_" however many bytes it has; a malformed byte is stepped over
    // here, or the loop would not end.
    if (!platform::unicode::next_code_point(id, offset)) ++offset;
  }
}

std::string member_db_stem(std::string_view id) {
  std::string stem;
  id_file_chars(stem, id);
  // all_of is true for an empty id, so that case is excluded first and takes the hashed form.
  if (!id.empty() && std::all_of(id.begin(), id.end(), is_plain_id_char)) return stem;
  stem += '-';
  stem += platform::sha256_hex(id).substr(0, 16);
  return stem;
}

}  // namespace service::state
