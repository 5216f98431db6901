// Where a window's web view may go. Our pages live on our own scheme ("velucarta://app/…",
// served from the asset table); nothing else is ever loaded into a window. A link the page does
// not handle itself goes to the desktop's default handler only when the user plainly asked for
// it elsewhere: a primary-button click, without Alt or Meta, on a link that targets a new window
// or is clicked with Ctrl or Shift, to a web, mail or telephone address. Everything else is
// refused.
#pragma once

#include <string>
#include <string_view>

namespace app::shell {

inline constexpr std::string_view kScheme = "velucarta";
inline constexpr std::string_view kPageRoot = "velucarta://app/";
inline constexpr std::string_view kStartPage = "velucarta://app/index.html";

// Whether the address is one of our pages.
bool is_own_page(std::string_view uri);

// The address's scheme, lower-cased; empty when it has none.
std::string scheme_of(std::string_view uri);

struct NavigationRequest {
  std::string uri;
  bool new_window = false;    // the page asked for a new window (a link's "_blank" target)
  bool link_clicked = false;  // the user clicked a link
  unsigned button = 0;        // 1: the primary button
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

enum class NavigationVerdict { Load, OpenOutside, Refuse };

NavigationVerdict judge_navigation(const NavigationRequest& request);

}  // namespace app::shell
