/*
 * Builds whole HTTP answers for two browser pages, a sign-in form and an archive listing, and
 * keeps no state of its own between calls. Both sign-in entry points go through read_sign_in
 * first, so the code after it can rely on the client's parameters being present and checked; the
 * POST then asks the SignInModel and ends in a refusal, the form again or a 303. The listing's
 * POST compares the form token, lets apply_form change the ArchiveModel and redirects with a short
 * code, which the listing page turns into text through kOutcomes. page_of wraps the markup without
 * escaping it, so escaping happens where the content is put together.
 */
#include "testing/servers/sign_in_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <expected>
#include <map>
#include <optional>

#include "service/browserlogin/callback_request.h"

namespace test_support {
namespace {

using service::browserlogin::form_encode;
using service::browserlogin::form_pairs;

// No script at all, no plug-in, no frame around it, no other page's styles or images; the form
// posts to this server and its answer may send the browser on to the client's loopback callback.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'self' http://127.0.0.1:*";

// The parameters the client's browser sign-in sends, in its order.
constexpr std::array<std::string_view, 5> kSignInParams = {
    "code_challenge", "code_challenge_method", "state", "redirect_uri", "device_name"};

// Reads each input character once, so the ampersands it writes are not escaped a second time. Both
// kinds of quote are covered as well as the angle brackets, which makes the result fit for a
// quoted attribute value as well as for text. Other bytes, those of UTF-8 sequences included, pass
// through unchanged.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Title and content go in as they are: a caller must escape whatever came from a request or from
// the model before passing it here.
PageAnswer page_of(int status, std::string_view title, std::string_view content) {
  PageAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Security-Policy", std::string(kPagePolicy)},
                    {"X-Frame-Options", "DENY"},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Referrer-Policy", "no-referrer"},
                    {"Cache-Control", "no-store"}};
  // The inline style block takes effect only because kPagePolicy has 'unsafe-inline' for styles; a
  // linked stylesheet, an image or a script added here would be blocked by the same policy.
  answer.body = "<!doctype html><html lang=\"it\"><head><meta charset=\"utf-8\"><title>" +
                std::string(title) +
                "</title><style>body{font-family:sans-serif;max-width:40em;margin:2em auto}"
                "label{display:block;margin:.6em 0}input{display:block;width:100%}"
                ".errore{color:#a00}.fatto{color:#070}td,th{padding:.2em .8em;text-align:left}"
                "fieldset{margin:.6em 0}select{display:block;width:100%}"
                "button{margin-top:.4em}</style></head><body>" +
                std::string(content) + "</body></html>";
  return answer;
}

// A refusal: nothing drawn, nothing of the request written back.
PageAnswer refused(std::string_view why) {
  return page_of(400, "Richiesta non valida",
                 "<h1>Richiesta di accesso non valida</h1><p>" + std::string(why) +
                     "</p><p>Riprova dall'app.</p>");
}

// The body is a page with no content, since the browser follows the Location. A 303 makes it do so
// with GET even after a POST, so reloading the page it lands on does not send the form again.
PageAnswer see_other(std::string location) {
  PageAnswer answer = page_of(303, "Velucarta", "");
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

// "http://127.0.0.1:{port}/callback" with a port from 1 to 65535 written without leading zeros:
// the only form the client's loopback listener has.
bool is_loopback_callback(std::string_view uri) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  constexpr std::string_view kPath = "/callback";
  if (!uri.starts_with(kPrefix) || !uri.ends_with(kPath)) return false;
  const std::string_view port =
      uri.substr(kPrefix.size(), uri.size() - kPrefix.size() - kPath.size());
  // At most five digits keeps the number far below the limit of unsigned; refusing a leading '0'
  // drops both "0" and "080".
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Comparing `end` with the end of the text refuses trailing characters: "80a" parses as 80 but
  // stops one character early. 65536 has five digits and parses fully, so only the range check
  // catches it.
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// The maps compare with std::less<>, so they can be searched with a string_view without building a
// string first.
struct SignInRequest {
  std::map<std::string, std::string, std::less<>> params;  // the five of the client
  std::map<std::string, std::string, std::less<>> fields;  // what the form adds
};

// The request's pairs split into the client's parameters and the form's fields; the refusal's
// reason when a parameter is missing, repeated or not what the client sends.
std::expected<SignInRequest, std::string_view> read_sign_in(std::string_view encoded) {
  SignInRequest request;
  // Names outside kSignInParams are kept as form fields and not refused, so a GET with extra
  // parameters still gets its form. A repeated name is refused in either map, because emplace
  // leaves the first value in place and reports false.
  for (auto& [name, value] : form_pairs(encoded)) {
    const bool param =
        std::find(kSignInParams.begin(), kSignInParams.end(), name) != kSignInParams.end();
    auto& into = param ? request.params : request.fields;
    if (!into.emplace(name, std::move(value)).second) return std::unexpected("parametro ripetuto.");
  }
  // After this loop all five parameters exist, and the later at() calls and the unchecked find()
  // in sign_in_form depend on that. device_name must be present but may be empty, in which case
  // the form leaves out its device line.
  for (std::string_view name : kSignInParams) {
    auto it = request.params.find(name);
    if (it == request.params.end() || (name != "device_name" && it->second.empty())) {
      return std::unexpected("parametro mancante.");
    }
  }
  if (request.params.at("code_challenge_method") != "S256") {
    return std::unexpected("metodo di verifica non ammesso.");
  }
  if (!is_loopback_callback(request.params.at("redirect_uri"))) {
    return std::unexpected("indirizzo di ritorno non ammesso.");
  }
  return request;
}

// The form, carrying the client's parameters; `email` is shown again after a refusal.
PageAnswer sign_in_form(const SignInRequest& request, std::string_view email, bool with_code,
                        std::string_view message) {
  // The message is written unescaped, so it must be a fixed text like those sign_in_page_post
  // passes. The device name, the parameters and the e-mail come from the request and are escaped.
  std::string content = "<h1>Accesso a Velucarta</h1>";
  const std::string& device = request.params.at("device_name");
  if (!device.empty()) {
    content += "<p>Collega il dispositivo <strong>" + html_escaped(device) + "</strong>.</p>";
  }
  if (!message.empty()) content += "<p class=\"errore\">" + std::string(message) + "</p>";
  // With no action attribute the browser posts to the page's own address. The parameters travel
  // again as hidden fields because sign_in_page_post reads only the body, and it checks them anew
  // there.
  content += "<form method=\"post\">";
  for (std::string_view name : kSignInParams) {
    content += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
               html_escaped(request.params.find(name)->second) + "\">";
  }
  content +=
      "<label>E-mail<input type=\"email\" name=\"email\" autocomplete=\"username\" value=\"" +
      html_escaped(email) + "\" required></label>";
  // The password is not filled in again, so each new attempt, the one with the verification code
  // included, has to carry it once more.
  content +=
      "<label>Password<input type=\"password\" name=\"password\" "
      "autocomplete=\"current-password\" required></label>";
  if (with_code) {
    content +=
        "<label>Codice di verifica<input type=\"text\" name=\"code\" inputmode=\"numeric\" "
        "autocomplete=\"one-time-code\" required></label>";
  }
  // Accedi comes first because a browser uses the first submit button when Enter is pressed in a
  // field. formnovalidate lets Annulla go through while the required fields are still empty.
  content +=
      "<p><button type=\"submit\" name=\"azione\" value=\"accedi\">Accedi</button> "
      "<button type=\"submit\" name=\"azione\" value=\"annulla\" formnovalidate>Annulla</button>"
      "</p></form>";
  return page_of(200, "Accesso a Velucarta", content);
}

// A field that was not sent reads as empty, the same as one sent empty; where the difference
// matters, look in `fields` directly, as sign_in_page_post does for "code".
std::string field(const SignInRequest& request, std::string_view name) {
  auto it = request.fields.find(name);
  return it == request.fields.end() ? std::string() : it->second;
}

// redirect_uri can be joined with "?" as it stands, because is_loopback_callback let through only
// an address ending in "/callback", with no query of its own. The state goes back with success and
// with cancellation alike.
std::string callback_with(const SignInRequest& request, std::string_view name,
                          std::string_view value) {
  return request.params.at("redirect_uri") + "?" + std::string(name) + "=" + form_encode(value) +
         "&state=" + form_encode(request.params.at("state"));
}

}  // namespace

PageAnswer sign_in_page_get(std::string_view query) {
  auto request = read_sign_in(query);
  if (!request) return refused(request.error());
  return sign_in_form(*request, "", false, "");
}

// Each POST stands alone: no half-finished sign-in is remembered, so the password is checked again
// together with the second step. The exchange code is issued only after every refusal has had its
// chance to return.
PageAnswer sign_in_page_post(std::string_view form, SignInModel& sign_in) {
  auto request = read_sign_in(form);
  if (!request) return refused(request.error());
  // Cancelling is looked at before the credentials, so it works with an empty form and does not
  // reach the model. Any other value, or none, counts as an attempt to sign in.
  if (field(*request, "azione") == "annulla") {
    return see_other(callback_with(*request, "error", "access_denied"));
  }
  const std::string email = field(*request, "email");
  using Check = SignInModel::PasswordCheck;
  const Check check = sign_in.check_password(email, field(*request, "password"));
  if (check == Check::Wrong) {
    return sign_in_form(*request, email, false, "E-mail o password non corretti.");
  }
  if (check == Check::NeedsSecondStep) {
    // A missing "code" means that the form without the code field was posted, so the field is
    // shown now with a request to fill it in. A code sent empty is a real answer and goes to
    // check_second_step.
    if (!request->fields.contains("code")) {
      return sign_in_form(*request, email, true,
                          "Inserisci di nuovo la password e il codice di verifica.");
    }
    if (!sign_in.check_second_step(email, field(*request, "code"))) {
      return sign_in_form(*request, email, true, "Codice di verifica non corretto.");
    }
  }
  // The code is issued together with the code_challenge from this request, the value the client's
  // browser sign-in sent at the start.
  const std::string code = sign_in.issue_exchange_code(email, request->params.at("code_challenge"));
  return see_other(callback_with(*request, "code", code));
}

namespace {

// The listing's texts, in Italian and in English.
struct ListingText {
  std::string_view italian;
  std::string_view english;
};

std::string say(ui_text::UiLanguage language, const ListingText& text) {
  return std::string(language == ui_text::UiLanguage::English ? text.english : text.italian);
}

// What a form did, as the page after it says it; the code in the address is one of these, so
// nothing a form sent is ever written back.
struct Outcome {
  std::string_view code;
  ListingText text;
};
// Holds every code that apply_form and archive_listing_post can return; one added there without an
// entry here would redirect to a page with no message. Keep the array's size equal to the number
// of entries: a spare one would have an empty code and match a listing opened without an outcome.
constexpr std::array<Outcome, 9> kOutcomes = {{
    {"fatto", {"Fatto: il computer lo vedrà al prossimo giro.",
               "Done: the computer will see it on its next pass."}},
    {"spazio", {"Spazio sconosciuto.", "Unknown space."}},
    {"percorso", {"Nessun elemento a quel percorso.", "Nothing at that path."}},
    {"cartella", {"La destinazione non è una cartella.", "The destination is not a folder."}},
    {"nome", {"Nome non ammesso.", "Name not allowed."}},
    {"esiste", {"Esiste già un elemento con quel nome: usa «Sovrascrivi».",
                "Something by that name exists already: use “Overwrite”."}},
    {"file", {"Scegli un file.", "Choose a file."}},
    {"rifiutato", {"L'archivio ha rifiutato la modifica.", "The archive refused the change."}},
    {"modulo", {"Modulo scaduto o non di questa pagina: ricarica la pagina.",
                "The form is stale or not this page's: reload the page."}},
}};

// "personal", "workspace:{id}", "shared:{id}", "plesk-backup": how a form names a space.
std::string space_value(const http::Space& space) {
  // apply_form finds the space by comparing these strings with the posted one, so two listed
  // spaces must not share a value. The return after the switch covers a kind outside the
  // enumerators.
  switch (space.kind()) {
    case http::Space::Kind::Personal:
      return "personal";
    case http::Space::Kind::Workspace:
      return "workspace:" + space.id();
    case http::Space::Kind::Shared:
      return "shared:" + space.id();
    case http::Space::Kind::PleskBackup:
      return "plesk-backup";
  }
  return "personal";
}

// The spaces the account sees, each with its label.
std::vector<std::pair<http::Space, std::string>> listed_spaces(ArchiveModel& model,
                                                               ui_text::UiLanguage language) {
  // Both the page and apply_form call this, so a form can only name a space that is listed when it
  // is posted. The personal space comes first and is therefore preselected in each form. If the
  // workspaces or the shares cannot be had, they are left out and the rest is still listed.
  std::vector<std::pair<http::Space, std::string>> out;
  out.emplace_back(http::Space::personal(), say(language, {"Archivio personale", "Personal archive"}));
  if (auto workspaces = model.workspaces()) {
    for (const auto& workspace : *workspaces) {
      out.emplace_back(http::Space::workspace(workspace.id),
                       say(language, {"Spazio di lavoro ", "Workspace "}) + workspace.name);
    }
  }
  if (auto shares = model.shared_folders()) {
    for (const auto& share : *shares) {
      out.emplace_back(http::Space::shared(share.id),
                       say(language, {"Condivisa da ", "Shared by "}) + share.owner.display_name +
                           ": " + share.name +
                           (share.read_only ? say(language, {" (sola lettura)", " (read-only)"})
                                            : std::string()));
    }
  }
  // Two checks: that the call succeeded, and that the account has such a backup at all.
  if (auto plesk = model.plesk_backup(); plesk && *plesk) {
    out.emplace_back(http::Space::plesk_backup(), (*plesk)->name);
  }
  return out;
}

// The view points into `parts`, so it is valid only as long as they are. A missing part reads as
// empty.
std::string_view form_value(const FormParts& parts, std::string_view name) {
  auto it = parts.find(name);
  return it == parts.end() ? std::string_view() : std::string_view(it->second.value);
}

// The outcome of one form, as its code.
std::string_view apply_form(ArchiveModel& model, const FormParts& parts) {
  std::optional<http::Space> space;
  // The language does not matter here, as only the space is used and the label is dropped.
  for (const auto& [listed, label] : listed_spaces(model, ui_text::UiLanguage::Italian)) {
    if (space_value(listed) == form_value(parts, "spazio")) space = listed;
  }
  if (!space) return "spazio";
  const std::string_view action = form_value(parts, "azione");
  // Handled before the path is looked up, because this form has no "percorso" field and would
  // otherwise be answered with "percorso".
  if (action == "svuota_cestino") {
    model.empty_trash_as_other(*space);
    return "fatto";
  }
  const auto at = model.entry_at(*space, form_value(parts, "percorso"));
  if (!at) return "percorso";
  const bool folder = at->kind == protocol::NodeKind::Folder;
  const auto file = parts.find("file");
  // A browser sends the file part even when no file was chosen, with an empty filename, so the
  // part being there is not enough.
  const bool has_file = file != parts.end() && file->second.filename &&
                        !file->second.filename->empty();
  // Dereferences `file`, so it may be called only once has_file is known to be true.
  auto content_of = [&] {
    return Content::text(file->second.value);
  };
  auto done = [](const auto& result) -> std::string_view {
    return result ? "fatto" : "rifiutato";
  };
  if (action == "carica") {
    if (!folder) return "cartella";
    if (!has_file) return "file";
    // Browsers send the file's own name; some older ones its whole path.
    std::string name = *file->second.filename;
    // Keeps what follows the last slash or backslash: "C:\tmp\a.txt" becomes "a.txt". With no
    // separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    name = name.substr(name.find_last_of("/\\") + 1);
    if (!model.accepts_name(name)) return "nome";
    // The root's own slash is dropped before joining, giving "/a.txt" and not "//a.txt"; in
    // "/Documenti" the same name gives "/Documenti/a.txt".
    const std::string path = (at->path == "/" ? "" : at->path) + "/" + name;
    if (model.entry_at(*space, path)) return "esiste";
    return done(model.put_file(*space, at->id, name, content_of()));
  }
  if (action == "sovrascrivi") {
    if (folder) return "percorso";
    if (!has_file) return "file";
    return done(model.replace_content(*space, at->id, content_of()));
  }
  // The root has no parent, so it cannot be renamed, moved or deleted. The check stands after the
  // upload branch because uploading into the root is allowed.
  if (at->path == "/") return "percorso";
  // Cuts the path at its last slash: "/Documenti/a.txt" gives "/Documenti". For "/a.txt" nothing
  // is left, and "/" is looked up instead.
  const auto parent = model.entry_at(*space, at->path.substr(0, at->path.rfind('/')).empty()
                                                 ? "/"
                                                 : at->path.substr(0, at->path.rfind('/')));
  if (!parent) return "percorso";
  if (action == "rinomina") {
    const std::string name(form_value(parts, "nome"));
    if (!model.accepts_name(name)) return "nome";
    const std::string path = (parent->path == "/" ? "" : parent->path) + "/" + name;
    // Giving an item the name it already has ends here too, since the path then finds the item
    // itself.
    if (model.entry_at(*space, path)) return "esiste";
    return done(model.move_as_other(*space, at->id, parent->id, name));
  }
  if (action == "sposta") {
    const auto into = model.entry_at(*space, form_value(parts, "destinazione"));
    if (!into || into->kind != protocol::NodeKind::Folder) return "cartella";
    // Into itself or below it would cut the folder off the tree.
    if (into->path == at->path || into->path.starts_with(at->path + "/")) return "cartella";
    const std::string path = (into->path == "/" ? "" : into->path) + "/" + at->name;
    // Moving an item into the folder it is already in finds the item itself and answers "esiste".
    if (model.entry_at(*space, path)) return "esiste";
    return done(model.move_as_other(*space, at->id, into->id, at->name));
  }
  if (action == "elimina") return done(model.trash_as_other(*space, at->id));
  // An action not known here gets the same answer as a form with the wrong token.
  return "modulo";
}

}  // namespace

PageAnswer archive_listing_page(ArchiveModel& model, std::string_view query,
                                std::string_view form_token, ui_text::UiLanguage language) {
  auto text = [&](std::string_view italian, std::string_view english) {
    return say(language, {italian, english});
  };
  // Read once and used twice, for the options of each form and for the tables below, so both show
  // the same spaces in the same order.
  const auto spaces = listed_spaces(model, language);
  std::string options;
  for (const auto& [space, label] : spaces) {
    options += "<option value=\"" + html_escaped(space_value(space)) + "\">" +
               html_escaped(label) + "</option>";
  }
  // One form: its action, its fields and its button.
  auto form = [&](std::string_view action, const std::string& title, const std::string& fields,
                  const std::string& button) {
    // The token and the option values are escaped, but title, fields and button go in as markup,
    // so they must be built from fixed texts.
    return "<form method=\"post\" enctype=\"multipart/form-data\"><fieldset><legend>" + title +
           "</legend><input type=\"hidden\" name=\"modulo\" value=\"" +
           html_escaped(form_token) + "\"><input type=\"hidden\" name=\"azione\" value=\"" +
           std::string(action) + "\"><label>" + text("Spazio", "Space") +
           "<select name=\"spazio\">" + options + "</select></label>" + fields +
           "<button type=\"submit\">" + button + "</button></fieldset></form>";
  };
  auto path_field = [&](std::string_view name, const std::string& label,
                        std::string_view placeholder) {
    return "<label>" + label + "<input type=\"text\" name=\"" + std::string(name) +
           "\" required placeholder=\"" + std::string(placeholder) + "\"></label>";
  };
  const std::string file_field = "<label>" + text("File", "File") +
                                 "<input type=\"file\" name=\"file\" required></label>";
  const std::string path_label = text("Percorso", "Path");

  std::string content = "<h1>" + text("Archivio dimostrativo", "Demonstration archive") + "</h1>";
  std::string_view outcome;
  for (const auto& [name, value] : form_pairs(query)) {
    if (name == "esito") {
      for (const Outcome& each : kOutcomes) {
        // Keeps the table's own string and not the query's value: the parsed pairs are gone after
        // the loop, and only a known code can get this far. An unknown value changes nothing.
        if (each.code == value) outcome = each.code;
      }
    }
  }
  for (const Outcome& each : kOutcomes) {
    if (each.code == outcome) {
      content += std::string("<p class=\"") + (outcome == "fatto" ? "fatto" : "errore") + "\">" +
                 say(language, each.text) + "</p>";
    }
  }
  content += "<p>" +
             text("Le modifiche fatte qui arrivano al computer come quelle di un collega. ",
                  "Changes made here reach the computer as a colleague's would. ") +
             "<a href=\"?\">" + text("Ricarica", "Reload") + "</a></p>";
  // The action and field names passed here are the ones apply_form looks for, so a change to
  // either must be made in both places.
  content += "<div class=\"moduli\">" +
             form("carica", text("Carica un file in una cartella", "Upload a file into a folder"),
                  path_field("percorso", text("Cartella", "Folder"), "/Documenti") + file_field,
                  text("Carica", "Upload")) +
             form("sovrascrivi", text("Sovrascrivi un file", "Overwrite a file"),
                  path_field("percorso", path_label, "/Benvenuto.txt") + file_field,
                  text("Sovrascrivi", "Overwrite")) +
             form("rinomina", text("Rinomina", "Rename"),
                  path_field("percorso", path_label, "/Documenti/a.txt") +
                      path_field("nome", text("Nuovo nome", "New name"), "b.txt"),
                  text("Rinomina", "Rename")) +
             form("sposta", text("Sposta", "Move"),
                  path_field("percorso", path_label, "/Documenti/a.txt") +
                      path_field("destinazione", text("Nella cartella", "Into the folder"),
                                 "/Progetti"),
                  text("Sposta", "Move")) +
             form("elimina", text("Elimina (nel cestino)", "Delete (to the trash)"),
                  path_field("percorso", path_label, "/Documenti/a.txt"),
                  text("Elimina", "Delete")) +
             form("svuota_cestino", text("Svuota il cestino", "Empty the trash"), "",
                  text("Svuota", "Empty")) +
             "</div>";

  for (const auto& [space, label] : spaces) {
    std::string rows;
    for (const protocol::Entry& entry : model.entries(space)) {
      // The root is left out of the table, though the forms accept it as a path, for example "/"
      // as the folder to upload into.
      if (entry.path.empty() || entry.path == "/") continue;
      const bool folder = entry.kind == protocol::NodeKind::Folder;
      // Paths come from the model and may hold any character, hence the escaping. A folder is
      // marked by a trailing slash and an empty size cell.
      rows += "<tr><td>" + html_escaped(entry.path) + (folder ? "/" : "") + "</td><td>" +
              (folder ? std::string() : std::to_string(entry.size)) + "</td><td>" +
              html_escaped(entry.revision.text()) + "</td></tr>";
    }
    content += "<h2>" + html_escaped(label) + "</h2><table><thead><tr><th>" + path_label +
               "</th><th>" + text("Byte", "Bytes") + "</th><th>" +
               text("Revisione", "Revision") + "</th></tr></thead><tbody>" + rows +
               "</tbody></table>";
    std::string trashed;
    for (const TrashRecord& record : model.trash(space)) {
      trashed += "<li>" + html_escaped(record.item.original_path) + "</li>";
    }
    if (!trashed.empty()) {
      content += "<p>" + text("Nel cestino:", "In the trash:") + "</p><ul>" + trashed + "</ul>";
    }
  }
  return page_of(200, text("Archivio dimostrativo", "Demonstration archive"), content);
}

PageAnswer archive_listing_post(ArchiveModel& model, const FormParts& parts,
                                std::string_view form_token) {
  std::string_view outcome = "modulo";
  // Only this page's own forms: another site's page cannot post one without the token.
  if (!form_token.empty() && form_value(parts, "modulo") == form_token) {
    outcome = apply_form(model, parts);
  }
  // An address that starts with "?" replaces only the query of the current one, so the browser
  // returns to the listing without its path being known here.
  return see_other("?esito=" + std::string(outcome));
}

}  // namespace test_support
