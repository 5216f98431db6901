// What the upload guard keeps of a pause, and how it reads its seen map: the four counts of its
// signs, the sample paths it shows the user, and the text of meta "guard_paused":
//   modified, suspicious, ransomware and encrypted in decimal separated by tabs, then a line
//   feed and a path for each sample path.
// Reading is lenient: a missing or unreadable count is 0; no line feed means no sample paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/guard_seen.h"

namespace engine {

// How long a sign counts after it was first seen.
inline constexpr std::uint64_t kGuardWindowMs = 300000;
inline constexpr std::uint64_t kGuardWindowSeconds = kGuardWindowMs / 1000;
inline constexpr std::size_t kGuardSamplePaths = 20;

// The kinds of the seen map's entries; a key is the kind's letter, ":" and the joined path.
inline constexpr char kSignModified = 'M';
inline constexpr char kSignSuspicious = 'S';
inline constexpr char kSignRansomware = 'R';
inline constexpr char kSignEncrypted = 'C';
inline constexpr char kSignAcknowledged = 'A';

struct GuardCounts {
  std::uint64_t modified = 0;
  std::uint64_t suspicious = 0;
  std::uint64_t ransomware = 0;
  std::uint64_t encrypted = 0;

  friend bool operator==(const GuardCounts&, const GuardCounts&) = default;
};

std::uint64_t count_kind(const GuardSeen& seen, char kind);
GuardCounts count_signs(const GuardSeen& seen);
// One ransomware name, more than 50 overwrites, more than 10 suspicious names or 3 encrypted
// contents.
bool guard_triggers(const GuardCounts& counts);
// "ransomware_name", "encrypted_content" or "mass_changes", the strongest sign first.
std::string_view pause_reason(const GuardCounts& counts);
// Up to 20 distinct paths: the ransomware names first, then the encrypted contents, the
// suspicious names and the overwrites, each kind in key order.
std::vector<std::string> sample_paths(const GuardSeen& seen);

struct PausedRecord {
  GuardCounts counts;
  std::vector<std::string> sample_paths;

  friend bool operator==(const PausedRecord&, const PausedRecord&) = default;
};

std::string paused_text(const PausedRecord& record);
PausedRecord parse_paused_text(std::string_view text);

enum class GuardReported : std::uint8_t { Yes, No, Unknown };

// A paused guard as the fleet publishes it.
struct UploadGuardStatus {
  std::uint64_t modified = 0;
  std::uint64_t suspicious = 0;
  std::uint64_t ransomware = 0;
  std::uint64_t encrypted = 0;
  std::vector<std::string> sample_paths;
  GuardReported reported = GuardReported::Unknown;
  std::optional<std::string> restore_point_url;
  // The server answered the pause report with a restore point, with or without a usable link.
  bool restore_point_known = false;

  friend bool operator==(const UploadGuardStatus&, const UploadGuardStatus&) = default;
};

}  // namespace engine
