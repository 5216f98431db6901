// Answers the window's requests for page files out of the asset table: the decompressed bytes
// of the entry of exactly that path, with its content type, and the page's content-security
// policy on the page itself. This is what the desktop window's own URI scheme hands to the web
// view, and what the browser tests' page host serves over loopback.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assets/front_end_assets.h"

namespace app::assets {

struct AssetResponse {
  int status = 0;  // 200, 404 (not in the table), 500 (a stored entry that does not decode)
  std::string content_type;  // empty unless 200
  std::string body;          // empty unless 200
  std::vector<std::pair<std::string, std::string>> headers;
};

// The policy every page of ours is served under: only our own origin, images also as data:
// addresses (organisation logos arrive so), and the script admitted by its digest, with the
// inline hashes of `page` when it has any.
std::string content_security_policy(const FrontEndAssets& assets, std::string_view page);

AssetResponse serve_asset(const FrontEndAssets& assets, std::string_view path);
// The same over the table compiled into the program.
AssetResponse serve_asset(std::string_view path);

}  // namespace app::assets
