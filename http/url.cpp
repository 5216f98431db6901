/*
 * Takes URLs apart with libcurl's URL interface and writes changed copies of them. Url::parse
 * fills the fields from one curl handle; the two with_ methods load the stored text into a fresh
 * handle, change it there and send the new text through parse again, so that the fields always
 * agree with the text. Handles live for one call and are freed on each way out, and failures come
 * back as UrlError. origin and same_site need only the parsed fields.
 */
#include "http/url.h"

#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "http/curl_global.h"
#include "platform/text/ascii.h"

namespace http {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// One part of a parsed URL; none when the URL does not have it.
std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  // curl allocates the text it hands out, so it is copied and then released with curl_free. An
  // error code from curl counts as a missing part.
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<std::uint16_t> to_port(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number within range: "8080" gives 8080, "80a" stops before the 'a'
  // and gives none, and 65536 gives none rather than wrapping to 0 in the cast.
  if (error != std::errc{} || end != text->data() + text->size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// CURLU_DEFAULT_PORT answers the written port when there is one, so the scheme's own default is
// read from a URL that has no port.
std::optional<std::uint16_t> scheme_default_port(const std::string& scheme) {
  UrlHandle bare(curl_url());
  if (!bare || curl_url_set(bare.get(), CURLUPART_URL, (scheme + "://h/").c_str(),
                            CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return to_port(get_part(bare.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
}

}  // namespace

std::expected<Url, UrlError> Url::parse(std::string_view text) {
  ensure_curl_global();
  // curl reads a C string: an embedded NUL would silently cut the URL short.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(UrlError{"URL contains a NUL byte"});
  }
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(UrlError{"out of memory"});
  // A string_view need not end in a NUL, which c_str() guarantees.
  const std::string owned(text);
  // No flag for guessing a scheme is passed, so "a.example/x" is refused instead of being
  // completed.
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected(UrlError{curl_url_strerror(code)});

  Url url;
  url.text_ = get_part(handle.get(), CURLUPART_URL).value_or(owned);
  url.scheme_ = get_part(handle.get(), CURLUPART_SCHEME).value_or("");
  std::string host = get_part(handle.get(), CURLUPART_HOST).value_or("");
  // curl returns an IPv6 host as "[::1]"; it is stored as "::1", and host_for_url puts the
  // brackets back. The size test comes first because front() and back() need a non-empty string.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  url.host_ = std::move(host);
  url.port_ = to_port(get_part(handle.get(), CURLUPART_PORT));
  url.default_port_ = scheme_default_port(url.scheme_);
  url.user_ = get_part(handle.get(), CURLUPART_USER);
  url.password_ = get_part(handle.get(), CURLUPART_PASSWORD);
  url.path_ = get_part(handle.get(), CURLUPART_PATH).value_or("");
  url.query_ = get_part(handle.get(), CURLUPART_QUERY);
  url.fragment_ = get_part(handle.get(), CURLUPART_FRAGMENT);
  return url;
}

std::expected<Url, UrlError> Url::with_path_and_query(std::string_view path,
                                                      std::optional<std::string_view> query) const {
  if (path.find('\0') != std::string_view::npos ||
      (query && query->find('\0') != std::string_view::npos)) {
    return std::unexpected(UrlError{"URL contains a NUL byte"});
  }
  // Texts set through curl's URL interface come back with their escapes rewritten in lower case,
  // so only the part before the path goes through it; the path and query are appended as given.
  // A '?' or '#' in the path, or a '#' in the query, would move where they end.
  if (path.find_first_of("?#") != std::string_view::npos ||
      (query && query->find('#') != std::string_view::npos)) {
    return std::unexpected(UrlError{"path or query holds a delimiter of its own"});
  }
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(UrlError{"out of memory"});
  CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OK) code = curl_url_set(handle.get(), CURLUPART_PATH, "/", 0);
  if (code == CURLUE_OK) code = curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
  if (code == CURLUE_OK) code = curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  if (code != CURLUE_OK) return std::unexpected(UrlError{curl_url_strerror(code)});
  std::optional<std::string> text = get_part(handle.get(), CURLUPART_URL);
  // The slash must be there before pop_back, which would otherwise eat a character of the host or
  // port.
  if (!text || !text->ends_with('/')) return std::unexpected(UrlError{"URL could not be written"});
  text->pop_back();
  // An empty path also gets its slash here.
  if (!path.starts_with('/')) text->push_back('/');
  text->append(path);
  if (query) text->append("?").append(*query);
  return parse(*text);
}

std::expected<Url, UrlError> Url::with_lower_case_host() const {
  const std::string lowered = platform::ascii::to_lower(host_);
  if (lowered == host_) return *this;
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(UrlError{"out of memory"});
  CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OK) {
    // curl wants an IPv6 host in brackets, but host_ is held without them.
    code = curl_url_set(handle.get(), CURLUPART_HOST, host_for_url(lowered).c_str(), 0);
  }
  if (code != CURLUE_OK) return std::unexpected(UrlError{curl_url_strerror(code)});
  std::optional<std::string> text = get_part(handle.get(), CURLUPART_URL);
  if (!text) return std::unexpected(UrlError{"URL could not be written"});
  return parse(*text);
}

std::string Url::host_for_url(std::string_view host) {
  std::string out;
  // A host name or IPv4 address holds no ':', so one marks IPv6. The host must come in bare:
  // "[::1]" would get a second pair.
  const bool bracketed = host.find(':') != std::string_view::npos;
  out.reserve(host.size() + 2);
  if (bracketed) out.push_back('[');
  out.append(host);
  if (bracketed) out.push_back(']');
  return out;
}

std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_for_url(host_);
  // For https, 443 is left out and 8443 is written. When the scheme has no known default, a
  // written port differs from none and so is kept.
  if (port_ && port_ != default_port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

bool same_site(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.effective_port() == b.effective_port();
}

}  // namespace http
