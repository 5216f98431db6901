/*
 * Turns the guard's seen map into counts, a pause decision, a reason and a short list of paths,
 * and converts the resulting record to text and back. Counting and sampling go by the kind stored
 * in each entry, not by the letter in its key, so an acknowledged entry drops out of both although
 * its key stays the same.
 */
#include "engine/guard/guard_record.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/text/ascii.h"

namespace engine {

std::uint64_t count_kind(const GuardSeen& seen, char kind) {
  const std::string_view wanted(&kind, 1);
  return static_cast<std::uint64_t>(std::count_if(
      seen.begin(), seen.end(), [&](const auto& item) { return item.second.kind == wanted; }));
}

GuardCounts count_signs(const GuardSeen& seen) {
  // Filled by position, so the order must follow the fields of GuardCounts.
  return {count_kind(seen, kSignModified), count_kind(seen, kSignSuspicious),
          count_kind(seen, kSignRansomware), count_kind(seen, kSignEncrypted)};
}

bool guard_triggers(const GuardCounts& counts) {
  return counts.ransomware >= 1 || counts.modified > 50 || counts.suspicious > 10 ||
         counts.encrypted >= 3;
}

std::string_view pause_reason(const GuardCounts& counts) {
  if (counts.ransomware >= 1) return "ransomware_name";
  // One encrypted content is enough here, although three are needed to trigger: 51 overwrites with
  // one encrypted content give "encrypted_content".
  if (counts.encrypted >= 1) return "encrypted_content";
  return "mass_changes";
}

std::vector<std::string> sample_paths(const GuardSeen& seen) {
  std::vector<std::string> paths;
  std::set<std::string, std::less<>> taken;
  for (const char kind : {kSignRansomware, kSignEncrypted, kSignSuspicious, kSignModified}) {
    const std::string_view wanted(&kind, 1);
    for (const auto& [key, entry] : seen) {
      if (paths.size() == kGuardSamplePaths) return paths;
      if (entry.kind != wanted) continue;
      // Every key starts with its prefix letter and ":"; one that does not has no path.
      const std::string path = key.size() >= 2 ? key.substr(2) : std::string();
      // A path seen under several kinds is kept once, at its strongest.
      if (taken.insert(path).second) paths.push_back(path);
    }
  }
  return paths;
}

std::string paused_text(const PausedRecord& record) {
  const GuardCounts& c = record.counts;
  std::string text = std::to_string(c.modified) + '\t' + std::to_string(c.suspicious) + '\t' +
                     std::to_string(c.ransomware) + '\t' + std::to_string(c.encrypted);
  // The line feed goes before each path, so a record without paths ends after the counts. Paths
  // must not contain one, since reading splits there.
  for (const std::string& path : record.sample_paths) {
    text += '\n';
    text += path;
  }
  return text;
}

PausedRecord parse_paused_text(std::string_view text) {
  PausedRecord record;
  const std::size_t line_end = text.find('\n');
  std::string_view counts = text.substr(0, line_end);
  std::array<std::uint64_t*, 4> fields = {&record.counts.modified, &record.counts.suspicious,
                                          &record.counts.ransomware, &record.counts.encrypted};
  for (std::uint64_t* field : fields) {
    const std::size_t tab = counts.find('\t');
    *field = platform::ascii::parse_unsigned_decimal(counts.substr(0, tab)).value_or(0);
    // Has to leave before the prefix is removed: npos + 1 wraps to 0, and "7" would fill all four
    // counts.
    if (tab == std::string_view::npos) break;
    counts.remove_prefix(tab + 1);
  }
  if (line_end == std::string_view::npos) return record;
  std::string_view rest = text.substr(line_end + 1);
  while (true) {
    const std::size_t end = rest.find('\n');
    record.sample_paths.emplace_back(rest.substr(0, end));
    // The same wrap would make this loop endless.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return record;
}

}  // namespace engine
