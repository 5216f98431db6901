// The content type of a page asset, told by its file name's extension. One table serves the
// build step that writes the asset table and the serving code, so a file the table holds always
// has a type the serving code knows.
#pragma once

#include <optional>
#include <string_view>

namespace app::assets {

// The type for a path ending in .html, .js, .css, .woff2, .woff, .png, .svg or .txt (exact,
// lower-case extensions); nothing for any other path.
std::optional<std::string_view> content_type_for(std::string_view path);

}  // namespace app::assets
