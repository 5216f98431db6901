// Attention keys name one problem of one item, so a problem that comes up in every pass is
// announced once and its resolution once: a short prefix, ":" and the item's path, or, for the
// two-field keys of queued operations, the prefix, ":", a first text, ":" and the path.
#pragma once

#include <string>
#include <string_view>

namespace engine::attention {

inline constexpr std::string_view kLink = "link";  // a symbolic link found by the scan
inline constexpr std::string_view kIncompatibleName = "inc";
inline constexpr std::string_view kRejected = "rej";
inline constexpr std::string_view kScanning = "scan";
inline constexpr std::string_view kReadOnly = "ro";
inline constexpr std::string_view kRenamedToExcluded = "rx";
inline constexpr std::string_view kInvalidName = "ns";
inline constexpr std::string_view kNotAvailable = "cu";
inline constexpr std::string_view kNameConflict = "nc";
inline constexpr std::string_view kTooDeep = "deep";
inline constexpr std::string_view kStorageFull = "sf";
inline constexpr std::string_view kConflictCopy = "cc";
inline constexpr std::string_view kQueuedOp = "op";
inline constexpr std::string_view kCrossSpace = "xs";
inline constexpr std::string_view kInvalidRequest = "ir";  // two fields
inline constexpr std::string_view kTrashRefused = "tr";    // two fields

inline std::string key(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  out += ':';
  out += path;
  return out;
}

inline std::string key(std::string_view prefix, std::string_view first, std::string_view path) {
  std::string out(prefix);
  out += ':';
  out += first;
  out += ':';
  out += path;
  return out;
}

}  // namespace engine::attention
