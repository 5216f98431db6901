/*
 * Sends HTTP requests over a pool of curl connections and lets the caller read each body at its
 * own pace. Agent::send checks a Slot out, sets up its easy handle and pumps the transfer until
 * the final headers are there; the Response then owns the slot and pumps on from read. curl
 * delivers through on_header and on_body, which run inside curl's calls and fill the slot. When
 * the Response goes, finish drains or gives up the rest and check_in returns the slot. The mutex
 * guards the idle list and the connection counter; a slot itself has one owner at a time.
 */
#include "http/transport/agent.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <curl/curl.h>

#include "http/curl_global.h"
#include "http/url.h"
#include "platform/check.h"
#include "platform/text/ascii.h"

namespace http::transport {

// One pooled connection: a multi handle driving one easy handle, and the state of the transfer
// it carries. Owned by one thread at a time: the agent while idle, a request while checked out.
struct Slot {
  // The connection cache belongs to the multi handle, so an open connection survives the reset of
  // the easy handle between requests.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool warm = false;  // its last transfer ended cleanly, so curl kept the connection

  // The transfer in progress.
  bool added = false;
  // Set by pump when curl reports the end of the transfer, good or bad; `result` tells which.
  bool done = false;
  CURLcode result = CURLE_OK;
  std::uint16_t status = 0;
  std::vector<Header> headers;
  // Set at the blank line after a status of 200 or above, so interim answers do not count.
  bool headers_done = false;
  // Counted over the whole transfer, interim answers included; on_header does not start again at a
  // new status line.
  std::size_t header_bytes = 0;
  bool header_overflow = false;
  std::string buffer;  // body bytes the reader has not taken, from `taken` on
  std::size_t taken = 0;
  // on_body refused bytes because the buffer was full; the transfer stands still until read or
  // finish resumes it.
  bool paused = false;
  bool discarding = false;
  bool closing = false;  // the reader gave the rest of the body up
  // Body bytes accepted from curl, whether stored or discarded.
  std::uint64_t received = 0;
  bool through_proxy = false;
  bool resolved_by_hook = false;
  std::chrono::steady_clock::time_point deadline;
  // Why the body broke off; once set, reads keep giving it.
  std::optional<TransportFailure> failure;
  // curl refers to both lists without copying them, so they have to live until the transfer is
  // detached.
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  Slot() {
    multi = curl_multi_init();
    easy = curl_easy_init();
    CHECK(multi != nullptr && easy != nullptr, "curl handles could not be made");
  }
  // The easy handle leaves the multi handle before the lists it refers to are freed and before
  // either handle is cleaned up.
  ~Slot() {
    detach();
    free_lists();
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
  void detach() {
    if (added) curl_multi_remove_handle(multi, easy);
    added = false;
  }
  // Clearing the pointers makes a second call harmless, as curl_slist_free_all accepts null.
  void free_lists() {
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
    header_list = nullptr;
    resolve_list = nullptr;
  }
  // Clears what the last transfer left. `warm` stays, as it speaks of the connection and not of
  // the transfer; send sets the deadline and the proxy and resolver flags itself.
  void begin() {
    done = false;
    result = CURLE_OK;
    status = 0;
    headers.clear();
    headers_done = false;
    header_bytes = 0;
    header_overflow = false;
    buffer.clear();
    taken = 0;
    paused = false;
    discarding = false;
    closing = false;
    received = 0;
    failure.reset();
    error[0] = '\0';
    free_lists();
  }
};

namespace {

using Clock = std::chrono::steady_clock;

using platform::ascii::iequals;

// Line ends are taken off the back, where curl's header lines carry them. A line of just CR LF
// becomes empty, which is how on_header sees the end of a header block.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// curl calls this for each complete header line. Any return value other than the length given
// makes curl end the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  Slot& slot = *static_cast<Slot*>(user);
  const std::size_t length = size * count;
  slot.header_bytes += length;
  if (slot.header_bytes > Agent::kMaxHeaderBytes) {
    slot.header_overflow = true;
    return 0;  // ends the transfer
  }
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx came before it): only the last one counts.
    slot.headers.clear();
    const std::size_t blank = line.find(' ');
    slot.status = 0;
    // In "HTTP/1.1 204 No Content" the blank is at 8 and the digits at 9 to 11. A line too short
    // for three digits leaves the status 0, so its header block never counts as final; a non-digit
    // among the three ends the transfer.
    if (blank != std::string_view::npos && line.size() >= blank + 4) {
      unsigned status = 0;
      for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return 0;
        status = status * 10 + static_cast<unsigned>(c - '0');
      }
      slot.status = static_cast<std::uint16_t>(status);
    }
    return length;
  }
  if (trim_blanks(line).empty()) {
    if (slot.status >= 200) slot.headers_done = true;
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    slot.headers.push_back(Header{std::string(trim_blanks(line.substr(0, colon))),
                                  std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return length;
}

// The bound is checked before a piece is added, so the unread part may exceed it by at most one
// piece from curl.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  Slot& slot = *static_cast<Slot*>(user);
  const std::size_t length = size * count;
  if (slot.discarding) {
    slot.received += length;
    return length;
  }
  if (slot.buffer.size() - slot.taken >= Agent::kBufferBound) {
    slot.paused = true;
    return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again once resumed
  }
  // Bytes already read are removed once they make up half the buffer. With 10 of 30 taken nothing
  // moves; with 16 of 30 the other 14 shift down. A shift thus never moves more bytes than it
  // frees, which keeps the copying in proportion to the body.
  if (slot.taken > 0 && slot.taken * 2 >= slot.buffer.size()) {
    slot.buffer.erase(0, slot.taken);
    slot.taken = 0;
  }
  slot.buffer.append(data, length);
  slot.received += length;
  return length;
}

// Runs the transfer a step: whatever is ready, then a wait for the socket of at most `wait`.
void pump(Slot& slot, std::chrono::milliseconds wait) {
  int running = 0;
  // on_header and on_body run inside this call.
  curl_multi_perform(slot.multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(slot.multi, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      slot.done = true;
      slot.result = message->data.result;
    }
  }
  // No wait when the caller has something to act on: the end of the transfer or unread body bytes.
  if (slot.done || (slot.headers_done && slot.buffer.size() > slot.taken)) return;
  if (slot.paused) return;
  curl_multi_poll(slot.multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)),
                  nullptr);
}

// The time left, held between 0 and 100 ms, so the waiting loops look at the deadline at least
// that often: 5 s left gives 100, 40 ms gives 40, a passed deadline 0.
std::chrono::milliseconds until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(100));
}

// Collects what curl knows about the transfer for classify. The code is a parameter because curl
// has no result of its own when our deadline ends the wait.
CurlOutcome outcome_of(const Slot& slot, CURLcode code) {
  CurlOutcome outcome;
  outcome.code = code;
  outcome.message = slot.error[0] != '\0' ? slot.error : curl_easy_strerror(code);
  long value = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_OS_ERRNO, &value);
  outcome.os_errno = value;
  // Cleared so that a query curl cannot answer gives 0 and not the errno read before.
  value = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_HTTP_CONNECTCODE, &value);
  outcome.connect_code = value;
  curl_off_t lookup = 0;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
  curl_easy_getinfo(slot.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // curl sets this time when the request is about to be sent, after the connect and the TLS
  // handshake.
  outcome.connected = pretransfer > 0;
  // The lookup time alone is not enough: addresses from the hook need no lookup by curl, and a
  // connection implies a resolved name.
  outcome.resolved = slot.resolved_by_hook || lookup > 0 || outcome.connected;
  outcome.through_proxy = slot.through_proxy;
  return outcome;
}

// The overflow is told first, because curl would only report the write error that on_header
// caused.
TransportFailure failure_of(const Slot& slot) {
  if (slot.header_overflow) {
    return {TransportFailureKind::Other,
            "answer headers over " + std::to_string(Agent::kMaxHeaderBytes) + " bytes"};
  }
  return classify(outcome_of(slot, slot.result));
}

// The time-out of our own deadline, told like curl's.
TransportFailure deadline_failure(const Slot& slot) {
  return classify(outcome_of(slot, CURLE_OPERATION_TIMEDOUT));
}

// Tries both families; 16 bytes hold an IPv6 address, the larger of the two. send skips the
// resolver hook for such hosts.
bool is_ip_literal(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

std::string header_line(const std::string& name, const std::string& value) {
  // curl drops "Name:" lines without a value; "Name;" sends the header empty.
  return value.empty() ? name + ";" : name + ": " + value;
}

bool has_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

}  // namespace

// Lets the slots reuse each other's TLS sessions, while connections stay with their own slot.
// Slots work on different threads, so curl needs the lock callbacks. curl keeps the address of
// this object, which must therefore not move.
struct Agent::Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];  // one per kind of data curl shares

  Share() {
    handle = curl_share_init();
    CHECK(handle != nullptr, "curl share handle could not be made");
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(handle); }
  // The kind of access is ignored, so readers exclude each other too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

// Gives the reason a proxy URL cannot be used, or nothing when it can. Port 0 is refused like a
// missing port.
std::optional<std::string> proxy_url_problem(std::string_view proxy_url) {
  const auto url = Url::parse(proxy_url);
  if (!url) return "URL non valido";
  if (url->scheme() != "http" && url->scheme() != "https") return "schema " + url->scheme();
  if (url->host().empty()) return "senza host";
  const auto port = url->effective_port();
  if (!port || *port == 0) return "porta non valida";
  return std::nullopt;
}

Agent::Agent(AgentSettings settings) : settings_(std::move(settings)) {
  // curl's global set-up has to precede the first handle, here the one of the share.
  ensure_curl_global();
  share_ = std::make_unique<Share>();
}

Agent::~Agent() {
  // Slots use the share handle: they go first.
  idle_.clear();
}

// The proxy URL is checked once here, and send relies on that. The agent is put into a shared_ptr
// at once, because send calls shared_from_this to keep it alive for the Response.
std::expected<std::shared_ptr<Agent>, TransportFailure> Agent::create(AgentSettings settings) {
  if (settings.proxy_url) {
    if (auto problem = proxy_url_problem(*settings.proxy_url)) {
      return std::unexpected(TransportFailure{TransportFailureKind::Url, "proxy: " + *problem});
    }
  }
  return std::shared_ptr<Agent>(new Agent(std::move(settings)));
}

// Counted at check_in, so a connection opened by a request still under way is not in it yet.
std::size_t Agent::connections_opened() const {
  const std::lock_guard lock(slots_mutex_);
  return connections_opened_;
}

// Prefers the warm slot returned last, whose connection has been idle for the shortest time, then
// the last idle slot, then a new one.
std::unique_ptr<Slot> Agent::check_out() {
  {
    const std::lock_guard lock(slots_mutex_);
    if (!idle_.empty()) {
      auto warm = std::find_if(idle_.rbegin(), idle_.rend(), [](const auto& s) { return s->warm; });
      // base() lies one past the element found, so prev leads back to it. With A warm, B warm and
      // C cold, the reverse search stops at B, base() is C, and B is chosen.
      auto chosen = warm != idle_.rend() ? std::prev(warm.base()) : std::prev(idle_.end());
      std::unique_ptr<Slot> slot = std::move(*chosen);
      idle_.erase(chosen);
      return slot;
    }
  }
  // Made after the lock is released, so other threads do not wait for curl.
  return std::make_unique<Slot>();
}

void Agent::check_in(std::unique_ptr<Slot> slot) {
  // This is 0 when the transfer reused a connection, so the counter grows by new ones only.
  long connects = 0;
  curl_easy_getinfo(slot->easy, CURLINFO_NUM_CONNECTS, &connects);
  slot->detach();
  slot->free_lists();
  const std::lock_guard lock(slots_mutex_);
  connections_opened_ += static_cast<std::size_t>(std::max(connects, 0L));
  // Beyond the limit the slot is not stored and is destroyed together with its connection.
  if (idle_.size() < kMaxIdleSlots) idle_.push_back(std::move(slot));
}

// Ends a transfer whose answer is dropped: a short rest is read and thrown away within the
// request's time, so the connection can serve again; a long one closes it.
void Agent::finish(Slot& slot) {
  if (!slot.done && slot.headers_done && !slot.closing) {
    const std::size_t unread = slot.buffer.size() - slot.taken;
    std::optional<std::uint64_t> length;
    curl_off_t declared = -1;
    curl_easy_getinfo(slot.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared >= 0) length = static_cast<std::uint64_t>(declared);
    // With 1000 bytes declared and 400 received, 600 are compared with the limit. The min keeps
    // the subtraction from wrapping when more arrived than was declared. Without a declared length
    // the draining is tried, and the loop's own limit ends it.
    const bool short_rest = !length || *length - std::min(*length, slot.received) <= kDrainLimit;
    if (short_rest && unread <= kDrainLimit) {
      // Set before resuming, because curl_easy_pause may hand the held bytes to on_body before it
      // returns; they are then dropped instead of being refused again.
      slot.discarding = true;
      const std::uint64_t drained_from = slot.received;
      if (slot.paused) {
        slot.paused = false;
        curl_easy_pause(slot.easy, CURLPAUSE_CONT);
      }
      while (!slot.done && Clock::now() < slot.deadline &&
             slot.received - drained_from <= kDrainLimit) {
        pump(slot, until(slot.deadline));
      }
    }
  }
  // Removing an unfinished transfer makes curl close its connection.
  slot.warm = slot.done && slot.result == CURLE_OK;
}

// Blocks until the final headers are there, the transfer ends or the deadline passes. On success
// the Response takes the slot over; each failure after check_out returns it through check_in.
std::expected<Response, TransportFailure> Agent::send(const Request& request) {
  const auto url = Url::parse(request.url);
  if (!url) {
    return std::unexpected(
        TransportFailure{TransportFailureKind::Url, "unusable URL: " + url.error().message});
  }
  const bool https = url->scheme() == "https";
  if (!https && !(url->scheme() == "http" && settings_.allow_plain_http)) {
    return std::unexpected(
        TransportFailure{TransportFailureKind::Insecure, "insecure: scheme " + url->scheme()});
  }
  const auto timeout = request.timeout.value_or(settings_.overall_timeout);
  // Taken before the names are resolved, so time spent in the resolver hook counts against the
  // deadline.
  const Clock::time_point start = Clock::now();

  std::unique_ptr<Slot> slot = check_out();
  slot->begin();
  slot->deadline = start + timeout;
  slot->through_proxy = settings_.proxy_url.has_value();
  slot->resolved_by_hook = false;
  CURL* easy = slot->easy;
  // Clears the options but keeps live connections, so whatever this request needs has to be set
  // again below.
  curl_easy_reset(easy);

  // Names of direct connections come from the hook, never from curl's own resolver.
  if (!settings_.proxy_url && settings_.resolver && !is_ip_literal(url->host())) {
    const auto limit = settings_.connect_timeout.value_or(timeout);
    const std::uint16_t port = url->effective_port().value_or(443);
    auto addresses = settings_.resolver(url->host(), port, limit);
    if (!addresses) {
      // `warm` stays as it was: this request has not touched the slot's connection.
      check_in(std::move(slot));
      return std::unexpected(std::move(addresses.error()));
    }
    if (addresses->empty()) {
      check_in(std::move(slot));
      return std::unexpected(
          TransportFailure{TransportFailureKind::HostNotFound, "host not found: " + url->host()});
    }
    std::string entry = url->host() + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
      if (i > 0) entry += ',';
      entry += Url::host_for_url((*addresses)[i]);
    }
    slot->resolve_list = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, slot->resolve_list);
    slot->resolved_by_hook = true;
  }

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, slot->error);
  // Keeps curl from using signals for time-outs, which do not go together with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect is given to the caller as an answer like any other.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  const char* protocols = settings_.allow_plain_http ? "http,https" : "https";
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (settings_.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connect_timeout->count()));
  }
  if (settings_.low_speed) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(settings_.low_speed->bytes_per_second));
    // At least one second, because 0 would switch the low-speed check off.
    curl_easy_setopt(
        easy, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<long long>(settings_.low_speed->window.count(), 1)));
  }
  // A connection idle for more than 30 seconds is not used again; curl opens a new one.
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 30L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, slot.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, slot.get());
  // Without this, on_header would see the proxy's 200 to CONNECT and take it for the final answer.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Verification is never switched off; only the roots can be replaced.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (settings_.trusted_ca_pem) {
    // curl copies the bytes, so the blob need not outlive this block.
    curl_blob blob{settings_.trusted_ca_pem->data(), settings_.trusted_ca_pem->size(),
                   CURL_BLOB_COPY};
    // The default file and directory are taken out as well, so the given roots replace the
    // system's instead of adding to them.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }

  // The environment's proxy variables are the proxy decision's business, not curl's.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (settings_.proxy_url) {
    curl_easy_setopt(easy, CURLOPT_PROXY, settings_.proxy_url->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    // With the tunnel, TLS runs between us and the target, and the proxy only passes the bytes on.
    if (https) curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }

  // POST, PATCH and PUT carry a body even when it is empty; DELETE does so only when there is one.
  const bool has_body = request.method == Method::Post || request.method == Method::Patch ||
                        request.method == Method::Put ||
                        (request.method == Method::Delete && !request.body.empty());
  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      break;
    case Method::Delete:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case Method::Patch:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
      break;
    case Method::Put:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
  }
  if (has_body) {
    // This makes curl send a body; a custom method set above replaces just the word in the request
    // line, so PATCH stays PATCH.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  for (const auto& [name, value] : request.headers) {
    slot->header_list = curl_slist_append(slot->header_list, header_line(name, value).c_str());
  }
  // curl's own defaults beyond Host, User-Agent and Content-Length are taken out.
  slot->header_list = curl_slist_append(slot->header_list, "Expect:");
  // A name with a colon and no value removes curl's own header, so this is done only when the
  // request brings none.
  if (!has_header(request, "Accept")) {
    slot->header_list = curl_slist_append(slot->header_list, "Accept:");
  }
  if (has_body && !has_header(request, "Content-Type")) {
    slot->header_list = curl_slist_append(slot->header_list, "Content-Type:");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, slot->header_list);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, nullptr);

  curl_multi_add_handle(slot->multi, easy);
  slot->added = true;
  while (!slot->headers_done && !slot->done && Clock::now() < slot->deadline) {
    pump(*slot, until(slot->deadline));
  }
  // Looked at before `done`: a short answer may already be over, or broken off, and read tells
  // that after the buffered bytes.
  if (slot->headers_done) return Response(shared_from_this(), std::move(slot));
  TransportFailure failure = slot->done ? failure_of(*slot) : deadline_failure(*slot);
  // curl may end without an error although no status of 200 or above came; a failure built from
  // CURLE_OK would explain nothing.
  if (slot->done && slot->result == CURLE_OK) {
    failure = {TransportFailureKind::ProtocolViolation, "answer without a final status"};
  }
  slot->warm = false;
  check_in(std::move(slot));
  return std::unexpected(std::move(failure));
}

Response::Response(std::shared_ptr<Agent> agent, std::unique_ptr<Slot> slot)
    : agent_(std::move(agent)), slot_(std::move(slot)) {}

// The source is left with a null slot, which the destructor checks for.
Response::Response(Response&& other) noexcept = default;

// May block until the request's deadline while finish drains a short rest.
Response::~Response() {
  if (!slot_) return;
  agent_->finish(*slot_);
  agent_->check_in(std::move(slot_));
}

std::uint16_t Response::status() const { return slot_->status; }
const std::vector<Header>& Response::headers() const { return slot_->headers; }

// The first header of that name counts. The view points into the slot, so it must not outlive the
// Response.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& header : slot_->headers) {
    if (iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  // curl reports -1 when the answer declares no length.
  curl_off_t declared = -1;
  curl_easy_getinfo(slot_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared < 0) return std::nullopt;
  return static_cast<std::uint64_t>(declared);
}

const std::optional<TransportFailure>& Response::body_failure() const { return slot_->failure; }

// Only marks the slot: finish then skips the draining, and detaching an unfinished transfer closes
// the connection.
void Response::close_connection() { slot_->closing = true; }

// Gives up to `capacity` bytes, 0 at the clean end of the body, or the failure. Buffered bytes go
// out first, so what arrived before a break is still delivered. `capacity` must be above 0, since
// 0 bytes would read as the end.
std::expected<std::size_t, protocol::json_text::StreamError> Response::read(char* buffer,
                                                                            std::size_t capacity) {
  Slot& slot = *slot_;
  for (;;) {
    if (slot.buffer.size() > slot.taken) {
      const std::size_t n = std::min(capacity, slot.buffer.size() - slot.taken);
      std::memcpy(buffer, slot.buffer.data() + slot.taken, n);
      slot.taken += n;
      return n;
    }
    if (slot.failure) {
      return std::unexpected(protocol::json_text::StreamError{
          protocol::json_text::StreamError::Kind::Failed, slot.failure->description});
    }
    if (slot.done) {
      if (slot.result == CURLE_OK) return 0;
      // Stored, then returned by the branch above in the next round, as it will be for later
      // reads.
      slot.failure = failure_of(slot);
      continue;
    }
    if (Clock::now() >= slot.deadline) {
      slot.failure = deadline_failure(slot);
      continue;
    }
    // The buffer is empty here, so there is room for the held bytes. The flag is cleared first
    // because curl_easy_pause may call on_body, which can set it again.
    if (slot.paused) {
      slot.paused = false;
      curl_easy_pause(slot.easy, CURLPAUSE_CONT);
    }
    pump(slot, until(slot.deadline));
  }
}

// A body of exactly `limit` bytes passes: with 20000, pieces of 16384 and 3616 are accepted and
// one byte more fails. The check comes before the append, so the text never grows past the limit.
std::expected<std::string, TransportFailure> Response::read_all(std::size_t limit) {
  std::string out;
  char chunk[16 * 1024];
  for (;;) {
    auto n = read(chunk, sizeof chunk);
    // read stores the failure in the slot before it returns an error, so there is a value here.
    if (!n) return std::unexpected(*slot_->failure);
    if (*n == 0) return out;
    if (out.size() + *n > limit) {
      return std::unexpected(
          TransportFailure{TransportFailureKind::BodyTooLarge,
                           "body over its limit of " + std::to_string(limit) + " bytes"});
    }
    out.append(chunk, *n);
  }
}

}  // namespace http::transport
