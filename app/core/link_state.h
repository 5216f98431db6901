// What the application handle keeps for the links (app/links/links.h): the pages being opened,
// held a while so a repeated request is dropped, and the last page opened, for the diagnostics.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace app::links {

// How long the opener waits for a one-time link.
inline constexpr std::chrono::milliseconds kHandoffLimit{3000};

// The last "sito: … aperto …" line an opener thread wrote.
struct LastOpened {
  std::uint64_t at_unix_ms = 0;  // wall-clock ms since 1970
  std::string line;

  friend bool operator==(const LastOpened&, const LastOpened&) = default;
};

// The opening table and the last opened page of one application handle. Safe to share between
// threads; each of its two parts has a lock of its own, and no code holds both at once.
class LinkState {
 public:
  std::mutex opening_mutex;  // guards opening
  // Page key -> the monotonic instant (ms) at which the key stops being held.
  std::map<std::string, std::uint64_t, std::less<>> opening;

  std::mutex last_opened_mutex;  // guards last_opened_record
  std::optional<LastOpened> last_opened_record;

  // How long an opener waits for its one-time link; set once before the first opening (tests
  // shorten it to meet a slow server).
  std::chrono::milliseconds handoff_limit = kHandoffLimit;
};

}  // namespace app::links
