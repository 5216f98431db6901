/*
 * Builds the demonstration archive from a saved JSON document or, failing that, from a fixed seed,
 * and puts a server in front of it. The constructor tries `restore` first; when that returns false
 * the old state has been moved away and `seed` fills the model. Accounts and server come after
 * either path. `save` runs at the end of construction, on request and at destruction. `restore`
 * and `save` share `contents_`, which tells them what content files are on disk, and mirror each
 * other through `find` and `keep`.
 */
#include "testing/harness/demo_world.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/check.h"
#include "platform/encoding/sha256.h"
#include "service/browserlogin/browser_login.h"

namespace test_support {
namespace {

using DemoJson = nlohmann::json;

// What the state file says it is; a file with another format or version is set aside.
constexpr std::string_view kFormat = "velucarta-demo-archivio";
constexpr int kVersion = 1;
constexpr const char* kStateFile = "stato.json";
constexpr const char* kContentsFolder = "contenuti";

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string drawn(std::size_t length) {
  const auto token = service::browserlogin::random_token();
  CHECK(token.has_value() && token->size() >= length, "the system gives random bytes");
  return token->substr(0, length);
}

// Four groups of four, as recovery codes are usually printed.
std::string drawn_recovery_code() {
  std::string code;
  for (const char c : drawn(16)) {
    // The length counted includes the dashes, so they fall at 4, 9 and 14: 16 characters become
    // 19, and none trails because a dash goes in only before a further character.
    if (!code.empty() && code.size() % 5 == 4) code += '-';
    code += c;
  }
  return code;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Written beside its final name and renamed over it, so a reader never meets half of it, and
// readable by the user alone: the state holds the passwords and the authority's key.
bool write_private_file(const std::filesystem::path& path, std::string_view text) {
  // In the same folder, so the rename stays within one file system. A partial file left by a
  // failed write is truncated by the next write to the same path.
  const std::filesystem::path partial = path.string() + ".parziale";
  {
    // The umask belongs to the whole process, so it is narrowed just for the open that creates the
    // file, where 0666 without 077 gives 0600, and put back at once.
    const mode_t before = ::umask(077);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    ::umask(before);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so the test after it also sees an error from that
    // last write; a failed open ends there too.
    out.close();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

// A name beside `path` that no earlier set-aside took.
std::filesystem::path aside_name(const std::filesystem::path& path) {
  const std::string base = path.string() + ".scartato";
  std::filesystem::path candidate = base;
  for (int n = 2; std::filesystem::exists(candidate); ++n) {
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

// A small file of a seeded tree, its text made from its name.
Content seeded_text(std::string_view name, std::string_view what) {
  return Content::text(std::string(what) + ": " + std::string(name) + "\n");
}

}  // namespace

DemoWorld::DemoWorld(DemoOptions options) : options_(std::move(options)) {
  if (!options_.state_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options_.state_dir / kContentsFolder, error);
    if (error) {
      throw std::runtime_error(options_.state_dir.string() + ": " + error.message());
    }
    const std::filesystem::path file = options_.state_dir / kStateFile;
    if (std::filesystem::exists(file)) continued_ = restore(file);
  }
  if (!continued_) {
    // The first object serves to draw an authority, which then goes into the constructor that also
    // takes the host name. The new object is complete before the assignment destroys the old one,
    // so `ca_` can be read on the right-hand side.
    ca_ = std::make_unique<TestCa>();
    ca_ = std::make_unique<TestCa>(ca_->authority(), kHostName);
    password_ = drawn(16);
    seed(options_.large_files);
  }
  sign_in_.add_account(kEmail, password_);
  if (options_.two_step) {
    // Empty on a fresh start and also when the continued state was saved without this account, so
    // the option can be turned on for an existing folder. Credentials read back are saved again
    // even in a run without the option.
    if (recovery_code_.empty()) {
      two_step_password_ = drawn(16);
      recovery_code_ = drawn_recovery_code();
    }
    sign_in_.add_account(kTwoStepEmail, two_step_password_,
                         SecondStep{recovery_code_, {protocol::TwoFactorMethod::RecoveryCode}});
  }
  model_.edit_account([](protocol::AccountStatus& account) {
    account.email = kEmail;
    account.display_name = "Utente dimostrativo";
  });
  ArchiveServerOptions server;
  server.port = options_.port;
  server.listing_page = true;
  server.host_name = kHostName;
  server.listing_language = options_.language;
  server_ = std::make_unique<ArchiveServer>(model_, sign_in_, *ca_, server);
  // `saved_` is still empty here, so with a state folder this writes the file even after a
  // restore, and a folder that cannot be written shows at the start.
  if (!save()) {
    throw std::runtime_error("lo stato non si scrive in " + options_.state_dir.string());
  }
}

DemoWorld::~DemoWorld() {
  // Stopped first, so no request changes the model while `save` walks through it. The result is
  // dropped here; a caller who needs it calls `save` before.
  if (server_) server_->stop();
  (void)save();
}

// The state as an earlier run left it; false, with the file and its contents set aside, when it
// cannot be read whole.
bool DemoWorld::restore(const std::filesystem::path& file) {
  const std::filesystem::path contents = options_.state_dir / kContentsFolder;
  std::string why;
  // One try block around all the reading: a failed parse, a missing key or a wrong type throws
  // from the JSON library and ends in the same set-aside as the checks that throw by hand.
  try {
    const auto text = read_file(file);
    if (!text) throw std::runtime_error("non si legge");
    const DemoJson document = DemoJson::parse(*text);
    // On a document that is not an object, such as [1, 2], `value` itself throws, so the catch
    // takes that case too.
    if (document.value("formato", "") != kFormat) {
      throw std::runtime_error("non è lo stato dell'archivio dimostrativo");
    }
    if (document.value("versione", 0) != kVersion) {
      throw std::runtime_error("è di un'altra versione (" +
                               document.value("versione", DemoJson()).dump() + ")");
    }
    const DemoJson& authority = document.at("autorita");
    ca_ = std::make_unique<TestCa>(
        CertAndKey{authority.at("certificato").get<std::string>(),
                   authority.at("chiave").get<std::string>()},
        kHostName);
    password_ = document.at("password").get<std::string>();
    if (document.contains("verifica")) {
      two_step_password_ = document.at("verifica").at("password").get<std::string>();
      recovery_code_ = document.at("verifica").at("codice").get<std::string>();
    }
    // The reverse of `keep` in `save`: turns a record into a content again, or gives nullopt for a
    // malformed digest, an unreadable file or a wrong size.
    auto find = [&](const DemoJson& kept) -> std::optional<Content> {
      const std::uint64_t size = kept.at("size").get<std::uint64_t>();
      if (kept.contains("synthetic")) {
        return Content::synthetic(size, kept.at("synthetic").get<std::uint64_t>());
      }
      const std::string digest = kept.at("sha256").get<std::string>();
      // The digest becomes a file name, so it must be 64 lowercase hexadecimal digits; a slash or
      // dots could otherwise lead out of the contents folder.
      if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
      }
      auto bytes = read_file(contents / digest);
      if (!bytes || bytes->size() != size) return std::nullopt;
      // Tells `save` that these bytes are on disk already, so it does not write them again.
      contents_.insert(digest);
      return Content::bytes(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    };
    if (auto restored = model_.restore_lasting_state(document.at("archivio"), find); !restored) {
      throw std::runtime_error(restored.error());
    }
    if (auto restored = sign_in_.restore_lasting_state(document.at("accesso")); !restored) {
      throw std::runtime_error(restored.error());
    }
    return true;
  } catch (const std::exception& failure) {
    why = failure.what();
  }
  // A fresh start, with the old state kept where the user can look at it.
  ca_.reset();
  password_.clear();
  two_step_password_.clear();
  recovery_code_.clear();
  // These files move away with the old folder; a digest left here would make `save` skip the bytes
  // and name a file the new folder lacks.
  contents_.clear();
  const std::filesystem::path kept = aside_name(file);
  std::error_code error;
  std::filesystem::rename(file, kept, error);
  // Fatal, because going on would let the next `save` write over the old state.
  if (error) throw std::runtime_error(file.string() + ": " + error.message());
  // The contents go beside the state, for example as stato.json.scartato.contenuti, and a new
  // empty folder takes their place.
  std::filesystem::rename(contents, kept.string() + "." + kContentsFolder, error);
  std::filesystem::create_directories(contents, error);
  set_aside_ = SetAsideState{why, kept};
  return false;
}

// Works in an order that keeps the state on disk usable if it stops midway: new contents first,
// then the document that names them, and last the removal of contents it no longer names.
bool DemoWorld::save() {
  if (options_.state_dir.empty()) return true;
  const std::filesystem::path contents = options_.state_dir / kContentsFolder;
  bool written = true;
  std::set<std::string> used;
  auto keep = [&](const Content& content) -> DemoJson {
    // Size and seed are enough to make a synthetic content again, so its bytes are not written to
    // disk.
    if (const auto seed = content.synthetic_seed()) {
      return {{"size", content.size()}, {"synthetic", *seed}};
    }
    const std::string digest = content.sha256();
    used.insert(digest);
    if (!contents_.contains(digest)) {
      const auto bytes = content.all();
      if (write_private_file(contents / digest, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                         bytes.size()))) {
        // Added after the write has worked, so a failed one is tried again by the next `save`.
        contents_.insert(digest);
      } else {
        written = false;
      }
    }
    return {{"size", content.size()}, {"sha256", digest}};
  };
  // Building the document runs `keep` through `lasting_state`, so `used` and `written` are
  // complete only after this. Each element must stay a pair that begins with a string, or the JSON
  // library makes an array instead of an object.
  DemoJson document{{"formato", kFormat},
                {"versione", kVersion},
                {"autorita",
                 {{"certificato", ca_->authority().cert_pem}, {"chiave", ca_->authority().key_pem}}},
                {"password", password_},
                {"accesso", sign_in_.lasting_state()},
                {"archivio", model_.lasting_state(keep)}};
  if (!recovery_code_.empty()) {
    document["verifica"] = {{"password", two_step_password_}, {"codice", recovery_code_}};
  }
  // Leaves the earlier state file in place rather than write one that names missing bytes.
  if (!written) return false;
  std::string text = document.dump(1);
  // Object keys are dumped in sorted order, so equal states give equal text and comparing the text
  // is enough to detect a change.
  if (text == saved_) return true;
  if (!write_private_file(options_.state_dir / kStateFile, text)) return false;
  saved_ = std::move(text);
  // Bytes no file holds any more go, once the state that no longer names them is written.
  for (auto it = contents_.begin(); it != contents_.end();) {
    if (used.contains(*it)) {
      ++it;
      continue;
    }
    // A file that cannot be removed just stays behind. Its digest leaves the set either way, so
    // the bytes are written anew if a file holds them again.
    std::error_code ignored;
    std::filesystem::remove(contents / *it, ignored);
    it = contents_.erase(it);
  }
  return true;
}

// An organisation's archive as a new user of the program meets it.
void DemoWorld::seed(bool large_files) {
  auto folder = [&](const http::Space& space, const protocol::NodeId& parent, std::string name) {
    auto made = model_.put_folder(space, parent, std::move(name));
    CHECK(made.has_value(), "the demonstration folder is made");
    return made->id;
  };
  auto file = [&](const http::Space& space, const protocol::NodeId& parent, std::string name,
                  Content content) {
    auto made = model_.put_file(space, parent, std::move(name), std::move(content));
    CHECK(made.has_value(), "the demonstration file is made");
    return made->id;
  };
  auto text = [](std::string_view text) { return Content::text(text); };

  const http::Space personal = http::Space::personal();
  const protocol::NodeId root(model_.personal_root_id());
  file(personal, root, kWelcomeFile,
       text("Questo è l'archivio dimostrativo di Velucarta.\n"
            "I file salvati nella cartella sincronizzata compaiono nella pagina demo/archivio,\n"
            "e i moduli di quella pagina cambiano l'archivio come farebbe un collega.\n"));
  const protocol::NodeId documents = folder(personal, root, "Documenti");
  file(personal, documents, "Preventivo 2026.csv",
       text("voce;importo\nlicenze;1200\nassistenza;300\n"));
  file(personal, documents, "Verbale riunione.md",
       text("# Verbale\n\n- presenti: tutti\n- prossima: lunedì\n"));
  const protocol::NodeId projects = folder(personal, root, "Progetti");
  file(personal, folder(personal, projects, "Sito"), "idee.txt",
       text("una pagina per i clienti\n"));
  (void)folder(personal, root, "Condivisi");

  // Clients, each with its contracts, invoices by year and letters: 8 × 27 files.
  const protocol::NodeId clients = folder(personal, root, "Clienti");
  const std::vector<std::string> names = {"Rossi Srl",        "Bianchi & Figli", "Ferrari Spa",
                                          "Esposito Studio",  "Ricci Costruzioni",
                                          "Romano Consulenze", "Gallo Trasporti", "Conti Legno"};
  for (std::size_t c = 0; c < names.size(); ++c) {
    const std::string client = "Cliente " + std::to_string(c + 1) + " – " + names[c];
    const protocol::NodeId at = folder(personal, clients, client);
    file(personal, folder(personal, at, "Contratti"), "Contratto quadro.md",
         seeded_text(client, "Contratto quadro"));
    const protocol::NodeId invoices = folder(personal, at, "Fatture");
    for (const char* year : {"2025", "2026"}) {
      const protocol::NodeId in_year = folder(personal, invoices, year);
      for (int n = 1; n <= 10; ++n) {
        // Year, client number, a 0 and the invoice number without padding: the fifth of 2026 for
        // client 1 is "Fattura 2026-105.txt", the tenth "Fattura 2026-1010.txt".
        const std::string name = "Fattura " + std::string(year) + "-" + std::to_string(c + 1) +
                                 "0" + std::to_string(n) + ".txt";
        file(personal, in_year, name, seeded_text(name, client));
      }
    }
    const protocol::NodeId letters = folder(personal, at, "Corrispondenza");
    for (int n = 1; n <= 6; ++n) {
      const std::string name = "Lettera " + std::to_string(n) + ".txt";
      file(personal, letters, name, seeded_text(name, client));
    }
  }
  // Names beyond ASCII, as colleagues abroad write them.
  const protocol::NodeId society = folder(personal, root, "Società e località");
  for (const char* name : {"Città – elenco.txt", "Résumé de Zoë.txt", "Übersicht Größen.md",
                           "Ελληνικά έγγραφα.txt", "日本の取引先.txt", "Кириллица.txt"}) {
    file(personal, society, name, seeded_text(name, "Documento"));
  }
  if (large_files) {
    const protocol::NodeId videos = folder(personal, root, "Video");
    file(personal, videos, "Presentazione aziendale.mp4", Content::synthetic(48 * kMiB, 1));
    file(personal, videos, "Formazione sicurezza.mkv", Content::synthetic(32 * kMiB, 2));
    file(personal, documents, "Esportazione gestionale.zip", Content::synthetic(24 * kMiB, 3));
  }
  // An item in the server's trash, for the trash view to show and restore.
  const protocol::NodeId draft = file(personal, documents, "Bozza da rivedere.txt",
                                 text("una bozza cancellata da un altro computer\n"));
  // Leaves exactly one item in the personal trash, which the form tests count on.
  CHECK(model_.trash_as_other(personal, draft).has_value(),
        "the demonstration draft goes to the trash");

  WorkspaceSeed team;
  team.id = kTeamWorkspaceId;
  team.name = kTeamWorkspace;
  team.root_id = "w7";
  const http::Space technical = model_.add_workspace(team);
  const protocol::NodeId team_root("w7");
  const protocol::NodeId drawings = folder(technical, team_root, "Disegni");
  for (int n = 1; n <= 12; ++n) {
    const std::string name = "Tavola " + std::to_string(n) + ".dxf";
    file(technical, drawings, name, seeded_text(name, "Disegno"));
  }
  file(technical, folder(technical, team_root, "Procedure"), "Manutenzione.md",
       text("# Manutenzione\n\n1. spegnere\n2. controllare\n3. riaccendere\n"));

  WorkspaceSeed second;
  second.id = kSecondWorkspaceId;
  second.name = kSecondWorkspace;
  second.root_id = "w8";
  second.role = protocol::WorkspaceRole::Contributor;
  const http::Space administration = model_.add_workspace(second);
  const protocol::NodeId second_root("w8");
  for (const char* name : {"Bilancio 2025.csv", "Budget 2026.csv", "Cedolini.txt"}) {
    file(administration, second_root, name, seeded_text(name, "Amministrazione"));
  }

  // The id is fixed because tests address this share as "shared:101". The last flag is false for
  // the read-only share and true for the editable one.
  const http::Space price_list = model_.add_share("101", kReadOnlyShare, false);
  model_.edit_share("101", kReadOnlyShare, "Giulia Bianchi", false);
  for (const char* name : {"Listino generale.csv", "Sconti rivenditori.csv", "Condizioni.md"}) {
    file(price_list, protocol::NodeId("0"), name, seeded_text(name, "Listino"));
  }
  const http::Space alpha = model_.add_share("102", kEditableShare, true);
  model_.edit_share("102", kEditableShare, "Marco Verdi", true);
  const protocol::NodeId alpha_plans = folder(alpha, protocol::NodeId("0"), "Piani");
  file(alpha, alpha_plans, "Cronoprogramma.md", text("# Cronoprogramma\n\n- fase 1: gennaio\n"));
  file(alpha, protocol::NodeId("0"), "Note condivise.txt", text("note di tutti\n"));

  const http::Space plesk = model_.add_plesk_backup();
  const protocol::NodeId backups = folder(plesk, protocol::NodeId("0"), "velucarta-demo.example");
  for (const char* day : {"2026-12-14", "2026-12-15", "2026-12-16"}) {
    const std::string name = std::string("backup_") + day + ".tar";
    // The date's last character adds its character code: '4' is 52, so the three seeds are 62, 63
    // and 64, apart from each other and from the 1 to 3 used above.
    file(plesk, backups, name,
         large_files ? Content::synthetic(4 * kMiB, 10 + static_cast<std::uint64_t>(day[9]))
                     : seeded_text(name, "Backup"));
  }
}

}  // namespace test_support
