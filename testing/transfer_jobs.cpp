/*
 * Builds upload and download jobs whose fields agree with a file that really exists, on the local
 * file system or in the archive model. Each function first creates the file, then fills the job
 * from what that step returned. Digest and size come from the `content` argument. The expectations
 * do not stop the function, so a failed setup is recorded and a partly filled or default job still
 * returns.
 */
#include "testing/transfer_jobs.h"

#include <vector>

#include <gtest/gtest.h>

#include "protocol/content_digest.h"
#include "testing/expected_matchers.h"

namespace test_support {

engine::UploadJob top_level_upload(platform::FileSystem& fs, const ArchiveModel& model,
                                   const std::string& name, const std::string& content) {
  const platform::RelPath path{name};
  EXPECT_THAT(fs.create_new_file(path), testing_support::IsOk());
  EXPECT_THAT(fs.append_file(path, std::vector<std::uint8_t>(content.begin(), content.end())),
              testing_support::IsOk());
  // Read after the append, so that the size and modification time describe the finished file and
  // not the empty one.
  const auto meta = fs.metadata(path);
  EXPECT_TRUE(meta && meta->has_value());
  engine::UploadJob job;
  job.target = protocol::CommitTarget::NewFile{protocol::NodeId(model.personal_root_id()), name};
  job.key = "key-" + name;
  job.local_path = name;
  job.sha256 = protocol::Sha256Hasher::digest_hex(content);
  job.size = content.size();
  // Checked again because EXPECT_TRUE goes on after a failure, and reading an absent value would
  // be undefined; `stat` then keeps its default.
  if (meta && meta->has_value()) {
    job.stat = engine::StatSnap{(*meta)->file_id, (*meta)->size, (*meta)->mtime_ns};
  }
  return job;
}

engine::DownloadJob top_level_download(ArchiveModel& model, const std::string& name,
                                       const std::string& content) {
  auto entry = model.put_file(http::Space::personal(), protocol::NodeId(model.personal_root_id()),
                              name, Content::text(content));
  EXPECT_TRUE(entry.has_value());
  engine::DownloadJob job;
  if (!entry) return job;
  job.node = entry->id;
  job.remote.node_id = entry->id;
  job.remote.revision = entry->revision;
  job.remote.size = content.size();
  job.sha256 = protocol::Sha256Hasher::digest_hex(content);
  job.staging = platform::RelPath{".~sync-staging", "dl-" + name};
  job.target = platform::RelPath{name};
  return job;
}

}  // namespace test_support
