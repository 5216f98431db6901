/*
 * Looks asset entries up by exact path with a binary search and checks the rules a table must
 * keep, the ascending order behind that search among them.
 */
#include "app/assets/front_end_assets.h"

#include <algorithm>

#include "app/assets/content_type.h"

namespace app::assets {

const AssetEntry* FrontEndAssets::find(std::string_view path) const {
  const auto it = std::lower_bound(
      entries.begin(), entries.end(), path,
      [](const AssetEntry& entry, std::string_view wanted) { return entry.path < wanted; });
  // lower_bound gives the first path not less than the wanted one, so a missing path lands on a
  // neighbour or on the end.
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

bool well_formed(const FrontEndAssets& assets) {
  for (std::size_t i = 0; i < assets.entries.size(); ++i) {
    const auto& entry = assets.entries[i];
    if (!entry.path.starts_with('/')) return false;
    // Strictly less, so a duplicate path fails too.
    if (i > 0 && !(assets.entries[i - 1].path < entry.path)) return false;
    if (content_type_for(entry.path) != entry.content_type) return false;
  }
  if (assets.script_hashes.size() != 1) return false;
  const auto hash = assets.script_hashes[0];
  // 53 is 8 for "'sha256-", 44 for a 32-byte digest in base64 and 1 for the closing quote.
  if (hash.size() != 53 || !hash.starts_with("'sha256-") || !hash.ends_with('\'')) return false;
  return assets.page_hashes.size() == 1 && assets.page_hashes[0].page == "/index.html" &&
         assets.find("/index.html") != nullptr;
}

}  // namespace app::assets
