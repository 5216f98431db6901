/*
 * Probes the server whose address the settings hold, and turns the folder picker's answer into a
 * local path or none. An absolute path passes through as it is, while a file URL goes through a
 * check of its host and then the decoding of its escapes. The Call overloads run the App overloads
 * and pass their results or errors to the resolver.
 */
#include "app/commands/connection_and_picker.h"

#include <string>
#include <utility>

#include "app/commands/setup_folder.h"
#include "app/core/seams.h"
#include "app/core/shell.h"
#include "app/settings/settings.h"
#include "service/signin/sign_in.h"

namespace app::commands {
namespace {

constexpr std::string_view kFileScheme = "file:";

// Folds only `text`, so `lower` must already be in lower case. Only A to Z are folded, whatever
// the locale.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path's escapes decoded; a "%" not followed by two hex digits stays as written, as URL
// decoders keep it. None when an escape gives NUL, which no path can hold.
std::optional<std::string> decoded_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The bound needs both digits inside the text: in "/a%4" the "%" is at 2 and 2 + 2 equals the
    // size, so it is copied as written.
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      const char byte = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      if (byte == '\0') return std::nullopt;
      out.push_back(byte);
      // Together with the loop's own step this passes the whole escape, so a decoded "%" is not
      // read again: "%2541" gives "%41", not "A".
      i += 2;
      continue;
    }
    out.push_back(path[i]);
  }
  return out;
}

std::optional<std::string> path_of_file_url(std::string_view rest) {
  // Checked before decoding, so an escaped "%3F" or "%23" can still be part of a name.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // Another machine's file is no folder of this one.
    if (!host.empty() && !equals_ascii_lower(host, "localhost")) return std::nullopt;
    // With no slash the host took all the text; substr(npos) would throw, so the rest becomes
    // empty and the next check refuses it.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  return decoded_path(rest);
}

}  // namespace

std::optional<std::string> connection_test_address(const App& app) {
  Settings settings = Settings::load(app);
  if (settings.server_url) return std::move(settings.server_url);
  return std::move(settings.last_server_url);
}

std::expected<void, service::ServiceErrorView> test_connection(const App& app) {
  const std::optional<std::string> address = connection_test_address(app);
  if (!address) {
    return std::unexpected(service::ServiceErrorView::of(service::ServiceErrorKind::InvalidUrl));
  }
  // What the server says of itself, its version check included, is not this test's business.
  const auto checked = service::check_server(*address, app.seams().client_environment);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

std::optional<std::string> picked_local_path(std::string_view answer) {
  // Returned before any decoding, since a "%" in a plain path belongs to the name.
  if (answer.starts_with('/')) return std::string(answer);
  if (answer.size() < kFileScheme.size() ||
      !equals_ascii_lower(answer.substr(0, kFileScheme.size()), kFileScheme)) {
    return std::nullopt;
  }
  return path_of_file_url(answer.substr(kFileScheme.size()));
}

std::optional<std::string> pick_folder(const App& app) {
  const std::optional<std::string> chosen = app.shell().pick_folder();
  // A dismissed picker and an answer that is no local path both end as none, so callers cannot
  // tell them apart.
  if (!chosen) return std::nullopt;
  return picked_local_path(*chosen);
}

void test_connection(Call& call) {
  const auto tested = test_connection(call.app);
  if (!tested) {
    reject_service_error(call.resolver, tested.error());
    return;
  }
  resolve_null(call.resolver);
}

void pick_folder(Call& call) {
  answer_written(call.resolver, write_folder_answer(pick_folder(call.app)));
}

}  // namespace app::commands
