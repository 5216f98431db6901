// The loopback archive server's own pages for a browser: the sign-in page a desktop client's
// browser sign-in sends the browser to, and the demonstration's listing of an account's spaces
// with the forms that change them.
//
// The sign-in page takes exactly the parameters the client's browser sign-in sends
// (code_challenge, code_challenge_method "S256", state, redirect_uri, device_name), each once.
// Its redirect_uri must be the client's loopback callback, "http://127.0.0.1:{port}/callback":
// a code sent anywhere else would be handed to whoever listens there. GET answers the form; POST
// checks the password (and the second step of an account that has one) against the sign-in
// model and only then draws a code, which goes back to the callback with the state in a 303.
// Cancel sends the callback the standard access_denied error. A refused request is a plain 400
// page and draws nothing; a wrong password shows the form again.
//
// Every page runs no script and cannot be framed, and nothing typed into the form is ever
// written back into a page (the e-mail excepted, escaped) or anywhere else.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/model/archive_model.h"
#include "testing/model/sign_in_model.h"
#include "ui_text/ui_text.h"

namespace test_support {

struct PageAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
};

// GET of the sign-in page; `query` is the target's part after "?".
PageAnswer sign_in_page_get(std::string_view query);
// POST of the sign-in form; `form` is the urlencoded body.
PageAnswer sign_in_page_post(std::string_view form, SignInModel& sign_in);

// The demonstration's listing: every space the account sees with its paths, sizes, revisions
// and trash, and the forms that change the spaces as another device would (upload a file into a
// folder, overwrite a file, rename, move, delete an item, empty a space's trash), in `language`.
// Each form carries `form_token`. `query` is the target's part after "?": "esito=" names what
// the last form did.
PageAnswer archive_listing_page(ArchiveModel& model, std::string_view query,
                                std::string_view form_token, ui_text::UiLanguage language);
// The parts of a multipart/form-data body by name.
struct FormPart {
  std::string value;
  std::optional<std::string> filename;  // a file's part
};
using FormParts = std::map<std::string, FormPart, std::less<>>;

// POST of one of the listing's forms: applied only when it carries `form_token`, so no other
// site's page can drive it; answers a 303 back to the listing, whose address names the outcome.
PageAnswer archive_listing_post(ArchiveModel& model, const FormParts& parts,
                                std::string_view form_token);

}  // namespace test_support
