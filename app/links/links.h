// Which web addresses the application opens, and how. Every opening goes through one checked
// opener: an address that is not a plain https link to an ordinary host never reaches the
// browser, whoever asked for it (a server answer, a hand-off link, a page argument).
//
// Web-app pages are opened once: while a page is being opened, or was opened moments ago, a
// repeated request for it is logged and dropped. The page's key is its path with its query and
// fragment, so the same page with another query is another opening. A key is held for
// `kOpeningHold` from the start of its opening and for `kAfterBrowserHold` once the browser was
// asked; the holds are read on the handle's monotonic clock and dropped lazily by the next
// opening. The opener thread first asks the server for a one-time signed-in link to the page and
// falls back to the plain address.
//
// Log lines name a page only by its section (its path cut before the second "/"): a query, a
// fragment or a one-time link never reaches the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.h"
#include "app/core/link_state.h"
#include "app/core/shell.h"

namespace app::links {

// How long a page key is held from the start of its opening.
inline constexpr std::uint64_t kOpeningHoldMs = 60'000;
// How long it is held once the browser was asked to open it.
inline constexpr std::uint64_t kAfterBrowserHoldMs = 5'000;
// How long the opener thread waits for the desktop to say whether it took the address.
inline constexpr std::chrono::milliseconds kBrowserAnswerLimit{10'000};

// Whether the host equals one of the domains or ends with "." and one of them; false for an
// empty list. Byte for byte: the caller gives the host as the URL parser gave it.
bool host_in_allow_list(std::string_view host, std::span<const std::string_view> domains);
// The same over the product's built-in domains.
bool host_in_allow_list(std::string_view host);

// An https address without user information whose host (in lower case) lies under a built-in
// domain or equals one of `extra_hosts`.
bool is_allowed_link(std::string_view url, std::span<const std::string> extra_hosts);
// The hosts of the stored server, the last server and the account a sign-in confirmed, in that
// order and in lower case, each when present and parsable (zero to three).
std::vector<std::string> web_links(const App& app);

// A real folder, not a link to one: the file manager is never sent through a link the synced
// tree holds.
bool real_directory(const std::string& path);
// Opens the synced root in the file manager when the settings name one that is a real folder:
// the page's "open_folder" and the tray's.
void open_root_folder(const App& app);

// Whether the text is an https address with a host and without user name or password.
bool parse_http_url(std::string_view text);

// Trims the text, drops every trailing "/" and prefixes "https://" unless it names a scheme.
std::string normalize_server_url(std::string_view text);
// The address of `page` (which begins with "/", or is empty) on the web app of `server`: the
// server's path without its trailing "/" followed by the page, no query, no fragment. None for a
// server that is not https, has user information, or whose host is neither an IP address nor a
// dotted name.
std::optional<std::string> web_app_url(std::string_view server, std::string_view page);

// The page key (path, "?query", "#fragment") and page section of an address; none when it does
// not parse.
struct PageKey {
  std::string key;
  std::string section;
};
std::optional<PageKey> page_key(std::string_view url);

// The checked opener: hands `url` to the desktop's opener when it passes the web-link check, and
// calls `opened` once with whether the desktop took it. A refused address is never handed on and
// `opened(false)` runs at once on the calling thread. Never blocks.
void open_checked(const App& app, std::string_view url, Shell::Opened opened);
// The same, waiting for the desktop's answer (at most `kBrowserAnswerLimit`): none when it
// opened, else the text logged for a browser that did not open. For worker threads only: the
// desktop answers on the main loop.
std::optional<std::string> open_in_browser(const App& app, std::string_view url);

// The page of the stored server's web app, opened once; false without a stored server or when
// the address is not allowed (then refused as `open_link` refuses).
bool open_web_page(const App& app, std::string_view page);
// Starts the opener thread for `url` unless its page key is held; false when the address does
// not parse or the thread cannot start.
bool open_url_once(const App& app, std::string_view url);
// The opener thread's body.
void open_link_worker(App app, std::string key, std::string url, std::string section);

// Opens an allowed address at once, without a one-time link and without the repeat guard,
// calling `opened` once with the desktop's answer; a refused address is logged with only its
// scheme, host and path and answers false at once.
void open_link(const App& app, std::string_view url, Shell::Opened opened);

// The last "sito: … aperto …" line of this handle's opener threads; none before the first.
std::optional<LastOpened> last_opened(const App& app);

}  // namespace app::links
