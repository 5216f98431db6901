/*
 * Copies the configured settings and adjusts the copy in order: flags, folder depth, parallel cap,
 * direct-upload limit. Missing server information or a configured direct-upload limit ends the
 * work early, with no log line.
 */
#include "service/run/engine_settings.h"

#include <algorithm>

namespace service {
namespace {

// An absent endpoint means the server's usual one; trailing slashes are only spelling.
bool direct_endpoint_usable(const std::optional<std::string>& endpoint) {
  if (!endpoint) return true;
  // A lone "/" is stripped to nothing and fails the comparison, as an empty endpoint does.
  std::string_view path = *endpoint;
  while (path.ends_with('/')) path.remove_suffix(1);
  return path == kDirectUploadEndpoint;
}

void cap_parallel_transfers(engine::EngineConfig& engine, const protocol::ServerInfo& server) {
  const std::optional<std::uint32_t> cap = server.parallel_transfer_limit();
  if (!cap) return;
  // The smaller count, but at least 1: 4 under a cap of 2 gives 2, 4 under 10 stays 4, and 0 under
  // 2 becomes 1.
  engine.max_parallel_transfers =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(engine.max_parallel_transfers, *cap));
}

}  // namespace

PersonalEngineSettings personal_engine_settings(const engine::EngineConfig& configured,
                                                const std::optional<protocol::ServerInfo>& server) {
  PersonalEngineSettings settings{configured, std::nullopt};
  engine::EngineConfig& engine = settings.engine;
  if (!server) {
    engine.report_security_pause = false;
    engine.group_trash = false;
    return settings;
  }
  engine.report_security_pause = server->supports_security_pause();
  engine.group_trash = server->has_trash_operation_id();
  if (!engine.planner_limit && server->limits && server->limits->max_folder_depth &&
      *server->limits->max_folder_depth > 0) {
    engine.planner_limit = *server->limits->max_folder_depth;
  }
  // Returning before the cap leaves the configured transfer count alone too.
  if (engine.direct_upload_max) return settings;

  cap_parallel_transfers(engine, *server);
  if (server->has_feature(kDirectUploadFeature) &&
      direct_endpoint_usable(server->upload.direct_endpoint)) {
    // A size of 20'000'000 comes down to 8'388'608; a size of 0 stays 0 and is still set as a
    // limit.
    const std::uint64_t limit =
        server->upload.direct_max_size
            ? std::min<std::uint64_t>(*server->upload.direct_max_size, kDirectUploadCeiling)
            : kDirectUploadDefaultMax;
    engine.direct_upload_max = limit;
    settings.log_line = "caricamento diretto fino a " + std::to_string(limit) + " byte";
  } else {
    settings.log_line = "caricamento diretto non disponibile: solo TUS";
  }
  return settings;
}

}  // namespace service
