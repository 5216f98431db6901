/*
 * Decides whether an address is loaded, opened outside or refused. The application's own pages are
 * settled first by prefix; for the rest the user's gesture is checked, then the scheme against a
 * short list.
 */
#include "app/gtk/navigation.h"

#include <array>

namespace app::shell {

bool is_own_page(std::string_view uri) { return uri.starts_with(kPageRoot); }

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (const char c : uri.substr(0, colon)) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits and signs count only after a first letter: "web+app:x" gives "web+app", "1http:x"
    // gives nothing.
    if (!letter && !(other && !scheme.empty())) return {};
    scheme += letter && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

NavigationVerdict judge_navigation(const NavigationRequest& request) {
  if (is_own_page(request.uri)) {
    // Our pages open in their own window only; a second window of ours is made by us.
    return request.new_window ? NavigationVerdict::Refuse : NavigationVerdict::Load;
  }
  if (!request.link_clicked || request.button != 1 || request.alt || request.meta) {
    return NavigationVerdict::Refuse;
  }
  if (!request.new_window && !request.ctrl && !request.shift) return NavigationVerdict::Refuse;
  constexpr std::array<std::string_view, 4> kOutside = {"http", "https", "mailto", "tel"};
  // Already lower-cased, so "HTTPS" matches; an empty scheme matches no entry.
  const std::string scheme = scheme_of(request.uri);
  for (const std::string_view allowed : kOutside) {
    if (scheme == allowed) return NavigationVerdict::OpenOutside;
  }
  return NavigationVerdict::Refuse;
}

}  // namespace app::shell
