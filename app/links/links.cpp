/*
 * Decides which web addresses may be opened and hands them to the shell. open_web_page builds a
 * page's address from the configured server and passes an allowed one to open_url_once, which
 * holds the page's key and starts a detached open_link_worker. The worker asks for a signed-in
 * link, falls back to the plain address, waits for the browser's answer and then renews the hold.
 * open_link is the direct path, without hold or sign-in. Threads share LinkState, whose map of
 * holds and last-opened record each have their own mutex.
 */
#include "app/links/links.h"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "app/bridge/forwarding.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/settings/settings.h"
#include "http/handoff_error.h"
#include "http/url.h"
#include "platform/text/ascii.h"
#include "platform/text/unicode.h"
#include "protocol/web_url.h"
#include "service/logfile.h"

namespace app::links {
namespace {

constexpr std::string_view kRefusedPrefix = "link non ammesso, non aperto: ";
constexpr std::string_view kNotAnAddress = "(indirizzo non valido)";
constexpr std::string_view kBrowserFailed = "il sistema non ha aperto il browser";
constexpr std::string_view kSignedInMode = "con l'accesso automatico";
constexpr std::string_view kPlainMode = "senza codice, link normale: ";

// An https address with a host and without user information, the shape every opened page has.
bool plain_https(const http::Url& url) {
  return url.scheme() == "https" && !url.user().has_value() && !url.password().has_value() &&
         !url.host().empty();
}

// Strips every trailing slash so that a page starting with "/" can be appended: a server path of
// "/" becomes empty and "/x" is not turned into "//x".
std::string trimmed_path(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

// Accepts exactly four parts of one to three digits, each at most 255. The length check comes
// first and keeps `value` at 999 or less, so it cannot overflow.
bool is_dotted_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// A host the web app can live on: an IP address, or a name with a dot inside it.
bool web_app_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.find(':') != std::string_view::npos) return true;  // an IPv6 literal
  if (is_dotted_ipv4(host)) return true;
  return host.find('.') != std::string_view::npos && !host.starts_with('.') && !host.ends_with('.');
}

// The shell's answer, waited for by a thread that is not the main loop's.
struct BrowserAnswer {
  std::mutex mutex;  // guards answer
  std::condition_variable changed;
  std::optional<bool> answer;
};

}  // namespace

// Expects `host` in the same case as the list, since the comparison is byte for byte;
// is_allowed_link lowers it first.
bool host_in_allow_list(std::string_view host, std::span<const std::string_view> domains) {
  for (std::string_view domain : domains) {
    if (host == domain) return true;
    // A subdomain counts only at a dot. For "example.com", the host "app.example.com" has '.' at
    // index 15 - 11 - 1 = 3 and matches, while "badexample.com" has 'd' at index 2 and does not.
    // The size check keeps the index from wrapping below zero.
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool host_in_allow_list(std::string_view host) {
  return host_in_allow_list(host, product::kBuiltInDomains);
}

// `extra_hosts` must already be in lower case, as web_links returns them. They match only as whole
// hosts, without the subdomains that the built-in domains allow.
bool is_allowed_link(std::string_view url, std::span<const std::string> extra_hosts) {
  const auto parsed = http::Url::parse(url);
  if (!parsed || !plain_https(*parsed)) return false;
  const std::string host = platform::ascii::to_lower(parsed->host());
  if (host_in_allow_list(host)) return true;
  for (const std::string& extra : extra_hosts) {
    if (host == extra) return true;
  }
  return false;
}

// Gathers the hosts of the current server, the last one and the account still pending. Unset or
// unparsable addresses are skipped, and a host may appear twice.
std::vector<std::string> web_links(const App& app) {
  const Settings settings = Settings::load(app);
  const std::optional<std::string> pending = app.state().pending_account.with(
      [](const std::optional<PendingAccount>& account) -> std::optional<std::string> {
        if (!account) return std::nullopt;
        return account->server_url;
      });
  std::vector<std::string> hosts;
  for (const std::optional<std::string>* source :
       {&settings.server_url, &settings.last_server_url, &pending}) {
    if (!source->has_value()) continue;
    const auto parsed = http::Url::parse(**source);
    if (parsed && !parsed->host().empty()) {
      hosts.push_back(platform::ascii::to_lower(parsed->host()));
    }
  }
  return hosts;
}

bool parse_http_url(std::string_view text) {
  const auto parsed = http::Url::parse(text);
  return parsed && plain_https(*parsed);
}

std::string normalize_server_url(std::string_view text) {
  text = platform::unicode::trim_white_space(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.find("://") != std::string_view::npos) return std::string(text);
  return "https://" + std::string(text);
}

std::optional<std::string> web_app_url(std::string_view server, std::string_view page) {
  auto parsed = http::Url::parse(normalize_server_url(server));
  if (parsed) parsed = parsed->with_lower_case_host();
  if (!parsed || !web_app_host(parsed->host()) || !plain_https(*parsed)) return std::nullopt;
  auto placed =
      parsed->with_path_and_query(trimmed_path(parsed->path()) + std::string(page), std::nullopt);
  if (!placed) return std::nullopt;
  return placed->text();
}

std::optional<PageKey> page_key(std::string_view url) {
  const auto parsed = http::Url::parse(url);
  if (!parsed) return std::nullopt;
  PageKey out;
  out.key = parsed->path();
  if (parsed->query()) out.key.append("?").append(*parsed->query());
  if (parsed->fragment()) out.key.append("#").append(*parsed->fragment());
  const std::string& path = parsed->path();
  const std::size_t second = path.find('/', 1);
  out.section = second == std::string::npos ? path : path.substr(0, second);
  return out;
}

// Passes on the text returned by the check, not the one given. On refusal `opened` is called at
// once, on the caller's thread.
void open_checked(const App& app, std::string_view url, Shell::Opened opened) {
  std::optional<std::string> checked = protocol::checked_web_url(url);
  if (!checked) {
    if (opened) opened(false);
    return;
  }
  app.shell().open_url(std::move(*checked), std::move(opened));
}

std::optional<std::string> open_in_browser(const App& app, std::string_view url) {
  // Shared with the callback, which may still run after the wait below has given up and this
  // function has returned.
  auto answer = std::make_shared<BrowserAnswer>();
  open_checked(app, url, [answer](bool done) {
    {
      std::lock_guard lock(answer->mutex);
      answer->answer = done;
    }
    answer->changed.notify_all();
  });
  // Locked only after open_checked has returned: a refused address calls back inside that call,
  // and the callback takes this same mutex.
  std::unique_lock lock(answer->mutex);
  // The predicate covers an answer that arrived before the wait began, as well as spurious
  // wake-ups.
  answer->changed.wait_for(lock, kBrowserAnswerLimit, [&] { return answer->answer.has_value(); });
  // An empty optional does not equal true, so running out of time counts as a failure just like an
  // answer of false.
  if (answer->answer == true) return std::nullopt;
  return std::string(kBrowserFailed);
}

bool open_web_page(const App& app, std::string_view page) {
  const Settings settings = Settings::load(app);
  if (!settings.server_url) return false;
  const auto server = http::Url::parse(*settings.server_url);
  if (!server) return false;
  const auto placed = server->with_path_and_query(trimmed_path(server->path()) + std::string(page),
                                                  server->query());
  if (!placed) return false;
  const std::string address = placed->text();
  if (is_allowed_link(address, web_links(app))) return open_url_once(app, address);
  open_link(app, address, nullptr);
  return false;
}

// Returns true when an opener was started or one already holds the page, and false when the
// address does not parse or no thread could be started.
bool open_url_once(const App& app, std::string_view url) {
  const std::optional<PageKey> page = page_key(url);
  if (!page) return false;
  const std::uint64_t now = app.clock().now_ms();
  LinkState& state = app.links();
  {
    // Dropping expired holds, looking up the key and adding it happen under one lock, so two quick
    // clicks cannot both find the page free.
    std::lock_guard lock(state.opening_mutex);
    std::erase_if(state.opening, [now](const auto& entry) { return entry.second <= now; });
    if (state.opening.contains(page->key)) {
      service::logfile::info("sito: clic ripetuto su " + page->section +
                             " ignorato (apertura in corso)");
      return true;
    }
    state.opening.emplace(page->key, now + kOpeningHoldMs);
  }
  try {
    // The thread gets its own copies of everything; `url` is only a view and may be gone once this
    // function returns.
    std::thread(open_link_worker, app, page->key, std::string(url), page->section).detach();
  } catch (const std::system_error&) {
    // No opener will release the key, so it must not block the next click for a minute.
    std::lock_guard lock(state.opening_mutex);
    state.opening.erase(page->key);
    return false;
  }
  return true;
}

void open_link_worker(App app, std::string key, std::string url, std::string section) {
  std::string mode;
  std::string address;
  auto link = bridge::auto_login_link(app, key, app.links().handoff_limit);
  // A link that fails the address check is treated as a failed handoff, so the plain address is
  // opened instead.
  if (link && !protocol::checked_web_url(*link)) {
    link = std::unexpected(http::HandoffError{http::HandoffError::InvalidAnswer{}});
  }
  if (link) {
    mode = kSignedInMode;
    address = std::move(*link);
  } else {
    mode = std::string(kPlainMode) + http::handoff_error_text(link.error());
    address = url;
  }
  const std::string line = "sito: " + section + " aperto " + mode;
  service::logfile::info(line);
  {
    LinkState& state = app.links();
    std::lock_guard lock(state.last_opened_mutex);
    state.last_opened_record = LastOpened{app.clock().unix_ms(), line};
  }
  if (auto error = open_in_browser(app, address)) {
    service::logfile::warn("sito: apertura del browser per " + section +
                           " non riuscita: " + *error);
  }
  LinkState& state = app.links();
  std::lock_guard lock(state.opening_mutex);
  // Runs even if the browser failed. The first hold may have expired and been erased meanwhile, or
  // may still be there; insert_or_assign covers both, where emplace would leave an existing time
  // unchanged.
  state.opening.insert_or_assign(key, app.clock().now_ms() + kAfterBrowserHoldMs);
}

void open_link(const App& app, std::string_view url, Shell::Opened opened) {
  if (is_allowed_link(url, web_links(app))) {
    open_checked(app, url, std::move(opened));
    return;
  }
  // The log gets scheme, host and path only; user information, query and fragment are left out.
  const auto parsed = http::Url::parse(url);
  std::string shown =
      parsed ? parsed->scheme() + "://" + http::Url::host_for_url(parsed->host()) + parsed->path()
             : std::string(kNotAnAddress);
  service::logfile::warn(std::string(kRefusedPrefix) + shown);
  if (opened) opened(false);
}

std::optional<LastOpened> last_opened(const App& app) {
  LinkState& state = app.links();
  std::lock_guard lock(state.last_opened_mutex);
  return state.last_opened_record;
}

bool real_directory(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a directory is refused, as is a path that
  // cannot be read.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void open_root_folder(const App& app) {
  const std::optional<std::string> root = Settings::load(app).local_root;
  if (root && real_directory(*root)) app.shell().open_folder(*root, nullptr);
}

}  // namespace app::links
