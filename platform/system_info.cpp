/*
 * Builds the texts that describe the machine from `uname`, the os-release file and `gethostname`.
 * `os_description` puts the distribution's name before the kernel and falls back to the kernel
 * alone when `pretty_name` finds nothing. A failing system call gives a fixed or empty text, not
 * an error.
 */
#include "platform/system_info.h"

#include <climits>
#include <fstream>
#include <optional>
#include <string_view>

#include <sys/utsname.h>
#include <unistd.h>

#include "platform/fs/rel_path.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

constexpr std::string_view kOsReleasePath = "/etc/os-release";
constexpr std::string_view kPrettyNameKey = "PRETTY_NAME=";

// An os-release value is written in shell syntax: unquoted, or in single quotes (taken
// literally), or in double quotes where a backslash escapes the next character.
std::string unquote_os_release_value(std::string_view value) {
  // The size test matters for a lone quote, which is both front and back of the text.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      // The escaped character is copied as it is, so `a\"b` gives `a"b`. A backslash at the very
      // end has nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return std::string(value);
}

std::optional<std::string> pretty_name(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A folder may still open here; its reads then fail and `found` stays empty.
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The last assignment wins, as it would when the file is sourced.
    if (line.starts_with(kPrettyNameKey)) {
      found = unquote_os_release_value(std::string_view(line).substr(kPrettyNameKey.size()));
    }
  }
  if (!found || unicode::trim_white_space(display_text(*found)).empty()) return std::nullopt;
  return display_text(*found);
}

}  // namespace

std::string kernel_description() {
  struct utsname names {};
  if (::uname(&names) != 0) return "Linux";
  return display_text(std::string(names.sysname) + " " + names.release);
}

std::string machine_name() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return display_text(names.machine);
}

std::string os_description() { return os_description(std::string(kOsReleasePath)); }

std::string os_description(const std::string& os_release_path) {
  std::string kernel = kernel_description();
  std::optional<std::string> distribution = pretty_name(os_release_path);
  if (!distribution) return kernel;
  return *distribution + ", " + kernel;
}

std::string host_name() {
  // The zero fill and the byte held back from `gethostname` keep the buffer terminated even when
  // the name is cut to fit.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return std::string(buffer);
}

}  // namespace platform
