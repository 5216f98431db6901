/*
 * Answers an archive's sync API, its sign-in pages and an optional listing page on a loopback
 * port, over TLS or plain HTTP. For each request serve() picks a Route from the raw target,
 * records the request under script_mutex_, looks up a scripted answer for it, and otherwise lets a
 * short-lived Exchange read the request and ask ArchiveModel or SignInModel. The result is a
 * neutral Answer, whose error is put into its chosen form and whose headers may be replaced before
 * it is handed to the HTTP library. Large contents stay out of the Answer's body and are read from
 * the model piece by piece while they are sent. The constructor binds the port before it starts
 * the listener thread, and the destructor stops and joins that thread.
 */
#include "testing/servers/archive_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

#include <httplib.h>
#include <sys/socket.h>

#include "platform/check.h"
#include "platform/encoding/base64.h"
#include "protocol/json_value/record.h"
#include "service/browserlogin/browser_login.h"
#include "testing/servers/sign_in_page.h"
#include "testing/wire_json.h"

namespace test_support {
namespace {

using Json = nlohmann::ordered_json;
using protocol::ApiError;
using protocol::ErrorCode;
using protocol::NodeId;
using protocol::Revision;

// These paths are compared after the configured base path is removed, so they must begin with a
// slash and must not contain the base.
constexpr std::string_view kApiPath = "/api/sync/v1";
constexpr std::string_view kHandoffPath = "/api/v1/desktop/web-handoff";
constexpr std::string_view kSignInPagePath = "/app-desktop/accesso";
constexpr std::string_view kListingPath = "/demo/archivio";
constexpr std::string_view kContentType = "application/octet-stream";
// What a streamed body hands to its connection at once.
constexpr std::size_t kStreamPiece = 64 * 1024;
// The largest request body buffer a server thread keeps for its next request: a few chunks.
constexpr std::size_t kKeptBodyBytes = 16u << 20;

// A failure to draw random bytes stops the test through CHECK, so callers get a usable token and
// have no error to handle.
std::string drawn_form_token() {
  auto token = service::browserlogin::random_token();
  CHECK(token.has_value(), "the system gives random bytes");
  return *token;
}

// --- Answers --------------------------------------------------------------------------------

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Holds the whole answer unless `source` is set; serve() then takes both length and bytes from
  // the source and ignores this string.
  std::string body;
  // A content answer's bytes, read from the model as they are sent instead of `body`.
  std::optional<ContentSource> source;
  // An empty type together with an empty body tells serve() to set no content at all, as the 204
  // and 304 answers need.
  std::string content_type = "application/json";
  std::optional<ApiError> error;  // written by the chosen error form
  std::string root_id = "0";      // of the space, for an error's "current" entry
};

Answer json_answer(int status, const Json& body) {
  Answer answer;
  answer.status = status;
  answer.body = body.dump();
  return answer;
}

// The content type is cleared because the default would make serve() attach an empty JSON body to
// the 204.
Answer no_content() {
  Answer answer;
  answer.status = 204;
  answer.content_type.clear();
  return answer;
}

// The body stays empty here: write_error() fills it later, once the script has had its say on the
// error form. The status is read from the code before the error is moved away.
Answer error_answer(ApiError error, std::string root_id = "0") {
  Answer answer;
  answer.status = http_status_for(error.code);
  answer.error = std::move(error);
  answer.root_id = std::move(root_id);
  return answer;
}

Answer invalid_request(std::string message) {
  return error_answer(api_error(ErrorCode::InvalidRequest, std::move(message)));
}

// Replaces a header of the same name, whatever its letter case, so "etag" set by a script takes
// the place of "ETag". A plain append would send both, as the library's header collection allows
// duplicates.
void set_header(std::vector<std::pair<std::string, std::string>>& headers, std::string name,
                std::string value) {
  std::erase_if(headers, [&](const auto& header) {
    return std::equal(header.first.begin(), header.first.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  });
  headers.emplace_back(std::move(name), std::move(value));
}

// Writes the error in its form; the body of any other answer is left as it is.
void write_error(Answer& answer, ErrorForm form) {
  if (!answer.error) return;
  const ApiError& error = *answer.error;
  // Set before the form is chosen, so a retry delay reaches the client in the header-only form
  // too.
  if (error.retry_after_s) {
    set_header(answer.headers, "Retry-After", std::to_string(*error.retry_after_s));
  }
  // The same error can be written as {"error": {...}}, as the inner object alone, or as a header
  // without a body. The status was already fixed by error_answer() and doesn't change with the
  // form.
  switch (form) {
    case ErrorForm::Wrapped:
      answer.body = Json{{"error", error_object_json(error, answer.root_id)}}.dump();
      break;
    case ErrorForm::TopLevel:
      answer.body = error_object_json(error, answer.root_id).dump();
      break;
    case ErrorForm::HeaderOnly:
      set_header(answer.headers, "X-Error-Code", std::string(error.code.wire_name()));
      answer.body.clear();
      answer.content_type = "text/plain";
      break;
  }
}

// --- Reading requests -----------------------------------------------------------------------

std::optional<std::string> header_of(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Accepts digits alone, over the whole text: "12" gives 12, while "", "+5", " 5" and "5x" give
// none. A value above the 64-bit range, such as 18446744073709551616, is refused by from_chars
// instead of wrapping.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decodes one segment after the path has been split, so an encoded slash ("a%2Fb") becomes part of
// the segment "a/b" and adds no segment. A plus sign is kept as it is.
std::optional<std::string> percent_decoded(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    // Two digits must follow the percent sign: in "%4" i is 0 and the size is 2, so 0 + 2 >= 2
    // refuses it, while "%41" has size 3 and passes.
    if (i + 2 >= segment.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(segment.data() + i + 1, segment.data() + i + 3, value, 16);
    // from_chars stops quietly at the first character that isn't a hex digit, so "%4g" is caught
    // by comparing where it stopped.
    if (ec != std::errc() || end != segment.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// The decoded segments of a path that starts with "/"; none when one is malformed.
std::optional<std::vector<std::string>> segments_of(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  // The path "/" has no segments, which differs from a malformed path: the caller gets an empty
  // list, not none.
  if (path.empty()) return out;
  std::size_t start = 0;
  while (true) {
    // At the last segment slash is npos and the count passed to substr is larger than what is
    // left, which substr cuts to the end. A trailing slash gives an empty last segment: "/tree/"
    // becomes "tree" and "".
    const auto slash = path.find('/', start);
    auto segment = percent_decoded(path.substr(start, slash - start));
    if (!segment) return std::nullopt;
    out.push_back(std::move(*segment));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Required and optional members of a request body; the first fault is kept.
class Fields {
 public:
  // Keeps a reference, so the JSON value must outlive this object. A value that is not an object
  // starts out as faulty, and the readers below then return placeholders instead of throwing;
  // callers read what they need and check ok() before they use it.
  explicit Fields(const nlohmann::json& object) : object_(object), ok_(object.is_object()) {}

  bool ok() const { return ok_; }
  bool has(const char* key) const { return ok_ && object_.contains(key); }

  // A required text: a missing, null or non-string member clears ok_ and gives an empty string.
  std::string text(const char* key) {
    if (auto value = optional_text(key)) return *value;
    ok_ = false;
    return {};
  }
  // Missing and null both mean "not given" and are no fault; a member of another type is one.
  std::optional<std::string> optional_text(const char* key) {
    if (!has(key) || object_.at(key).is_null()) return std::nullopt;
    if (!object_.at(key).is_string()) {
      ok_ = false;
      return std::nullopt;
    }
    return object_.at(key).get<std::string>();
  }
  // The parser stores a non-negative integer as unsigned, so 5 is accepted while -5, 5.0 and "5"
  // are faults.
  std::uint64_t number(const char* key) {
    if (has(key) && object_.at(key).is_number_unsigned())
      return object_.at(key).get<std::uint64_t>();
    ok_ = false;
    return 0;
  }
  template <class E>
  E name(const char* key) {
    // A wire name that E doesn't know is a fault. The value returned then is a mere filler, cast
    // from 0, and must not be used when ok() is false.
    const std::string found = text(key);
    if (auto value = E::find(found)) return *value;
    ok_ = false;
    return E(static_cast<typename E::Value>(0));
  }
  // The array itself is required but may be empty; one element that isn't a string voids the whole
  // list.
  std::vector<std::string> texts(const char* key) {
    std::vector<std::string> out;
    if (!has(key) || !object_.at(key).is_array()) {
      ok_ = false;
      return out;
    }
    for (const auto& each : object_.at(key)) {
      if (!each.is_string()) {
        ok_ = false;
        return {};
      }
      out.push_back(each.get<std::string>());
    }
    return out;
  }
  // A parent as the request names it: null for the root of a space whose root id is "0".
  NodeId parent(const char* key) {
    // An explicit null names the root, but a missing member is still a fault, because it falls
    // through to text().
    if (has(key) && object_.at(key).is_null()) return NodeId("0");
    return NodeId(text(key));
  }
  // Performs no check of its own and throws when the member is missing, so call it after has().
  const nlohmann::json& at(const char* key) const { return object_.at(key); }

 private:
  const nlohmann::json& object_;
  bool ok_;
};

// Each of the five members is required; a null or non-object value also ends as none, through the
// fault that Fields starts with. Members not read here are ignored.
std::optional<protocol::DeviceInfo> device_of(const nlohmann::json& value) {
  Fields fields(value);
  protocol::DeviceInfo device;
  device.device_id = fields.text("device_id");
  device.name = fields.text("name");
  device.os = fields.name<protocol::DeviceOs>("os");
  device.os_version = fields.text("os_version");
  device.client_version = fields.text("client_version");
  if (!fields.ok()) return std::nullopt;
  return device;
}

// The mode decides which members are required: "new_file" needs parent_id and name, "overwrite"
// needs node_id and if_match. An unknown mode, or a member missing for the chosen mode, reaches
// the final none.
std::optional<protocol::CommitTarget> target_of(const nlohmann::json& value) {
  Fields fields(value);
  const std::string mode = fields.text("mode");
  if (!fields.ok()) return std::nullopt;
  if (mode == "new_file") {
    protocol::CommitTarget::NewFile target{fields.parent("parent_id"), fields.text("name")};
    if (fields.ok()) return target;
  } else if (mode == "overwrite") {
    protocol::CommitTarget::Overwrite target{NodeId(fields.text("node_id")),
                                             Revision(fields.text("if_match"))};
    if (fields.ok()) return target;
  }
  return std::nullopt;
}

// Unpadded base64url, strictly: the standard decoder after the alphabet is mapped back.
std::optional<std::string> base64url_decoded(std::string_view text) {
  std::string standard;
  for (char c : text) {
    // The standard alphabet's own signs and the padding sign are refused first; otherwise they
    // would pass unnoticed through the mapping below.
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // Pads to a multiple of four for the standard decoder: 6 characters get (4 - 2) % 4 = 2 signs,
  // and 8 get (4 - 0) % 4 = 0. The outer remainder keeps a full group from gaining four.
  standard.append((4 - standard.size() % 4) % 4, '=');
  auto bytes = platform::base64_decode(standard);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The revision of an If-Match that names one strong tag: "r5" within double quotes.
std::optional<Revision> quoted_revision(std::string_view value) {
  const std::string tag = trimmed(value);
  // The size check stops a lone quote from serving as both the opening and the closing one. A weak
  // tag such as W/"r5" fails here because it begins with W.
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
  const std::string inner = tag.substr(1, tag.size() - 2);
  // An inner quote means a list such as "r5", "r6", which names more than one revision and is
  // refused.
  if (inner.find('"') != std::string::npos) return std::nullopt;
  return Revision(inner);
}

// Whether an If-Match list admits `revision` under strong comparison.
bool if_match_admits(std::string_view value, const Revision& revision) {
  std::size_t start = 0;
  // Walks the comma-separated list: for "r4", "r5" and revision r5 the first tag differs, start
  // moves past the comma and the second one matches. The bound includes size(), so a trailing
  // comma leads to one last empty tag, which matches nothing.
  while (start <= value.size()) {
    const auto comma = value.find(',', start);
    const std::string tag = trimmed(value.substr(start, comma - start));
    // The quotes are part of the comparison, so W/"r5" does not match r5, even when this server
    // sent that weak tag itself.
    if (tag == "*" || tag == "\"" + revision.text() + "\"") return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// One byte range "bytes=a-b", "bytes=a-" or "bytes=-n" against a content of `total` bytes;
// none for anything else (a server may then send the whole content).
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;    // inclusive; none: to the end
  std::optional<std::uint64_t> suffix;  // the last n bytes
};
std::optional<ByteRange> byte_range(std::string_view value) {
  const std::string text = trimmed(value);
  // A comma means several ranges, which are treated like an unknown unit: no range, hence the
  // whole content.
  if (text.rfind("bytes=", 0) != 0 || text.find(',') != std::string::npos) return std::nullopt;
  const std::string_view bounds = std::string_view(text).substr(6);
  const auto dash = bounds.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  ByteRange range;
  // A leading dash asks for the last bytes: "bytes=-30" sets suffix to 30 and leaves first at 0.
  // The real start depends on the content's size, so content() works it out.
  if (dash == 0) {
    range.suffix = decimal(bounds.substr(1));
    if (!range.suffix) return std::nullopt;
    return range;
  }
  const auto first = decimal(bounds.substr(0, dash));
  if (!first) return std::nullopt;
  range.first = *first;
  // "bytes=10-19" gives first 10 and last 19, while "bytes=10-" leaves last unset. Reversed bounds
  // such as "bytes=9-5" make the whole header void.
  if (dash + 1 < bounds.size()) {
    range.last = decimal(bounds.substr(dash + 1));
    if (!range.last || *range.last < range.first) return std::nullopt;
  }
  return range;
}

// --- Routes ---------------------------------------------------------------------------------

enum class RouteKind {
  None,
  TypedPage,
  SignInPage,
  SignInForm,
  Listing,
  ListingForm,
  Handoff,
  Login,
  TwoFactor,
  Exchange,
  Refresh,
  Logout,
  ServerInfo,
  Account,
  Logo,
  LegalStatus,
  Workspaces,
  Shared,
  PleskBackup,
  RansomwareList,
  MassChange,
  SecurityPause,
  WipeDone,
  Tree,
  Changes,
  LatestCursor,
  Trash,
  Content,
  CreateFolder,
  OpenUpload,
  DirectUpload,
  Restore,
  MoveNode,
  TrashNode,
  UploadOffset,
  UploadChunk,
  Commit,
};

// The name is the key under which serve() counts requests and finds scripts. It carries
// placeholders such as "uploads/{id}" in place of real ids, and is empty when no route matched.
struct Route {
  RouteKind kind = RouteKind::None;
  std::string name;
  http::Space space = http::Space::personal();
  std::string id;  // the node or upload the path names
};

// The route of a path below the sync API, by method.
Route api_route(const std::string& method, std::vector<std::string> s) {
  // HEAD is routed as GET, so "HEAD tree" counts as "GET tree". An upload is the exception, since
  // there HEAD is an operation of its own that asks for the offset.
  const std::string verb =
      method == "HEAD" && !(s.size() == 2 && s[0] == "uploads") ? "GET" : method;
  // Builds a fresh Route with the personal space; the space found from the prefix is put in at the
  // end of api_route().
  auto named = [&](RouteKind kind, std::string path, std::string id = {}) {
    Route route;
    route.kind = kind;
    route.name = verb + " " + path;
    route.id = std::move(id);
    return route;
  };
  // Looks at s by reference, so after the space's prefix is erased below, the same test applies to
  // the shortened path.
  auto is = [&](std::initializer_list<std::string_view> want) {
    return s.size() == want.size() && std::equal(want.begin(), want.end(), s.begin());
  };
  // Routes of the account, outside every space.
  if (verb == "POST" && s.size() == 2 && s[0] == "auth") {
    // An unknown name below auth/ falls through the tests that follow and ends as RouteKind::None.
    static const std::map<std::string, RouteKind> kAuth{{"login", RouteKind::Login},
                                                        {"2fa", RouteKind::TwoFactor},
                                                        {"exchange", RouteKind::Exchange},
                                                        {"refresh", RouteKind::Refresh},
                                                        {"logout", RouteKind::Logout}};
    if (auto it = kAuth.find(s[1]); it != kAuth.end()) return named(it->second, "auth/" + s[1]);
  }
  if (verb == "GET") {
    // These exact matches come before the prefix handling: "workspaces" alone lists the
    // workspaces, while "workspaces/w1/tree" reaches the tree of one.
    if (is({"server-info"})) return named(RouteKind::ServerInfo, "server-info");
    if (is({"account"})) return named(RouteKind::Account, "account");
    if (is({"account", "logo"})) return named(RouteKind::Logo, "account/logo");
    if (is({"legal", "status"})) return named(RouteKind::LegalStatus, "legal/status");
    if (is({"workspaces"})) return named(RouteKind::Workspaces, "workspaces");
    if (is({"shared"})) return named(RouteKind::Shared, "shared");
    if (is({"plesk-backup"})) return named(RouteKind::PleskBackup, "plesk-backup");
    if (is({"ransomware-list"})) return named(RouteKind::RansomwareList, "ransomware-list");
  }
  if (verb == "POST") {
    if (is({"reports", "mass-change"})) return named(RouteKind::MassChange, "reports/mass-change");
    if (is({"security-pause"})) return named(RouteKind::SecurityPause, "security-pause");
    if (is({"device", "wipe-done"})) return named(RouteKind::WipeDone, "device/wipe-done");
    if (s.size() == 3 && s[0] == "uploads" && s[2] == "commit") {
      return named(RouteKind::Commit, "uploads/{id}/commit", s[1]);
    }
  }
  // "uploads/direct" is a route of its own, so "direct" is not taken for an upload id here.
  if (s.size() == 2 && s[0] == "uploads" && s[1] != "direct") {
    if (method == "HEAD") return named(RouteKind::UploadOffset, "uploads/{id}", s[1]);
    if (verb == "PATCH") return named(RouteKind::UploadChunk, "uploads/{id}", s[1]);
  }
  // A space's routes, after its prefix.
  http::Space space = http::Space::personal();
  // Counts the segments that name the space: "workspaces/w1/tree" skips 2 and "plesk-backup/tree"
  // skips 1, both leaving "tree". With no prefix nothing is skipped and the space stays personal.
  std::size_t skip = 0;
  if (s.size() >= 3 && s[0] == "workspaces") {
    space = http::Space::workspace(s[1]);
    skip = 2;
  } else if (s.size() >= 3 && s[0] == "shared") {
    space = http::Space::shared(s[1]);
    skip = 2;
  } else if (s.size() >= 2 && s[0] == "plesk-backup") {
    space = http::Space::plesk_backup();
    skip = 1;
  }
  // From here on s holds the path within the space, so the tests below are written once for the
  // four kinds of space.
  s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(skip));
  Route route;
  if (verb == "GET" && is({"tree"})) route = named(RouteKind::Tree, "tree");
  if (verb == "GET" && is({"changes"})) route = named(RouteKind::Changes, "changes");
  if (verb == "GET" && is({"changes", "latest"})) {
    route = named(RouteKind::LatestCursor, "changes/latest");
  }
  if (verb == "GET" && is({"trash"})) route = named(RouteKind::Trash, "trash");
  if (verb == "GET" && s.size() == 3 && s[0] == "nodes" && s[2] == "content") {
    route = named(RouteKind::Content, "nodes/{id}/content", s[1]);
  }
  if (verb == "POST" && is({"folders"})) route = named(RouteKind::CreateFolder, "folders");
  if (verb == "POST" && is({"uploads"})) route = named(RouteKind::OpenUpload, "uploads");
  if (verb == "POST" && is({"uploads", "direct"})) {
    route = named(RouteKind::DirectUpload, "uploads/direct");
  }
  if (verb == "POST" && is({"trash", "restore"}))
    route = named(RouteKind::Restore, "trash/restore");
  if (s.size() == 2 && s[0] == "nodes" && verb == "PATCH") {
    route = named(RouteKind::MoveNode, "nodes/{id}", s[1]);
  }
  if (s.size() == 2 && s[0] == "nodes" && verb == "DELETE") {
    route = named(RouteKind::TrashNode, "nodes/{id}", s[1]);
  }
  // Set last because named() returned a Route with the default space. The name doesn't mention the
  // space, so counts and scripts for "GET tree" cover the trees of different spaces together.
  route.space = space;
  return route;
}

// The list holds the kinds that work without a token, so a kind added to the enum and forgotten
// here asks for one.
bool needs_token(RouteKind kind) {
  switch (kind) {
    case RouteKind::None:
    case RouteKind::TypedPage:
    case RouteKind::SignInPage:
    case RouteKind::SignInForm:
    case RouteKind::Listing:
    case RouteKind::ListingForm:
    case RouteKind::Login:
    case RouteKind::TwoFactor:
    case RouteKind::Exchange:
    case RouteKind::Refresh:
    case RouteKind::ServerInfo:
      return false;
    default:
      return true;
  }
}

// For these kinds Exchange::answer() refuses a request without a key before it reads the body, and
// the key is then passed to the model with the change.
bool needs_idempotency_key(RouteKind kind) {
  switch (kind) {
    case RouteKind::CreateFolder:
    case RouteKind::OpenUpload:
    case RouteKind::DirectUpload:
    case RouteKind::Commit:
    case RouteKind::MoveNode:
    case RouteKind::TrashNode:
    case RouteKind::Restore:
      return true;
    default:
      return false;
  }
}

// --- Serving --------------------------------------------------------------------------------

// One request being answered; lives on the serving thread.
class Exchange {
 public:
  // The references, the form token's view and the script pointer are not copied, so their owners
  // must outlive this object. serve() meets that by using it as a temporary within one call.
  Exchange(ArchiveModel& model, SignInModel& sign_in, const ArchiveServerOptions& options,
           std::string_view form_token, std::string typed_url, const httplib::Request& request,
           const Route& route, const ScriptedAnswer* script)
      : model_(model),
        sign_in_(sign_in),
        options_(options),
        form_token_(form_token),
        typed_url_(std::move(typed_url)),
        request_(request),
        route_(route),
        script_(script) {}

  // The order of the checks decides which error a client sees: an unknown path gives NotFound even
  // without a token, a refused token comes before a missing idempotency key, and both come before
  // faults in the body.
  Answer answer() {
    if (route_.kind == RouteKind::None) {
      return error_answer(api_error(ErrorCode::NotFound, "percorso sconosciuto"));
    }
    if (route_.kind == RouteKind::TypedPage) return typed_page();
    if (route_.kind == RouteKind::SignInPage || route_.kind == RouteKind::SignInForm ||
        route_.kind == RouteKind::Listing || route_.kind == RouteKind::ListingForm) {
      return browser_page();
    }
    if (needs_token(route_.kind)) {
      const std::string authorization = header_of(request_, "Authorization").value_or("");
      // "Bearer abc" yields "abc". A missing header or another scheme yields an empty token, which
      // still goes to authorize(), so the sign-in model words the refusal.
      token_ = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : "";
      // The flag tells the sign-in model that this is the wipe-done report, the one route for
      // which it is set.
      auto device = sign_in_.authorize(token_, route_.kind == RouteKind::WipeDone);
      if (!device) return error_answer(device.error());
      device_id_ = device->device_id;
    }
    if (needs_idempotency_key(route_.kind)) {
      key_ = header_of(request_, "Idempotency-Key").value_or("");
      if (key_.empty()) return invalid_request("Idempotency-Key mancante");
    }
    return dispatch();
  }

 private:
  // Runs after answer() has done its checks, so token_, device_id_ and key_ are filled for the
  // kinds that need them.
  Answer dispatch() {
    switch (route_.kind) {
      case RouteKind::Handoff:
        return handoff();
      case RouteKind::Login:
        return login();
      case RouteKind::TwoFactor:
        return with_body([&](Fields& f) {
          protocol::TwoFactorRequest request;
          request.challenge_id = f.text("challenge_id");
          request.method = f.name<protocol::TwoFactorMethod>("method");
          request.code = f.text("code");
          // Reading the members clears ok() on a fault, so the model is asked only after the whole
          // request has been read.
          return f.ok() ? tokens(sign_in_.two_factor(request)) : bad_body();
        });
      case RouteKind::Exchange:
        return exchange();
      case RouteKind::Refresh:
        return with_body([&](Fields& f) {
          protocol::RefreshRequest request{f.text("refresh_token")};
          return f.ok() ? tokens(sign_in_.refresh(request)) : bad_body();
        });
      // The outcomes of both models are dropped, so a client whose token was accepted gets 204
      // whatever they report.
      case RouteKind::Logout:
        (void)sign_in_.logout(token_);
        (void)model_.logout();
        return no_content();
      case RouteKind::ServerInfo:
        return json_answer(200, wire_json(sign_in_.server_info()));
      case RouteKind::Account:
        return record(model_.account());
      case RouteKind::Logo:
        return logo();
      case RouteKind::LegalStatus:
        return json_answer(200, Json(sign_in_.legal_status()));
      case RouteKind::Workspaces:
        return listing("workspaces", model_.workspaces());
      case RouteKind::Shared:
        return listing("shared", model_.shared_folders());
      case RouteKind::PleskBackup:
        return plesk_backup();
      case RouteKind::RansomwareList:
        return ransomware_list();
      case RouteKind::MassChange:
        return mass_change();
      case RouteKind::SecurityPause:
        return security_pause();
      case RouteKind::WipeDone:
        return wipe_done();
      case RouteKind::Tree:
        return tree();
      case RouteKind::Changes:
        return changes();
      case RouteKind::LatestCursor: {
        auto cursor = model_.latest_cursor(route_.space);
        if (!cursor) return space_error(cursor.error());
        return json_answer(200, Json{{"cursor", *cursor}});
      }
      case RouteKind::Trash:
        return trash_page();
      case RouteKind::Content:
        return content();
      case RouteKind::CreateFolder:
        return with_body([&](Fields& f) {
          http::FolderRequest request{f.parent("parent_id"), f.text("name")};
          if (!f.ok()) return bad_body();
          return entry(model_.create_folder(route_.space, request, key_), 201);
        });
      case RouteKind::OpenUpload:
        return open_upload();
      case RouteKind::DirectUpload:
        return direct_upload();
      case RouteKind::Restore:
        return restore();
      case RouteKind::MoveNode:
        return move_node();
      case RouteKind::TrashNode:
        return trash_node();
      case RouteKind::UploadOffset:
        return upload_offset();
      case RouteKind::UploadChunk:
        return upload_chunk();
      case RouteKind::Commit:
        return commit();
      // answer() handles these kinds before dispatch. They are listed instead of covered by a
      // default, so a compiler that warns about unhandled enumerators can point out a new kind.
      case RouteKind::None:
      case RouteKind::TypedPage:
      case RouteKind::SignInPage:
      case RouteKind::SignInForm:
      case RouteKind::Listing:
      case RouteKind::ListingForm:
        break;
    }
    return error_answer(api_error(ErrorCode::Internal));
  }

  // --- helpers ----------------------------------------------------------------------------

  std::string root_id() const { return model_.root_id(route_.space).value_or("0"); }

  // Adds the space's root id, which write_error() needs when the error carries a current entry.
  // Errors that belong to no space use error_answer() and its "0".
  Answer space_error(ApiError error) const { return error_answer(std::move(error), root_id()); }

  static Answer bad_body() { return invalid_request("corpo della richiesta non valido"); }

  // Parses without exceptions: an empty or malformed body becomes bad_body() before `read` runs.
  // Valid JSON that is no object still reaches `read`, with ok() already false, so `read` must
  // check it. The Fields refers to the local body and must not be kept.
  template <class F>
  Answer with_body(F&& read) {
    const nlohmann::json body = nlohmann::json::parse(request_.body, nullptr, false);
    if (body.is_discarded()) return bad_body();
    Fields fields(body);
    return read(fields);
  }

  // Entries nested in trees, changes and restore results go through here, so the sparse option and
  // the root id apply to them alike.
  Json entry_of(const protocol::Entry& entry) const {
    return entry_json(entry, {.root_id = root_id(), .sparse = options_.sparse_entries});
  }

  // The success status is the caller's: 201 where something is created, 200 for a move or a
  // commit.
  Answer entry(const ModelResult<protocol::Entry>& result, int status) const {
    if (!result) return space_error(result.error());
    return json_answer(status, entry_of(*result));
  }

  template <class T>
  Answer record(const ModelResult<T>& result) const {
    if (!result) return space_error(result.error());
    return json_answer(200, wire_json(*result));
  }

  // Wraps the list under the given key, so an empty result is still written as an object with an
  // empty array.
  template <class T>
  Answer listing(const char* key, const ModelResult<std::vector<T>>& result) const {
    if (!result) return error_answer(result.error());
    Json list = Json::array();
    for (const auto& each : *result) list.push_back(wire_json(each));
    return json_answer(200, Json{{key, list}});
  }

  static Answer tokens(const ModelResult<protocol::TokenPair>& result) {
    if (!result) return error_answer(result.error());
    return json_answer(200, wire_json(*result));
  }

  // Revision r5 becomes "r5" with its quotes, or W/"r5" when weak tags are asked for. The weak
  // form will not satisfy an If-Match here, as that comparison is strong.
  std::string etag_of(const Revision& revision) const {
    return (options_.weak_etags ? "W/\"" : "\"") + revision.text() + "\"";
  }

  // --- outside the sync API -----------------------------------------------------------------

  Answer typed_page() const {
    Answer answer;
    answer.content_type = "text/html; charset=utf-8";
    answer.body = options_.product_page
                      ? "<!doctype html><html><head><title>Velucarta</title></head>"
                        "<body>Archivio Velucarta</body></html>"
                      : "<!doctype html><html><body>Benvenuto</body></html>";
    return answer;
  }

  Answer browser_page() const {
    PageAnswer page;
    if (route_.kind == RouteKind::Listing || route_.kind == RouteKind::SignInPage) {
      // The query is cut from the raw target and passed on still encoded; a target without a
      // question mark gives an empty one.
      const std::string_view target = request_.target;
      const auto mark = target.find('?');
      const std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
      page = route_.kind == RouteKind::Listing
                 ? archive_listing_page(model_, query, form_token_, options_.listing_language)
                 : sign_in_page_get(query);
    } else if (route_.kind == RouteKind::ListingForm) {
      FormParts parts;
      // An empty file name marks an ordinary form field and is passed on as none, so the listing
      // code can tell a field from an uploaded file.
      for (const auto& [name, part] : request_.files) {
        parts.emplace(name, FormPart{part.content, part.filename.empty()
                                                       ? std::nullopt
                                                       : std::optional<std::string>(part.filename)});
      }
      page = archive_listing_post(model_, parts, form_token_);
    } else {
      page = sign_in_page_post(request_.body, sign_in_);
    }
    Answer answer;
    answer.status = page.status;
    answer.headers = std::move(page.headers);
    answer.body = std::move(page.body);
    answer.content_type = std::move(page.content_type);
    return answer;
  }

  // Appends the wanted page to the address the user would type, so "/foto" gives a link on this
  // server, below its base path.
  Answer handoff() {
    return with_body([&](Fields& f) {
      const std::string target = f.text("target");
      if (!f.ok()) return bad_body();
      // A target with two leading slashes would read as another host to a browser, so it is
      // refused although it begins with a slash.
      if (target.empty() || target.front() != '/' || target.rfind("//", 0) == 0) {
        // Written straight into the body and not as an ApiError, so a script's error form has no
        // effect on it.
        return json_answer(
            422, Json{{"error", {{"code", "invalid_target"}, {"message", "pagina non ammessa"}}}});
      }
      return json_answer(200, Json{{"url", typed_url_ + target}});
    });
  }

  // --- sign-in ------------------------------------------------------------------------------

  Answer login() {
    return with_body([&](Fields& f) {
      protocol::LoginRequest request;
      request.email = f.text("email");
      request.password = f.text("password");
      std::optional<protocol::DeviceInfo> device;
      // Unlike in exchange(), the device is required here: a missing, null or incomplete one
      // leaves it unset and the login is refused.
      if (f.has("device")) device = device_of(f.at("device"));
      if (!f.ok() || !device) return bad_body();
      request.device = *device;
      auto response = sign_in_.login(request);
      if (!response) return error_answer(response.error());
      return json_answer(200, login_response_json(*response));
    });
  }

  Answer exchange() {
    return with_body([&](Fields& f) {
      protocol::ExchangeRequest request;
      request.code = f.text("code");
      request.code_verifier = f.text("code_verifier");
      request.device_name = f.text("device_name");
      // The device may be left out or null, but one that is present and incomplete is refused
      // instead of being dropped.
      if (f.has("device") && !f.at("device").is_null()) {
        request.device = device_of(f.at("device"));
        if (!request.device) return bad_body();
      }
      return f.ok() ? tokens(sign_in_.exchange(request)) : bad_body();
    });
  }

  Answer logo() const {
    const std::string variant = request_.get_param_value("variant");
    // No variant at all means the normal logo, while a parameter that is present but empty, or has
    // another value than "dark", is an error.
    if (request_.has_param("variant") && variant != "dark") {
      return invalid_request("variante sconosciuta");
    }
    auto logo = sign_in_.logo(variant == "dark");
    if (!logo) return error_answer(api_error(ErrorCode::NotFound, "nessun logo"));
    const std::string etag = "\"" + logo->etag + "\"";
    Answer answer;
    answer.headers.emplace_back("ETag", etag);
    // A request without the header compares as unequal, so it gets the full logo. The ETag was
    // added before this test and so goes out with the 304 too.
    if (header_of(request_, "If-None-Match") == etag) {
      answer.status = 304;
      answer.content_type.clear();
      return answer;
    }
    answer.content_type = logo->content_type;
    answer.body = logo->bytes;
    return answer;
  }

  // --- account ------------------------------------------------------------------------------

  Answer plesk_backup() const {
    auto folder = model_.plesk_backup();
    if (!folder) return error_answer(folder.error());
    // Two levels are told apart: a failed call is an error, while a successful call without a
    // folder gives an explicit null.
    return json_answer(200, Json{{"plesk_backup", *folder ? wire_json(**folder) : Json(nullptr)}});
  }

  Answer ransomware_list() const {
    auto fetch = model_.ransomware_list_if_changed(header_of(request_, "If-None-Match"));
    if (!fetch) return error_answer(fetch.error());
    Answer answer;
    if (fetch->etag) answer.headers.emplace_back("ETag", *fetch->etag);
    // The unchanged case must return before the list is read, since the code below dereferences it
    // without a test. The ETag, if there is one, has already been added for both outcomes.
    if (fetch->unchanged()) {
      answer.status = 304;
      answer.content_type.clear();
      return answer;
    }
    answer.body = wire_json(*fetch->list).dump();
    return answer;
  }

  Answer mass_change() {
    return with_body([&](Fields& f) {
      protocol::MassChangeReport report;
      report.report_id = f.text("report_id");
      report.kind = f.name<protocol::MassChangeKind>("kind");
      report.direction = f.name<protocol::ChangeDirection>("direction");
      report.count = f.number("count");
      // The seven members are read in one go and checked once below, so one missing member refuses
      // the report as a whole.
      report.window_s = f.number("window_s");
      report.sample_paths = f.texts("sample_paths");
      report.decision = f.name<protocol::MassChangeDecision>("decision");
      if (!f.ok()) return bad_body();
      auto done = model_.report_mass_change(report);
      return done ? no_content() : error_answer(done.error());
    });
  }

  Answer security_pause() {
    nlohmann::json body = nlohmann::json::parse(request_.body, nullptr, false);
    // This body goes through the record reader rather than Fields, so the object check that Fields
    // makes has to be made here.
    if (body.is_discarded() || !body.is_object()) return bad_body();
    auto report = protocol::json_value::read_record<protocol::SecurityPauseReport>(std::move(body));
    if (!report) return bad_body();
    return record(model_.report_security_pause(*report));
  }

  Answer wipe_done() {
    return with_body([&](Fields& f) {
      protocol::WipeDoneReport report;
      report.removed_files = f.number("removed_files");
      report.errors = f.number("errors");
      if (!f.ok()) return bad_body();
      // The sign-in model decides first, by the device that the token belongs to; if it refuses,
      // the archive model is not told. The archive model's own result doesn't alter the 204.
      if (auto done = sign_in_.wipe_done(device_id_); !done) return error_answer(done.error());
      (void)model_.confirm_wipe_done(report);
      return no_content();
    });
  }

  // --- node listings ------------------------------------------------------------------------

  Answer tree() {
    std::optional<std::string> token;
    if (request_.has_param("page_token")) token = request_.get_param_value("page_token");
    auto page = model_.tree_page(route_.space, token);
    if (!page) return space_error(page.error());
    const std::string root = root_id();
    Json entries = Json::array();
    for (const auto& each : page->entries) {
      // The root entry is left out only on the first page, the request without a page token, and
      // only when the option asks for it.
      if (!options_.list_root && !token && each.id.text() == root) continue;
      entries.push_back(entry_of(each));
    }
    Json body{{"entries", entries},
              {"next_page_token", page->next_page_token ? Json(*page->next_page_token) : Json()},
              {"snapshot_cursor", page->snapshot_cursor}};
    return json_answer(200, body);
  }

  // A missing parameter reads as an empty text and gives none, as does a value too large for 32
  // bits: 4294967295 passes, 4294967296 does not.
  std::optional<std::uint32_t> number_param(const char* name) const {
    auto value = decimal(request_.get_param_value(name));
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
  }

  Answer changes() {
    const auto limit = number_param("limit");
    // The wait may be left out and then counts as 0, but a malformed one stays none and is
    // refused. The limit has no default, and the cursor must be present, though its text is left
    // to the model.
    const auto wait = request_.has_param("wait") ? number_param("wait") : std::optional(0u);
    if (!request_.has_param("cursor") || !limit || !wait) {
      return invalid_request("cursor, limit o wait non validi");
    }
    auto page =
        model_.changes_page(route_.space, request_.get_param_value("cursor"), *limit, *wait);
    if (!page) return space_error(page.error());
    Json changes = Json::array();
    for (const auto& change : page->changes) {
      changes.push_back({{"kind", std::string(change.kind.wire_name())},
                         {"node_id", change.node_id.text()},
                         {"entry", change.entry ? entry_of(*change.entry) : Json()}});
    }
    return json_answer(
        200, Json{{"changes", changes}, {"cursor", page->cursor}, {"has_more", page->has_more}});
  }

  Answer trash_page() {
    const auto limit = number_param("limit");
    if (!limit) return invalid_request("limit non valido");
    std::optional<std::string> cursor;
    if (request_.has_param("cursor")) cursor = request_.get_param_value("cursor");
    return record(model_.trash_page(route_.space, *limit, cursor));
  }

  Answer restore() {
    return with_body([&](Fields& f) {
      const std::vector<std::string> ids = f.texts("ids");
      if (!f.ok()) return bad_body();
      auto results = model_.restore_from_trash(route_.space, ids, key_);
      if (!results) return space_error(results.error());
      Json list = Json::array();
      for (const auto& result : *results) {
        // The general form of the result is written first, then its entry is replaced through
        // entry_of(), so it follows the sparse option like entries elsewhere.
        Json written = wire_json(result);
        if (result.entry) written["entry"] = entry_of(*result.entry);
        list.push_back(std::move(written));
      }
      return json_answer(200, Json{{"results", list}});
    });
  }

  // --- node changes -------------------------------------------------------------------------

  // The If-Match a move or a deletion must carry.
  std::optional<Revision> required_if_match() const {
    // A list, a weak tag and "*" count as missing here, because the change must name exactly one
    // revision to work from.
    auto value = header_of(request_, "If-Match");
    if (!value) return std::nullopt;
    return quoted_revision(*value);
  }

  Answer move_node() {
    // Tested before the body is parsed, so a request with both faults reports the header.
    auto if_match = required_if_match();
    if (!if_match) return invalid_request("If-Match mancante o non valido");
    return with_body([&](Fields& f) {
      http::MoveRequest request{NodeId(route_.id), *if_match, f.parent("new_parent_id"),
                                f.text("new_name")};
      if (!f.ok()) return bad_body();
      return entry(model_.move_node(route_.space, request, key_), 200);
    });
  }

  Answer trash_node() {
    auto if_match = required_if_match();
    if (!if_match) return invalid_request("If-Match mancante o non valido");
    // Absent means false. A value that is present must be exactly "true" or "false", so a misspelt
    // one is refused and not quietly taken as false.
    const std::string recursive = request_.get_param_value("recursive");
    if (request_.has_param("recursive") && recursive != "true" && recursive != "false") {
      return invalid_request("recursive non valido");
    }
    http::TrashRequest request{NodeId(route_.id), *if_match, header_of(request_, "X-Operation-Id"),
                               recursive == "true"};
    auto done = model_.trash_node(route_.space, request, key_);
    return done ? no_content() : space_error(done.error());
  }

  // --- content ------------------------------------------------------------------------------

  Answer content() {
    // A script can make this route act like a server that ignores Range or If-Match while the rest
    // of the answer stays real.
    const bool ignore_range = script_ != nullptr && script_->ignore_range;
    const bool ignore_if_match = script_ != nullptr && script_->ignore_if_match;
    std::optional<ByteRange> range;
    if (!ignore_range) {
      // A Range that can't be read leaves `range` empty, and the whole content is then sent with
      // 200.
      if (auto value = header_of(request_, "Range")) range = byte_range(*value);
    }
    // Starts as a request for the whole content: offset 0 and the largest possible size. The
    // revision is empty because If-Match is compared further down, against what the model returns.
    http::DownloadRequest request{NodeId(route_.id), Revision(), 0,
                                  std::numeric_limits<std::uint64_t>::max()};
    // A suffix needs the total size before it becomes an offset, so the model is first asked for a
    // source of no bytes.
    if (range && range->suffix) {
      auto probe = model_.content_source(route_.space, {NodeId(route_.id), Revision(), 0, 0});
      if (!probe) return space_error(probe.error());
      const std::uint64_t total = probe->total_size;
      // Of 100 bytes, a suffix of 30 starts at 100 - 30 = 70. A suffix of 200 is cut to 100 by the
      // minimum and starts at 0, where a plain subtraction would wrap around.
      range->first = total - std::min(total, *range->suffix);
      if (*range->suffix == 0) range->first = total;
    }
    if (range) {
      request.offset = range->first;
      // The size is an end counted from the start of the content, not a length: "bytes=10-19" sets
      // offset 10 and size 20.
      if (range->last) request.size = *range->last + 1;
    }
    auto got = model_.content_source(route_.space, request);
    if (!got) return space_error(got.error());
    // A mismatch is a conflict that carries the current entry, so the client can see what it
    // should have named. It is tested before the range, so a stale revision wins over a range past
    // the end.
    if (!ignore_if_match) {
      if (auto value = header_of(request_, "If-Match");
          value && !if_match_admits(*value, got->revision)) {
        ApiError error = api_error(ErrorCode::Conflict, "revisione non corrente");
        error.current = model_.entry(route_.space, NodeId(route_.id));
        return space_error(std::move(error));
      }
    }
    const std::uint64_t total = got->total_size;
    Answer answer;
    answer.content_type = std::string(kContentType);
    answer.headers.emplace_back("ETag", etag_of(got->revision));
    if (got->sha256) {
      std::string digest = *got->sha256;
      if (options_.upper_case_sha256) {
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      }
      answer.headers.emplace_back("X-Content-SHA256", digest);
    }
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    if (range) {
      // A start at or past the end has no byte to send, so the answer is 416 with the total size.
      // An empty content refuses every range this way, since 0 >= 0.
      if (range->first >= total) {
        Answer refused = invalid_request("intervallo oltre la fine del contenuto");
        refused.status = 416;
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        return refused;
      }
      // Taken from the length the model gave, not from the requested end: if 90-199 is asked of
      // 100 bytes and 10 come back, the header says "bytes 90-99/100". The test above has ruled
      // out a start past the end.
      const std::uint64_t last = range->first + got->length - 1;
      answer.status = 206;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                       std::to_string(last) + "/" +
                                                       std::to_string(total));
    }
    // Must come last, because moving the source away empties what the headers above were read
    // from.
    answer.source = std::move(*got);
    return answer;
  }

  // --- uploads ------------------------------------------------------------------------------

  Answer open_upload() {
    return with_body([&](Fields& f) {
      protocol::UploadOpenRequest request;
      request.size = f.number("size");
      request.sha256 = f.text("sha256");
      request.client_modified_at = f.optional_text("client_modified_at");
      // With neither member the upload is opened without name or target, and the client names the
      // target when it commits. If both are given, node_id wins and the upload is an overwrite.
      if (f.has("node_id") || f.has("parent_id")) {
        request.name = f.text("name");
        if (f.has("node_id")) {
          // The opening names the node only; its revision is checked when the upload commits.
          const NodeId node(f.text("node_id"));
          auto current = model_.entry(route_.space, node);
          request.target =
              protocol::CommitTarget::Overwrite{node, current ? current->revision : Revision()};
        } else {
          request.target = protocol::CommitTarget::NewFile{f.parent("parent_id"), request.name};
        }
      }
      if (!f.ok()) return bad_body();
      auto session = model_.open_upload(route_.space, request, key_);
      if (!session) return space_error(session.error());
      Answer answer = json_answer(201, wire_json(*session));
      answer.headers.emplace_back("Location",
                                  std::string(kApiPath) + "/uploads/" + session->upload_id.text());
      return answer;
    });
  }

  Answer direct_upload() {
    // The description travels in a header, so the request's body can be the file's bare bytes. A
    // missing header decodes to an empty text and is refused below.
    const auto metadata_text =
        base64url_decoded(header_of(request_, "X-Upload-Metadata").value_or(""));
    if (!metadata_text || metadata_text->empty())
      return invalid_request("X-Upload-Metadata non valido");
    const nlohmann::json value = nlohmann::json::parse(*metadata_text, nullptr, false);
    // Writing the parsed value again must give the same text. This JSON type keeps object keys
    // sorted, so besides spaces it also refuses keys out of alphabetical order:
    // {"size":1,"name":"a"} fails, {"name":"a","size":1} passes.
    if (value.is_discarded() || value.dump() != *metadata_text) {
      return invalid_request("X-Upload-Metadata non compatto");
    }
    Fields f(value);
    protocol::DirectUploadMetadata metadata;
    metadata.name = f.text("name");
    metadata.size = f.number("size");
    metadata.sha256 = f.text("sha256");
    std::optional<protocol::CommitTarget> target;
    if (f.has("target")) target = target_of(f.at("target"));
    if (!f.ok() || !target) return invalid_request("X-Upload-Metadata non valido");
    metadata.target = *target;
    // Compared as a whole, so a type with parameters added after it is refused as well.
    if (header_of(request_, "Content-Type") != "application/octet-stream") {
      return invalid_request("Content-Type non ammesso");
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request_.body.data());
    return entry(model_.direct_upload(route_.space, metadata, {bytes, request_.body.size()}, key_),
                 201);
  }

  // Returns the refusal, or none when the client speaks the expected protocol version. The 412
  // names that version in Tus-Version; both upload routes call this before they touch the model.
  std::optional<Answer> tus_refusal() const {
    if (header_of(request_, "Tus-Resumable") == "1.0.0") return std::nullopt;
    Answer refused = invalid_request("Tus-Resumable 1.0.0 richiesto");
    refused.status = 412;
    refused.headers.emplace_back("Tus-Version", "1.0.0");
    return refused;
  }

  // The offset travels in a header because these answers have no body; no-store keeps a cache from
  // giving a resuming client an old offset.
  static Answer offset_answer(int status, std::uint64_t offset) {
    Answer answer = no_content();
    answer.status = status;
    answer.headers.emplace_back("Upload-Offset", std::to_string(offset));
    answer.headers.emplace_back("Tus-Resumable", "1.0.0");
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
  }

  Answer upload_offset() {
    if (auto refused = tus_refusal()) return *refused;
    auto offset = model_.upload_offset(protocol::UploadId(route_.id));
    if (!offset) return error_answer(offset.error());
    return offset_answer(200, *offset);
  }

  Answer upload_chunk() {
    if (auto refused = tus_refusal()) return *refused;
    if (header_of(request_, "Content-Type") != "application/offset+octet-stream") {
      Answer refused = invalid_request("Content-Type non ammesso");
      refused.status = 415;
      return refused;
    }
    // A missing header, an empty one and one that is not a plain number end in the same refusal,
    // as decimal() gives none for them.
    const auto offset = decimal(trimmed(header_of(request_, "Upload-Offset").value_or("")));
    if (!offset) return invalid_request("Upload-Offset mancante");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request_.body.data());
    // Whether the offset fits what the upload already holds is for the model to decide. Its result
    // is the offset the client continues from, and goes back in Upload-Offset.
    auto next =
        model_.upload_chunk(protocol::UploadId(route_.id), *offset, {bytes, request_.body.size()});
    if (!next) return error_answer(next.error());
    return offset_answer(204, *next);
  }

  Answer commit() {
    return with_body([&](Fields& f) {
      const std::string upload_id = f.text("upload_id");
      std::optional<protocol::CommitTarget> target;
      if (f.has("target")) target = target_of(f.at("target"));
      // The id stands both in the path and in the body; if they differ the request is refused
      // before the model sees it.
      if (!f.ok() || !target || upload_id != route_.id) return bad_body();
      return entry(model_.commit_upload({*target, protocol::UploadId(upload_id)}, key_), 200);
    });
  }

  ArchiveModel& model_;
  SignInModel& sign_in_;
  const ArchiveServerOptions& options_;
  // A view of the string the server owns, not a copy.
  const std::string_view form_token_;
  const std::string typed_url_;
  const httplib::Request& request_;
  const Route& route_;
  // Null when no script applies to this request.
  const ScriptedAnswer* script_;
  // This and the two members below are filled by answer() and stay empty on routes that need no
  // token or no key.
  std::string token_;
  std::string device_id_;
  std::string key_;
};

// A body sent in pieces: its length and where the bytes of each piece come from.
struct StreamedBody {
  std::uint64_t length = 0;
  // Must fill `out` completely; the caller keeps at + out.size() within the length.
  std::function<void(std::uint64_t at, std::span<std::uint8_t> out)> read;
};

StreamedBody streamed_text(std::string text) {
  // Held by shared pointer because std::function needs a copyable target: copies of the reader
  // then share one text instead of duplicating it.
  auto held = std::make_shared<const std::string>(std::move(text));
  return {held->size(), [held](std::uint64_t at, std::span<std::uint8_t> out) {
            std::memcpy(out.data(), held->data() + at, out.size());
          }};
}

StreamedBody streamed_content(ContentSource source) {
  auto held = std::make_shared<const ContentSource>(std::move(source));
  return {held->length,
          [held](std::uint64_t at, std::span<std::uint8_t> out) { held->read(at, out); }};
}

// Sends `body` in pieces through a content provider, one piece made at a time, so a large
// content is never held whole for its answer; `on_cut` learns how far a body got whose
// connection failed before its end.
void stream_body(StreamedBody body, std::string type, bool chunked, httplib::Response& response,
                 std::function<void(std::uint64_t sent, std::uint64_t length)> on_cut) {
  // Shared by the provider and the release callback, both of which run after the function that
  // sets them up has returned.
  struct Progress {
    StreamedBody body;
    std::vector<std::uint8_t> piece;
    std::uint64_t sent = 0;
  };
  auto progress = std::make_shared<Progress>();
  progress->body = std::move(body);
  // One piece of the body at `offset`; false once the connection refuses it.
  auto write_from = [progress](std::uint64_t offset, httplib::DataSink& sink) {
    // A length of 150000 goes out as 65536, 65536 and 18928 bytes. The subtraction needs an offset
    // that is not past the end, which the chunked provider tests for itself.
    const auto piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(kStreamPiece, progress->body.length - offset));
    progress->piece.resize(piece);
    progress->body.read(offset, progress->piece);
    if (!sink.write(reinterpret_cast<const char*>(progress->piece.data()), piece)) return false;
    // Moved on only after a successful write, so a cut is reported with the bytes that were
    // accepted by the connection and without the piece that failed.
    progress->sent = offset + piece;
    return true;
  };
  auto released = [progress, on_cut = std::move(on_cut)](bool success) {
    // Both conditions count: the library must report success and the last byte must have been
    // handed over, or on_cut is called.
    if (success && progress->sent == progress->body.length) return;
    on_cut(progress->sent, progress->body.length);
  };
  if (!chunked) {
    // The provider ignores the length the library asks for and sends its own piece. That works
    // because serve() clears the parsed ranges, so the library walks through the whole body.
    response.set_content_provider(
        static_cast<std::size_t>(progress->body.length), type,
        [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return write_from(offset, sink);
        },
        released);
    return;
  }
  response.set_chunked_content_provider(
      type,
      [write_from, progress](std::size_t offset, httplib::DataSink& sink) {
        // Without a known length the library keeps asking until done() is called. An empty body
        // comes here at once and is ended properly.
        if (offset >= progress->body.length) {
          sink.done();
          return true;
        }
        return write_from(offset, sink);
      },
      released);
}

}  // namespace

// Returns the first header with that name, ignoring letter case, or none. std::equal gets both
// ends, so a name that is a mere prefix of another doesn't match.
std::optional<std::string> CapturedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

// form_token_ is drawn from the member options_, as the parameter has been moved from by then;
// this needs options_ to be declared before form_token_ in the class. On return the server is
// accepting connections, while a port in use ends in an exception and a failed setup in CHECK.
ArchiveServer::ArchiveServer(ArchiveModel& model, SignInModel& sign_in, const TestCa& ca,
                             ArchiveServerOptions options)
    : model_(model),
      sign_in_(sign_in),
      options_(std::move(options)),
      form_token_(options_.listing_page ? drawn_form_token() : std::string()) {
  if (options_.plain_http) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    server_ = std::make_unique<httplib::SSLServer>(ca.server_cert_file().c_str(),
                                                   ca.server_key_file().c_str());
  }
  CHECK(server_->is_valid(), "the test server's certificate loads");
  // A client keeps its connections for many requests; the library's defaults (5 requests,
  // 5 s) would close them under it.
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(60);
  // Small answers go out at once instead of waiting to be joined with later data, which would add
  // delay to tests with many short requests.
  server_->set_tcp_nodelay(true);
  // At least one worker, or nothing would be served. A worker stays with its connection while that
  // is kept alive, and scripted delays and gates hold it too, so this number limits how many
  // connections are served at the same time.
  const std::size_t workers = std::max<std::size_t>(options_.worker_threads, 1);
  // The library takes ownership of the pool it gets from this function.
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  // A body is read into a buffer its worker thread keeps from one request to the next: the
  // library's own grows a new string for every request, and on a virtual machine the first
  // touch of each fresh page costs more than the bytes' copy.
  auto reading = [this](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& read) {
    thread_local std::string kept;
    // Clearing keeps the capacity, which is the point of the buffer, and drops what an earlier
    // request may have left.
    kept.clear();
    // A form's parts go where the library puts them (the listing page's forms alone send them).
    auto& files = const_cast<httplib::Request&>(request).files;
    // Points to the part being read. The library announces a part before it delivers that part's
    // data, so the iterator is set by the time it is used.
    auto part_read = files.end();
    const bool whole =
        request.is_multipart_form_data()
            ? read(
                  [&](const httplib::MultipartFormData& part) {
                    part_read = files.emplace(part.name, part);
                    return true;
                  },
                  [&](const char* data, std::size_t length) {
                    part_read->second.content.append(data, length);
                    return true;
                  })
            : read([](const char* data, std::size_t length) {
                kept.append(data, length);
                return true;
              });
    // As the library answers a body that broke off.
    if (!whole) {
      response.status = 400;
      return;
    }
    auto& body = const_cast<httplib::Request&>(request).body;
    // Lends the buffer to the request without copying, so serve() and Exchange find the bytes in
    // the usual place.
    body.swap(kept);
    serve(request, response);
    // Takes the buffer back. Answers are streamed after this handler returns, so a streamed body
    // must own its bytes and not point into the request.
    body.swap(kept);
    // One large direct upload is no reason to hold its size for the thread's life.
    if (kept.capacity() > kKeptBodyBytes) std::string().swap(kept);
  };
  // One pattern catches every path, so the routing is done in serve() and unknown paths are
  // recorded as well. The library passes HEAD requests to the Get handler.
  server_->Get(".*", handler);
  server_->Post(".*", reading);
  server_->Put(".*", reading);
  server_->Patch(".*", reading);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Binding happens here and not on the listener thread, so port_ is known, and a failure is
  // reported, before that thread exists.
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    CHECK(port_ > 0, "the test server binds a loopback port");
  } else {
    // The library would share the port with any other listener of the user's (SO_REUSEPORT):
    // a port in use must be refused instead.
    server_->set_socket_options([](int socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server_->bind_to_port("127.0.0.1", options_.port)) {
      throw std::runtime_error("la porta " + std::to_string(options_.port) +
                               " di 127.0.0.1 non è disponibile (già in uso?)");
    }
    port_ = options_.port;
  }
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ArchiveServer::~ArchiveServer() { stop(); }

// May be called more than once: after the join the thread is no longer joinable and the call
// returns. The join waits for requests in progress, so a request held at a scripted gate has to be
// let through first.
void ArchiveServer::stop() {
  if (!listener_.joinable()) return;
  server_->stop();
  listener_.join();
}

std::string ArchiveServer::typed_url() const {
  return std::string(options_.plain_http ? "http" : "https") +
         "://" + options_.host_name + ":" + std::to_string(port_) + options_.base_path;
}

std::string ArchiveServer::api_url() const { return typed_url() + std::string(kApiPath); }

// The route is a name as the routing code builds it, such as "GET tree" or "PATCH uploads/{id}".
// Requests to it are counted from 1, and nth 0 applies to those without an entry of their own. A
// second call with the same pair replaces the first.
void ArchiveServer::script(std::string route, std::size_t nth, ScriptedAnswer answer) {
  std::lock_guard lock(script_mutex_);
  scripts_[{std::move(route), nth}] = std::move(answer);
}

// The counters are left alone, so an nth scripted afterwards still counts from the server's start
// and not from this call.
void ArchiveServer::clear_scripts() {
  std::lock_guard lock(script_mutex_);
  scripts_.clear();
}

// Returns a copy, because worker threads may append while the caller looks at the list.
std::vector<CapturedRequest> ArchiveServer::requests() const {
  std::lock_guard lock(script_mutex_);
  return captured_;
}

// Counts arrivals, including requests that were refused or given a scripted answer. Requests that
// matched no route are counted under the empty name.
std::size_t ArchiveServer::count(std::string_view route) const {
  std::lock_guard lock(script_mutex_);
  auto it = counts_.find(route);
  return it == counts_.end() ? 0 : it->second;
}

// Counts distinct client address and port pairs, so several requests over one kept connection
// count once.
std::size_t ArchiveServer::connections() const {
  std::lock_guard lock(script_mutex_);
  return peers_.size();
}

// Lists the streamed bodies that stopped early. An entry is added when the library lets go of the
// answer, which can be after the client has already seen the break.
std::vector<UnfinishedBody> ArchiveServer::unfinished_bodies() const {
  std::lock_guard lock(script_mutex_);
  return unfinished_;
}

void ArchiveServer::serve(const httplib::Request& request, httplib::Response& response) {
  // The library would cut every answer to the request's Range; the content route answers
  // Range itself and every other route ignores it.
  const_cast<httplib::Request&>(request).ranges.clear();

  // Works on the raw target, since segments_of() has to split at the real slashes before it
  // decodes the escapes.
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  Route route;
  const std::string& base = options_.base_path;
  // With base "/x" the path "/xyz" also passes, but leaves "yz", which matches no route because
  // each of them begins with a slash.
  if (path.substr(0, base.size()) == base) {
    const std::string_view rest = path.substr(base.size());
    const std::string api_prefix = std::string(kApiPath) + "/";
    // The base address answers with and without its trailing slash.
    if ((rest.empty() || rest == "/") && (request.method == "GET" || request.method == "HEAD")) {
      route.kind = RouteKind::TypedPage;
      route.name = "GET /";
    } else if (rest == kSignInPagePath && (request.method == "GET" || request.method == "HEAD")) {
      route.kind = RouteKind::SignInPage;
      route.name = "GET app-desktop/accesso";
    } else if (rest == kSignInPagePath && request.method == "POST") {
      route.kind = RouteKind::SignInForm;
      route.name = "POST app-desktop/accesso";
    } else if (options_.listing_page && rest == kListingPath &&
               (request.method == "GET" || request.method == "HEAD")) {
      route.kind = RouteKind::Listing;
      route.name = "GET demo/archivio";
    } else if (options_.listing_page && rest == kListingPath && request.method == "POST") {
      route.kind = RouteKind::ListingForm;
      route.name = "POST demo/archivio";
    } else if (rest == kHandoffPath && request.method == "POST") {
      route.kind = RouteKind::Handoff;
      route.name = "POST web-handoff";
    } else if (rest.substr(0, api_prefix.size()) == api_prefix) {
      // Only the API path is removed and not its slash, because segments_of() wants a leading one.
      // A malformed escape leaves the route as None, which is answered with NotFound.
      if (auto segments = segments_of(rest.substr(kApiPath.size()))) {
        route = api_route(request.method, std::move(*segments));
      }
    }
  }

  // Recorded before the answer is made, so refused and scripted requests are captured too.
  // body_size tells the full length even where the kept body is cut to kCapturedBodyBytes.
  CapturedRequest captured;
  captured.route = route.name;
  captured.method = request.method;
  captured.target = request.target;
  for (const auto& [name, value] : request.headers) captured.headers.emplace_back(name, value);
  captured.body_size = request.body.size();
  captured.body = request.body.substr(0, kCapturedBodyBytes);
  captured.peer = request.remote_addr + ":" + std::to_string(request.remote_port);
  std::optional<ScriptedAnswer> script;
  {
    std::lock_guard lock(script_mutex_);
    // Counting, script lookup and recording share one lock, so two requests to the same route at
    // once get different numbers and can't both take the same nth script.
    const std::size_t nth = ++counts_[route.name];
    if (auto it = scripts_.find({route.name, nth}); it != scripts_.end()) {
      // Copied, because clear_scripts() may remove the entry while this request is still being
      // answered.
      script = it->second;
    } else if (auto every = scripts_.find({route.name, 0}); every != scripts_.end()) {
      script = every->second;
    }
    peers_.insert(captured.peer);
    captured_.push_back(std::move(captured));
  }
  // The delay and the gate come after the lock is released; waiting inside it would block the
  // other requests and the test's own calls, perhaps the very one that opens the gate.
  if (script && script->delay.count() > 0) std::this_thread::sleep_for(script->delay);
  if (script && script->gate) script->gate->pass();

  Answer answer;
  // A scripted status replaces the answer entirely: the models are not asked, so the request
  // changes nothing in them, and the body is sent exactly as given.
  if (script && script->status) {
    answer.status = *script->status;
    answer.body = script->body;
  } else {
    answer = Exchange(model_, sign_in_, options_, form_token_, typed_url(), request, route,
                      script ? &*script : nullptr)
                 .answer();
    // The models have done their work by now; the script's error form only changes how a refusal
    // is written, and the wrapped form is the default.
    write_error(answer, script && script->error_form ? *script->error_form : ErrorForm::Wrapped);
  }
  if (script) {
    // Comes after the error is written, so a script can also replace headers such as Retry-After
    // or ETag.
    for (const auto& [name, value] : script->headers) set_header(answer.headers, name, value);
  }
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  const bool chunked = script && script->chunked;
  const std::uint64_t length = answer.source ? answer.source->length : answer.body.size();
  // An empty body with a content provider would be taken for one without a length.
  if (chunked || (answer.content_type == kContentType && length > 0)) {
    // Copied for the callback, which can run after serve() has returned. It takes the lock itself,
    // as it is called outside the one used above.
    const std::string target = request.target;
    stream_body(answer.source ? streamed_content(std::move(*answer.source))
                              : streamed_text(std::move(answer.body)),
                answer.content_type, chunked, response,
                [this, target](std::uint64_t sent, std::uint64_t length) {
                  std::lock_guard lock(script_mutex_);
                  unfinished_.push_back({target, sent, length});
                });
  } else if (!answer.body.empty() || !answer.content_type.empty()) {
    // Answers with neither body nor type, such as 204 and 304, skip this. An empty octet-stream
    // content does come here and gets an empty body with its type.
    response.set_content(answer.body,
                         answer.content_type.empty() ? "text/plain" : answer.content_type);
  }
}

}  // namespace test_support
