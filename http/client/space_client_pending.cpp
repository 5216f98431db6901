// The transfers of a space. Not built yet: each gives a Protocol
// error without sending anything, until the transfer operations arrive and replace
// them one by one.
#include "http/client/space_client.h"

namespace http {
namespace {

// Builds the failure that stands for an operation: T is only the type a success would have, and no
// request is looked at. The name ends the text, as in "operazione non disponibile: open_upload".
template <typename T>
ApiResult<T> not_built(std::string_view operation) {
  // The explicit std::string is needed because a string literal and a string_view cannot be joined
  // with +.
  return ApiResult<T>(std::unexpect, protocol::ClientError::protocol(
                                         "operazione non disponibile: " + std::string(operation)));
}

}  // namespace

ApiResult<protocol::UploadSession> SpaceClient::open_upload(const protocol::UploadOpenRequest&,
                                                            const std::string&) {
  // The result type is spelled out because it cannot be deduced from the name passed in.
  return not_built<protocol::UploadSession>("open_upload");
}

ApiResult<std::uint64_t> SpaceClient::upload_offset(const protocol::UploadId&) {
  return not_built<std::uint64_t>("upload_offset");
}

// The chunk is not read and no offset is given back, so a caller must not count any bytes as
// accepted.
ApiResult<std::uint64_t> SpaceClient::upload_chunk(const protocol::UploadId&, std::uint64_t,
                                                   std::span<const std::uint8_t>) {
  return not_built<std::uint64_t>("upload_chunk");
}

ApiResult<protocol::Entry> SpaceClient::commit_upload(const protocol::CommitRequest&,
                                                      const std::string&) {
  return not_built<protocol::Entry>("commit_upload");
}

ApiResult<DownloadedContent> SpaceClient::download_content(const DownloadRequest&) {
  return not_built<DownloadedContent>("download_content");
}

ApiResult<protocol::Entry> SpaceClient::direct_upload(const protocol::DirectUploadMetadata&,
                                                      std::span<const std::uint8_t>,
                                                      const std::string&) {
  return not_built<protocol::Entry>("direct_upload");
}

}  // namespace http
