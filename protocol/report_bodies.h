// What the client reports to the archive server about what happened on the device: that a
// remote wipe was carried out (`WipeDoneReport`), that a mass change waits for or received the
// user's decision (`MassChangeReport`), and that the upload guard paused uploads
// (`SecurityPauseReport`).
//
// The bodies are JSON values with their members in ascending byte order of the names; how they
// are written on the wire is the client's. The pause report is also kept by the engine in its
// state database, in a compact text form of its own with the members in declaration order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json_record.h"
#include "protocol/wire_enums.h"

namespace protocol {

// Also kept in the pending wipe confirmation file until the server has confirmed it.
struct WipeDoneReport {
  std::uint64_t removed_files = 0;  // files the remote wipe deleted
  std::uint64_t errors = 0;         // deletions that failed

  // {"errors":…,"removed_files":…}
  nlohmann::json to_json_value() const;

  // How the pending confirmation's file holds it: an object with both members.
  static constexpr auto json_declaration() {
    return json_record::declare_with<WipeDoneReport>(
        json_record::FrameOptions{.object_only = true}, "WipeDoneReport",
        json_record::required("removed_files", &WipeDoneReport::removed_files),
        json_record::required("errors", &WipeDoneReport::errors));
  }

  friend bool operator==(const WipeDoneReport&, const WipeDoneReport&) = default;
};

struct MassChangeReport {
  std::string report_id;
  MassChangeKind kind = MassChangeKind::Delete;
  ChangeDirection direction = ChangeDirection::Upload;
  std::uint64_t count = 0;
  std::uint64_t window_s = 0;
  std::vector<std::string> sample_paths;
  MassChangeDecision decision = MassChangeDecision::Pending;

  // Every member, always: {"count","decision","direction","kind","report_id","sample_paths",
  // "window_s"}, the enums as their wire texts.
  nlohmann::json to_json_value() const;

  friend bool operator==(const MassChangeReport&, const MassChangeReport&) = default;
};

// Every member optional; an absent one is left out of both forms.
struct SecurityPauseReport {
  // "ransomware_name", "encrypted_content" or "mass_changes".
  std::optional<std::string> reason;
  // How many changes the guard counted in its window.
  std::optional<std::uint64_t> changes;
  std::optional<std::uint64_t> window_seconds;
  // When the pause began, in UTC: "2025-03-07T09:05:00Z".
  std::optional<std::string> paused_at;

  // The body: {"changes","paused_at","reason","window_seconds"} as present; {} when none is.
  nlohmann::json to_json_value() const;
  // The stored text: compact, members in declaration order, as present; "{}" when none is.
  std::string serialize() const;

  // How the stored text is read back: every member optional, null as absent.
  static constexpr auto json_declaration() {
    return json_record::declare<SecurityPauseReport>(
        "SecurityPauseReport", json_record::optional("reason", &SecurityPauseReport::reason),
        json_record::optional("changes", &SecurityPauseReport::changes),
        json_record::optional("window_seconds", &SecurityPauseReport::window_seconds),
        json_record::optional("paused_at", &SecurityPauseReport::paused_at));
  }

  friend bool operator==(const SecurityPauseReport&, const SecurityPauseReport&) = default;
};

}  // namespace protocol
