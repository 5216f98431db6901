/*
 * Reads a state file whole and sorts each failure into one of two outcomes: nothing there, or
 * something there that cannot be used, with the reason. The UTF-8 check comes last, so a parser is
 * only ever handed well-formed text.
 */
#include "service/state/state_file.h"

#include <fcntl.h>

#include "platform/fs/fs_error.h"
#include "platform/fs/whole_file.h"
#include "platform/text/unicode.h"

namespace service::state {

ReadOutcome<std::string> read_state_text(const std::string& path) {
  // AT_FDCWD stands for the current directory, against which a relative path is resolved.
  return read_state_text_at(AT_FDCWD, path);
}

ReadOutcome<std::string> read_state_text_at(int dir, const std::string& name) {
  using platform::std_fs::WholeFileFailure;
  auto bytes = platform::std_fs::read_whole_file_at(dir, name.c_str());
  if (!bytes) {
    switch (bytes.error().failure) {
      case WholeFileFailure::Missing:
        return Missing{};
      case WholeFileFailure::NotRegular:
        return Unusable{"not a regular file"};
      case WholeFileFailure::TooLarge:
        return Unusable{"too large"};
      case WholeFileFailure::Unreadable:
        return Unusable{platform::os_error_description(bytes.error().err)};
    }
  }
  if (!platform::unicode::is_valid_utf8(*bytes)) return Unusable{"not UTF-8"};
  return std::move(*bytes);
}

}  // namespace service::state
