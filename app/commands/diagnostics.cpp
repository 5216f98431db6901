#include "app/commands/diagnostics.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bridge/start_config.h"
#include "app/bridge/status.h"
#include "app/commands/connection_and_picker.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/core/shell.h"
#include "app/links/links.h"
#include "app/settings/settings.h"
#include "app/view/status_json.h"
#include "platform/fs/rel_path.h"
#include "platform/fs/whole_file.h"
#include "platform/system_info.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "service/logfile.h"

namespace app::commands {
namespace {

namespace unicode = platform::unicode;

// Rotation moves the current file to ".1" and each older copy one number up, so the highest
// number holds the oldest text.
constexpr std::array<std::string_view, 5> kRotationSuffixes{".5", ".4", ".3", ".2", ".1"};

constexpr std::string_view kMask = "***";

bool log_file_listed(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// One character of a text being masked: its code point, or none for a byte that starts no
// well-formed sequence (which is one byte long).
struct TextChar {
  std::optional<char32_t> code_point;
  std::size_t size = 1;
};

TextChar text_char_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return TextChar{byte, 1};
  std::size_t next = at;
  const std::optional<char32_t> decoded = unicode::next_code_point(text, next);
  if (!decoded) return TextChar{std::nullopt, 1};
  return TextChar{decoded, next - at};
}

bool is_letter_or_digit(const TextChar& c) {
  if (!c.code_point) return false;
  const char32_t cp = *c.code_point;
  if (cp < 0x80) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
  }
  return unicode::is_alphanumeric(cp);
}

bool is_domain_char(const TextChar& c) {
  return is_letter_or_digit(c) || c.code_point == U'-' || c.code_point == U'.';
}

bool is_local_part_char(const TextChar& c) {
  if (is_letter_or_digit(c)) return true;
  if (!c.code_point) return false;
  switch (*c.code_point) {
    case U'.':
    case U'_':
    case U'%':
    case U'+':
    case U'-':
      return true;
    default:
      return false;
  }
}

// The length in bytes of the domain that follows the "@" ending at `after`, or none when that
// "@" starts no address.
std::optional<std::size_t> domain_after(std::string_view text, std::size_t after) {
  if (after >= text.size() || !is_letter_or_digit(text_char_at(text, after))) return std::nullopt;
  bool dotted = false;
  std::size_t at = after;
  while (at < text.size()) {
    const TextChar c = text_char_at(text, at);
    if (!is_domain_char(c)) break;
    dotted = dotted || c.code_point == U'.';
    at += c.size;
  }
  // Read over letters, digits, "-" and "." alone, a "." met on the way came before any other
  // character.
  if (!dotted) return std::nullopt;
  return at - after;
}

// Where the run of local-part characters that ends at `end` begins, at `floor` at the earliest.
// Read backwards, a character of several bytes counts only when its lead byte decodes to exactly
// `end`, so the run is the one a reading from the start of the text finds: a byte that is not
// UTF-8 ends it.
std::size_t local_part_start(std::string_view text, std::size_t floor, std::size_t end) {
  std::size_t start = end;
  while (start > floor) {
    std::size_t lead = start - 1;
    while (lead > floor && start - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    const TextChar c = text_char_at(text, lead);
    if (lead + c.size != start || !is_local_part_char(c)) break;
    start = lead;
  }
  return start;
}

std::string device_name_of(const App& app) {
  // Asking for the device's description draws and stores its identifier on first use, as a
  // sign-in would; the name alone is the fallback when no identifier can be drawn.
  auto device = bridge::device_info(app);
  return device ? std::move(device->name) : bridge::device_name();
}

std::string last_opened_text(const App& app) {
  const std::optional<links::LastOpened> last = links::last_opened(app);
  if (!last) return "-";
  const std::uint64_t now = app.clock().unix_ms();
  const std::uint64_t seconds = now > last->at_unix_ms ? (now - last->at_unix_ms) / 1000 : 0;
  return last->line + " (" + std::to_string(seconds) + " s fa)";
}

// The answer of an export: true, false, or the rejection.
void answer_saved(Call& call, const std::expected<bool, service::ServiceErrorView>& saved) {
  if (!saved) {
    reject_service_error(call.resolver, saved.error());
    return;
  }
  call.resolver.resolve(*saved ? "true" : "false");
}

}  // namespace

std::vector<std::string> read_log() { return read_log(service::logfile::current_path()); }

std::vector<std::string> read_log(const std::optional<std::string>& current_path) {
  std::vector<std::string> paths;
  if (!current_path) return paths;
  for (std::string_view suffix : kRotationSuffixes) {
    std::string path = *current_path + std::string(suffix);
    if (log_file_listed(path)) paths.push_back(std::move(path));
  }
  if (log_file_listed(*current_path)) paths.push_back(*current_path);
  return paths;
}

std::string read_files_concatenated(std::span<const std::string> paths) {
  // Read first and joined once: the log is several files of megabytes each, and growing one
  // text file by file would copy it over and over.
  std::vector<std::string> texts;
  std::size_t size = 0;
  for (const std::string& path : paths) {
    auto text = platform::std_fs::read_whole_file(path);
    if (!text || !unicode::is_valid_utf8(*text)) continue;
    size += text->size();
    texts.push_back(std::move(*text));
  }
  if (texts.size() == 1) return std::move(texts.front());
  std::string joined;
  joined.reserve(size);
  for (const std::string& text : texts) joined += text;
  return joined;
}

std::string read_log_bytes(std::span<const std::string> paths) {
  std::string bytes;
  for (const std::string& path : paths) {
    auto read = platform::std_fs::read_whole_file(path);
    if (read) bytes += *read;
  }
  return platform::display_text(bytes);
}

std::string_view log_excerpt(std::string_view log) {
  // N line feeds make N + 1 pieces; the excerpt starts after the line feed that ends the last
  // piece left out.
  std::size_t feeds = 0;
  for (std::size_t at = log.size(); at > 0; --at) {
    if (log[at - 1] != '\n') continue;
    if (++feeds == kLogExcerptPieces) return log.substr(at);
  }
  return log;
}

std::string redact_emails(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  // The output is the text but for the masks: `text[copied, at)` is still to be copied. A local
  // part never starts before `floor`, the end of the last address's domain.
  std::size_t copied = 0;
  std::size_t floor = 0;
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at)) {
    const std::optional<std::size_t> domain = domain_after(text, at + 1);
    if (!domain) {
      ++at;
      continue;
    }
    const std::size_t start = local_part_start(text, floor, at);
    if (start < at) {
      const std::size_t first_end = start + text_char_at(text, start).size;
      out.append(text, copied, first_end - copied);
      out += kMask;
      copied = at;
    }
    // The "@" and the domain stay as they are.
    at += 1 + *domain;
    floor = at;
  }
  out.append(text, copied);
  return out;
}

std::string diagnostics_text(const App& app) {
  const Settings first = Settings::load(app);
  const StatusReply reply = bridge::current_status(app);
  const std::string status = reply.status ? view::write_status(*reply.status) : "null";
  const std::size_t attention = app.state().attention.with(
      [](const std::map<std::string, ActivityEntry>& items) { return items.size(); });
  const std::string system =
      "linux " + platform::os_description() + " (" + platform::machine_name() + ")";
  const std::string server = first.server_url.value_or("-");
  const std::string device = device_name_of(app);
  const std::string language = first.language.value_or("system");
  const std::string proxy = first.proxy_mode.value_or("system");
  const Settings again = Settings::load(app);
  const bool beta =
      again.update_channel && unicode::trim_white_space(*again.update_channel) == "beta";
  const std::string last_link = last_opened_text(app);
  const std::vector<std::string> logs = read_log();
  const std::string log = read_files_concatenated(logs);

  std::string text;
  text += "Velucarta " + std::string(product::kVersion) + "\n";
  text += "Sistema: " + system + "\n";
  text += "Archivio: " + server + "\n";
  text += "Dispositivo: " + device + "\n";
  text += "Lingua: " + language + "\n";
  text += "Proxy: " + proxy + "\n";
  text += std::string("Canale: ") + (beta ? "beta" : "stable") + "\n";
  text += "Stato: " + status + "\n";
  text += "File da controllare: " + std::to_string(attention) + "\n";
  text += "Ultimo link «Sul sito»: " + last_link + "\n";
  text += "\n";
  text += "--- Registro (ultime righe) ---\n";
  text += log_excerpt(log);
  text += "\n";
  return redact_emails(text);
}

std::expected<bool, service::ServiceErrorView> ask_save_path(const App& app,
                                                             std::string_view proposed_name,
                                                             std::string_view text) {
  const std::optional<std::string> chosen =
      app.shell().save_file_dialog(std::string(proposed_name));
  if (!chosen) return false;
  const std::optional<std::string> path = picked_local_path(*chosen);
  if (!path) return false;
  const auto failed = [] {
    return std::unexpected(service::ServiceErrorView::of(service::ServiceErrorKind::LocalFolder));
  };
  // The text copies the owner-only log: the file is the owner's alone, also one it replaces.
  // O_NONBLOCK keeps a FIFO chosen in the dialog from hanging the save; only a regular file is
  // written.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return failed();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return failed();
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failed();
    }
    written += static_cast<std::size_t>(n);
  }
  // A full disk may show only when the file is closed.
  if (::close(fd) != 0) return failed();
  return true;
}

void diagnostics(Call& call) {
  std::string answer;
  protocol::append_compact_text(answer, diagnostics_text(call.app));
  call.resolver.resolve(std::move(answer));
}

void save_diagnostics(Call& call) {
  const App app = call.app;
  answer_saved(call, ask_save_path(app, kDiagnosticsFileName, diagnostics_text(app)));
}

void save_log(Call& call) {
  const std::vector<std::string> logs = read_log();
  answer_saved(call,
               ask_save_path(call.app, kLogExportFileName, redact_emails(read_log_bytes(logs))));
}

}  // namespace app::commands
