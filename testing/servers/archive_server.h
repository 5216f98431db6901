// The archive server on loopback: the in-memory archive (`ArchiveModel`) and its sign-in side
// (`SignInModel`) served over HTTPS on 127.0.0.1 with the test CA's certificate, so the real
// client and the end-to-end tests meet the semantics the engine is tested against, on the wire.
//
// Routes, under "{base path}/api/sync/v1": POST auth/login, auth/2fa, auth/exchange,
// auth/refresh, auth/logout; GET server-info, account, account/logo, legal/status, workspaces,
// shared, plesk-backup, ransomware-list; POST reports/mass-change, security-pause,
// device/wipe-done; per space prefix ("", "workspaces/{id}/", "shared/{id}/", "plesk-backup/"):
// GET tree, changes, changes/latest, trash, nodes/{id}/content; POST folders, uploads,
// uploads/direct, trash/restore; PATCH and DELETE nodes/{id}; without a prefix HEAD and PATCH
// uploads/{id} and POST uploads/{id}/commit. Outside the sync API: POST
// "{base path}/api/v1/desktop/web-handoff", GET of the base path itself (the typed address's
// page), GET and POST "{base path}/app-desktop/accesso" (the browser sign-in's page,
// testing/servers/sign_in_page.h) and, when asked for, GET and POST "{base path}/demo/archivio"
// (the demonstration's listing of the spaces and its forms).
//
// Route names, as `script` and `count` take them: the method, a blank and the route's path
// without its space prefix, identifiers written as "{id}": "GET tree", "PATCH nodes/{id}",
// "HEAD uploads/{id}", "POST uploads/{id}/commit", "POST auth/login", "POST web-handoff",
// "GET /" (the typed address), "GET app-desktop/accesso", "POST app-desktop/accesso",
// "GET demo/archivio", "POST demo/archivio". A HEAD of a GET route counts as that GET route.
//
// Content answers go out in pieces, so a client that stops reading leaves the rest unsent and
// the server records how far it got (`unfinished_bodies`).
//
// Requests are checked as a strict server checks them: the bearer token against the sign-in
// model, "Tus-Resumable: 1.0.0" on the upload session requests, "Idempotency-Key" on writes,
// "If-Match" on moves and deletions, the direct upload's "X-Upload-Metadata". The server's own
// logging is off: nothing it keeps or prints holds a token or a password (the sign-in form's
// included), except the captured requests a test reads back.
//
// Thread-safe: the server's threads serve requests while the test scripts answers and reads the
// captured requests; one mutex (`script_mutex_`) guards the scripts, counts and captures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/gate.h"
#include "testing/model/archive_model.h"
#include "testing/model/sign_in_model.h"
#include "testing/test_ca.h"
#include "ui_text/ui_text.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace test_support {

struct ArchiveServerOptions {
  // The path of the address a user types for this server ("/sub" for "https://host/sub"); the
  // sync API answers under it followed by "/api/sync/v1". Empty: the host's root.
  std::string base_path;
  // Plain http instead of TLS, for the client's allow_plain_http cases.
  bool plain_http = false;
  // Connections served at once; one kept-alive connection holds one worker.
  std::size_t worker_threads = 16;
  // Wire variations a real server may show.
  bool weak_etags = false;         // ETag W/"r5" instead of "r5"
  bool upper_case_sha256 = false;  // "X-Content-SHA256" in capitals
  bool sparse_entries = false;     // entries without the members the client completes
  bool list_root = true;           // the first tree page lists the space's root
  bool product_page = true;        // the typed address's page names the product
  // Listens on this port of 127.0.0.1 alone (never shared with another listener); 0: a free
  // port. A port that cannot be had throws std::runtime_error.
  int port = 0;
  // Serves "GET demo/archivio", a page listing the archive's spaces, and "POST demo/archivio",
  // its forms that change them as another device would (testing/sign_in_page.h).
  bool listing_page = false;
  // The host the typed address names; the server listens on 127.0.0.1 whatever it is, so it
  // must be a name that reaches 127.0.0.1 (a name under "localhost" does on every machine) and
  // one the certificate names.
  std::string host_name = "127.0.0.1";
  // The listing page's language.
  ui_text::UiLanguage listing_language = ui_text::UiLanguage::Italian;
};

// How an error answer carries its error.
enum class ErrorForm { Wrapped, TopLevel, HeaderOnly };

// What replaces or bends the answer to one request.
struct ScriptedAnswer {
  // Set: this answer is sent instead of the server's (with `headers` and `body`).
  std::optional<int> status;
  // Added to the answer, replacing a header of the same name.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waited before the answer is sent.
  std::chrono::milliseconds delay{0};
  // Set: the request waits at this gate before it is answered, however long that takes (a
  // transfer as slow as the test wants, without a clock). The test must open it before the
  // server stops.
  std::shared_ptr<Gate> gate;
  bool ignore_range = false;     // the whole content, 200, whatever Range asked
  bool ignore_if_match = false;  // no precondition checked
  bool chunked = false;          // the body in chunks, without a Content-Length
  // An error answer: {"error": {…}} (the default), the object at the top level, or only the
  // "X-Error-Code" header with an empty body.
  std::optional<ErrorForm> error_form;
};

inline constexpr std::size_t kCapturedBodyBytes = 64 * 1024;

// One request as it arrived.
struct CapturedRequest {
  std::string route;  // its route name; "" for one that matched none
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // The body's first kCapturedBodyBytes: a large upload's chunks are not kept a second time.
  std::string body;
  std::uint64_t body_size = 0;  // the whole body's
  std::string peer;             // "127.0.0.1:54321"

  // The value of the first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

// A content answer whose client stopped reading before its end.
struct UnfinishedBody {
  std::string target;
  std::uint64_t sent = 0;    // bytes handed to the connection before it failed
  std::uint64_t length = 0;  // the whole body's
};

class ArchiveServer {
 public:
  // Listens at once on 127.0.0.1 on a free port; the models and the CA must outlive it.
  ArchiveServer(ArchiveModel& model, SignInModel& sign_in, const TestCa& ca,
                ArchiveServerOptions options = {});
  ~ArchiveServer();
  ArchiveServer(const ArchiveServer&) = delete;
  ArchiveServer& operator=(const ArchiveServer&) = delete;

  // Stops listening, ends the kept-alive connections and joins the threads. Idempotent.
  void stop();

  int port() const { return port_; }
  // The address as a user types it: "https://<host name>:<port>" followed by the base path.
  std::string typed_url() const;
  // typed_url() followed by "/api/sync/v1".
  std::string api_url() const;

  // Bends the `nth` request (from 1) of `route` from now on, or every one when `nth` is 0; a
  // script for one request wins over one for every request.
  void script(std::string route, std::size_t nth, ScriptedAnswer answer);
  void clear_scripts();

  std::vector<CapturedRequest> requests() const;
  std::size_t count(std::string_view route) const;
  // Distinct client connections seen (peer address and port).
  std::size_t connections() const;
  // Content answers cut short by their client, in the order the server noticed.
  std::vector<UnfinishedBody> unfinished_bodies() const;

 private:
  struct Call;
  void serve(const httplib::Request& request, httplib::Response& response);

  ArchiveModel& model_;
  SignInModel& sign_in_;
  const ArchiveServerOptions options_;
  const std::string form_token_;  // the listing's forms carry it
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex script_mutex_;  // guards the members below
  std::map<std::pair<std::string, std::size_t>, ScriptedAnswer> scripts_;
  std::map<std::string, std::size_t, std::less<>> counts_;
  std::vector<CapturedRequest> captured_;
  std::set<std::string> peers_;
  std::vector<UnfinishedBody> unfinished_;
};

}  // namespace test_support
