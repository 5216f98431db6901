/*
 * Maps the extension of a path's last segment to a content type from a fixed table, by exact
 * comparison.
 */
#include "app/assets/content_type.h"

#include <array>
#include <utility>

namespace app::assets {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::optional<std::string_view> content_type_for(std::string_view path) {
  // Cutting the folders off first keeps a dot in a folder name from counting: "/assets.css/file"
  // has no type.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name that is nothing but an extension, such as ".js" in "/assets/.js", gets no type.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto extension = name.substr(dot);
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return std::nullopt;
}

}  // namespace app::assets
