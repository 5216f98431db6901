#include "service/signin/first_choice.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs/whole_file.h"
#include "service/logfile.h"

namespace service {

bool request_first_choice(std::string_view data_dir) {
  // A folder that cannot be made shows in the write that follows.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(data_dir), ignored);
  if (!platform::std_fs::replace_file(std::string(data_dir), kFirstChoiceFile, kFirstChoiceText)) {
    logfile::warn("richiesta della prima scelta delle cartelle non salvata");
    return false;
  }
  return true;
}

}  // namespace service
