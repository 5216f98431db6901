#include "testing/harness/demo_world.h"

#include <string_view>
#include <utility>

#include "platform/check.h"
#include "service/browserlogin/browser_login.h"

namespace test_support {
namespace {

// A small tree, so the first pass downloads something the user can open.
void seed_demo_archive(ArchiveModel& model) {
  const http::Space personal = http::Space::personal();
  const protocol::NodeId root(model.personal_root_id());
  auto folder = [&](const protocol::NodeId& parent, std::string name) {
    auto made = model.put_folder(personal, parent, std::move(name));
    CHECK(made.has_value(), "the demonstration folder is made");
    return made->id;
  };
  auto file = [&](const protocol::NodeId& parent, std::string name, std::string_view text) {
    CHECK(model.put_file(personal, parent, std::move(name), Content::text(text)).has_value(),
          "the demonstration file is made");
  };
  file(root, DemoWorld::kWelcomeFile,
       "Questo è l'archivio dimostrativo di Velucarta.\n"
       "I file salvati nella cartella sincronizzata compaiono nella pagina demo/archivio.\n");
  const protocol::NodeId documents = folder(root, "Documenti");
  file(documents, "Preventivo 2026.csv", "voce;importo\nlicenze;1200\nassistenza;300\n");
  file(documents, "Verbale riunione.md", "# Verbale\n\n- presenti: tutti\n- prossima: lunedì\n");
  const protocol::NodeId projects = folder(root, "Progetti");
  file(folder(projects, "Sito"), "idee.txt", "una pagina per i clienti\n");
  (void)folder(root, "Condivisi");
}

}  // namespace

DemoWorld::DemoWorld(int port) {
  const auto drawn = service::browserlogin::random_token();
  CHECK(drawn.has_value(), "the system gives random bytes");
  password_ = drawn->substr(0, 16);
  sign_in_.add_account(kEmail, password_);
  model_.edit_account([](protocol::AccountStatus& account) {
    account.email = kEmail;
    account.display_name = "Utente dimostrativo";
  });
  seed_demo_archive(model_);
  ArchiveServerOptions options;
  options.port = port;
  options.listing_page = true;
  server_ = std::make_unique<ArchiveServer>(model_, sign_in_, ca_, options);
}

}  // namespace test_support
