// The operations on nodes and the transfers of a space. Not built yet: each gives a Protocol
// error without sending anything, until the node and transfer operations arrive and replace
// them one by one.
#include "http/client/space_client.h"

namespace http {
namespace {

template <typename T>
ApiResult<T> not_built(std::string_view operation) {
  return ApiResult<T>(std::unexpect, protocol::ClientError::protocol(
                                         "operazione non disponibile: " + std::string(operation)));
}

}  // namespace

ApiResult<protocol::TreePage> SpaceClient::tree_page(const std::optional<std::string>&) {
  return not_built<protocol::TreePage>("tree_page");
}

ApiResult<protocol::ChangesPage> SpaceClient::changes_page(const std::string&, std::uint32_t,
                                                           std::uint32_t) {
  return not_built<protocol::ChangesPage>("changes_page");
}

ApiResult<protocol::Entry> SpaceClient::create_folder(const FolderRequest&, const std::string&) {
  return not_built<protocol::Entry>("create_folder");
}

ApiResult<protocol::Entry> SpaceClient::move_node(const MoveRequest&, const std::string&) {
  return not_built<protocol::Entry>("move_node");
}

ApiResult<void> SpaceClient::trash_node(const TrashRequest&, const std::string&) {
  return not_built<void>("trash_node");
}

ApiResult<protocol::TrashPage> SpaceClient::trash_page(std::uint32_t,
                                                       const std::optional<std::string>&) {
  return not_built<protocol::TrashPage>("trash_page");
}

ApiResult<std::vector<protocol::TrashRestoreResult>> SpaceClient::restore_from_trash(
    std::span<const std::string>, const std::string&) {
  return not_built<std::vector<protocol::TrashRestoreResult>>("restore_from_trash");
}

ApiResult<protocol::UploadSession> SpaceClient::open_upload(const protocol::UploadOpenRequest&,
                                                            const std::string&) {
  return not_built<protocol::UploadSession>("open_upload");
}

ApiResult<std::uint64_t> SpaceClient::upload_offset(const protocol::UploadId&) {
  return not_built<std::uint64_t>("upload_offset");
}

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
