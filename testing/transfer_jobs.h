// Transfer jobs as the coordinating thread would build them, for the tests of transfers and of
// the workers that run them: an upload of a file written at the top of a local root, and a
// download of a file put at the top of the model's personal space.
#pragma once

#include <string>

#include "engine/transfer/transfer.h"
#include "platform/fs/file_system.h"
#include "testing/model/archive_model.h"

namespace test_support {

// Writes `content` at the new file `name` of `fs` and gives the job uploading it as a new file
// at the personal root, under the key "key-" + name.
engine::UploadJob top_level_upload(platform::FileSystem& fs, const ArchiveModel& model,
                                   const std::string& name, const std::string& content);

// Puts `content` at `name` in the personal space and gives the job downloading it into the
// staging file ".~sync-staging/dl-" + name, to be placed at `name`.
engine::DownloadJob top_level_download(ArchiveModel& model, const std::string& name,
                                       const std::string& content);

}  // namespace test_support
