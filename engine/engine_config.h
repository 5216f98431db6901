// The settings one engine is opened with. The fleet builds one per member from the application's
// configuration; a default-built `EngineConfig` holds every default. The fleet may replace the
// protection rule, the guard switch, the exclusions and the rights later through the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/exclusions.h"

namespace engine {

// The member's deletion protection: changes above `threshold` within `window_ms` wait for the
// user when `confirm` is on.
struct MassChangeRule {
  std::uint64_t threshold = 0;
  std::uint64_t window_ms = 0;
  bool confirm = false;

  friend bool operator==(const MassChangeRule&, const MassChangeRule&) = default;
};

// What the member may do on the server.
struct PerimeterRights {
  bool delete_ = true;
  bool move_ = true;
  bool write = true;

  friend bool operator==(const PerimeterRights&, const PerimeterRights&) = default;
};

struct EngineConfig {
  // Largest file sent in one direct upload; none: every upload opens a resumable session.
  std::optional<std::uint64_t> direct_upload_max;
  // Handed to the planner with every plan; 50 when none.
  std::optional<std::uint64_t> planner_limit;
  std::string device_label = "PC";
  std::string conflict_label = "copia in conflitto di";
  // The name of a conflict copy of an item that still carries a temporary move name.
  std::string recovered_name = "file recuperato";
  Exclusions exclusions;
  std::optional<MassChangeRule> protection;
  // Recent changes above this count form a mass change while there is no protection rule.
  std::uint64_t mass_change_threshold = 50;
  std::uint64_t recent_window_ms = 600'000;
  std::uint64_t max_chunk_size = 4'194'304;
  std::uint64_t periodic_check_ms = 86'400'000;
  // Back-off after rate_limited or maintenance without a Retry-After value.
  std::uint64_t server_backoff_ms = 30'000;
  std::uint64_t maintenance_backoff_max_ms = 300'000;
  // 0 and 1 run every action inline.
  std::uint64_t max_parallel_transfers = 4;
  // Wait after storage_full without Retry-After and after space_not_configured; lifetime of
  // a quota refusal.
  std::uint64_t refusal_hold_ms = 600'000;
  std::uint64_t retry_base_ms = 30'000;
  std::uint64_t retry_max_ms = 14'400'000;
  std::uint32_t retry_max_attempts = 10;
  // Names compare in composed form (NFC) when true, decomposed (NFD) when false.
  bool compose_names = true;
  // Server trashes of one pass share one operation id per top trashed folder.
  bool group_trash = false;
  PerimeterRights rights;
  bool upload_guard = false;
  bool report_security_pause = false;
  // Local deletions of files verified unchanged bypass the trash.
  bool delete_unchanged_permanently = false;

  static EngineConfig default_() { return EngineConfig{}; }

  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

}  // namespace engine
