// The personal member's engine settings as the server's capabilities shape them at start: the
// configured template with the server's two flags, its folder depth and, unless a limit was
// configured, the direct-upload limit with the server's cap on parallel transfers. A pure
// function; the caller writes the log line it gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_config.h"
#include "protocol/server_info.h"

namespace service {

// The feature that announces the direct one-request upload, and the one endpoint this client
// sends it to.
inline constexpr std::string_view kDirectUploadFeature = "direct_upload";
inline constexpr std::string_view kDirectUploadEndpoint = "/uploads/direct";

// A direct upload of at most this much when the server names no size, and never more.
inline constexpr std::uint64_t kDirectUploadDefaultMax = 1'048'576;
inline constexpr std::uint64_t kDirectUploadCeiling = 8'388'608;

struct PersonalEngineSettings {
  engine::EngineConfig engine;
  // "caricamento diretto fino a {} byte" or "caricamento diretto non disponibile: solo TUS";
  // none when the direct-upload rule did not run.
  std::optional<std::string> log_line;

  friend bool operator==(const PersonalEngineSettings&, const PersonalEngineSettings&) = default;
};

// Without server information the two server flags are off and the rest stays as configured.
PersonalEngineSettings personal_engine_settings(const engine::EngineConfig& configured,
                                                const std::optional<protocol::ServerInfo>& server);

}  // namespace service
