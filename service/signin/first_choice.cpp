#include "service/signin/first_choice.h"

#include <string>

#include "platform/fs/whole_file.h"
#include "service/logfile.h"
#include "service/own_folder.h"

namespace service {

bool request_first_choice(std::string_view data_dir) {
  // A folder that cannot be made shows in the write that follows.
  (void)make_own_folder_logged(std::string(data_dir));
  if (!platform::std_fs::replace_file(std::string(data_dir), kFirstChoiceFile, kFirstChoiceText)) {
    logfile::warn("richiesta della prima scelta delle cartelle non salvata");
    return false;
  }
  return true;
}

}  // namespace service
