// The demonstration archive's lasting state, read back by the next run whole, a state that cannot
// be read set aside for a fresh start, and the listing page's forms changing the archive as a
// colleague would.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "testing/harness/demo_world.h"
#include "testing/servers/sign_in_page.h"

namespace test_support {
namespace {
namespace harness_demo_world_test {

using http::Space;
using protocol::NodeId;

// Everything a client can see of the archive, space by space.
struct Seen {
  std::map<std::string, std::vector<std::string>> trees;  // path, revision and digest
  std::map<std::string, std::vector<std::string>> trash;  // id and original path
  std::map<std::string, std::string> cursors;
};

// The personal and backup spaces are fixed; workspaces and shares are asked of the model, so the
// comparison covers those the seed adds without naming them.
std::vector<Space> spaces_of(ArchiveModel& model) {
  std::vector<Space> out{Space::personal(), Space::plesk_backup()};
  const auto workspaces = model.workspaces();
  for (const auto& workspace : *workspaces) out.push_back(Space::workspace(workspace.id));
  const auto shares = model.shared_folders();
  for (const auto& share : *shares) out.push_back(Space::shared(share.id));
  return out;
}

// Flattens the archive into text lines grouped by space. The order within a space counts when two
// are compared, and a space with an empty trash has no key in `trash`.
Seen seen(ArchiveModel& model) {
  Seen out;
  for (const Space& space : spaces_of(model)) {
    for (const auto& entry : model.entries(space)) {
      const auto content = model.content(space, entry.id);
      out.trees[space.text()].push_back(entry.path + " " + entry.revision.text() + " " +
                                        (content ? content->recomputed_sha256() : ""));
    }
    for (const auto& record : model.trash(space)) {
      out.trash[space.text()].push_back(record.item.id + " " + record.item.original_path);
    }
    out.cursors[space.text()] = *model.latest_cursor(space);
  }
  return out;
}

// A file that is missing gives an empty text, not a failure.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns a value, so it cannot use a fatal assertion, which needs a void function: a missing path
// is reported and an empty id goes back to the caller.
NodeId id_at(ArchiveModel& model, const Space& space, const std::string& path) {
  const auto entry = model.entry_at(space, path);
  EXPECT_TRUE(entry.has_value()) << path;
  return entry ? entry->id : NodeId("");
}

// Gives each test a scratch folder of its own. `state_` lies inside it and does not exist yet, so
// the first world makes it and starts fresh.
class DemoWorldTest : public ::testing::Test {
 protected:
  DemoOptions options() const {
    DemoOptions options;
    options.state_dir = state_;
    options.large_files = false;
    return options;
  }

  platform::std_fs::test::ScratchDir scratch_;
  const std::filesystem::path state_ = std::filesystem::path(scratch_.path()) / "archivio";
};

// Runs two worlds over one folder, one after the other. The first changes the archive, records
// what can be seen and ends with its block; the second must show the same, accept the sessions and
// go on from the same change feed.
TEST_F(DemoWorldTest, TheNextRunContinuesWithTheWholeState) {
  // What users did in the first run, in every kind of space, each then read back.
  const std::vector<std::pair<const char*, std::function<void(DemoWorld&)>>> changes = {
      {"an upload of bytes",
       [](DemoWorld& world) {
         // The length 7 is given because the literal would otherwise end at its first byte, a NUL.
         // With 0xff, which is not valid UTF-8, the bytes could not go into the JSON text as they
         // are and have to come back from their content file.
         ASSERT_TRUE(world.model()
                         .put_file(Space::personal(), id_at(world.model(), Space::personal(), "/Documenti"),
                                   "Caricato.bin", Content::text(std::string("\0\xff dati", 7)))
                         .has_value());
       }},
      {"a new revision in a workspace",
       [](DemoWorld& world) {
         const Space team = Space::workspace(DemoWorld::kTeamWorkspaceId);
         ASSERT_TRUE(world.model()
                         .replace_content(team, id_at(world.model(), team, "/Procedure/Manutenzione.md"),
                                          Content::text("rivisto\n"))
                         .has_value());
       }},
      {"a move and rename in the editable share",
       [](DemoWorld& world) {
         const Space alpha = Space::shared("102");
         ASSERT_TRUE(world.model()
                         .move_as_other(alpha, id_at(world.model(), alpha, "/Note condivise.txt"),
                                        id_at(world.model(), alpha, "/Piani"), "Note.txt")
                         .has_value());
       }},
      {"a folder with its files in the trash",
       [](DemoWorld& world) {
         ASSERT_TRUE(world.model()
                         .trash_as_other(Space::personal(),
                                         id_at(world.model(), Space::personal(), "/Clienti/Cliente 1 – Rossi Srl"))
                         .has_value());
       }},
      {"an emptied trash in the Plesk folder",
       [](DemoWorld& world) {
         const Space plesk = Space::plesk_backup();
         ASSERT_TRUE(world.model()
                         .trash_as_other(plesk, id_at(world.model(), plesk,
                                                      "/velucarta-demo.example/backup_2026-12-14.tar"))
                         .has_value());
         // Now the file is in neither the tree nor the trash, and the second run must not bring it
         // back.
         world.model().empty_trash_as_other(plesk);
       }},
  };
  std::optional<Seen> before;
  std::string password;
  std::string authority;
  protocol::TokenPair tokens;
  protocol::TokenPair refreshed;
  {
    DemoWorld world(options());
    EXPECT_FALSE(world.continued());
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(name);
      // A fatal assertion inside a change leaves only that lambda; the trace names it and the
      // remaining changes still run.
      change(world);
    }
    tokens = world.sign_in().issue_tokens(DemoWorld::kEmail, "dev-a");
    const auto second = world.sign_in().issue_tokens(DemoWorld::kEmail, "dev-b");
    protocol::RefreshRequest refresh;
    refresh.refresh_token = second.refresh_token;
    // Device dev-a keeps its first pair, while dev-b trades its refresh token for a new pair, so
    // the state holds a session of each kind.
    refreshed = *world.sign_in().refresh(refresh);
    ASSERT_FALSE(world.model().check_invariants().has_value());
    before = seen(world.model());
    password = world.password();
    authority = world.ca().ca_pem();
    // Called by hand because the destructor drops the result of its own `save`.
    EXPECT_TRUE(world.save());
  }
  // The files the state file holds no token of: only their digests.
  const std::string file = text_of(state_ / "stato.json");
  EXPECT_EQ(file.find(tokens.access_token), std::string::npos);
  EXPECT_EQ(file.find(refreshed.refresh_token), std::string::npos);
  EXPECT_EQ(std::filesystem::status(state_ / "stato.json").permissions() &
                std::filesystem::perms::group_read,
            std::filesystem::perms::none);

  DemoWorld world(options());
  EXPECT_TRUE(world.continued());
  EXPECT_FALSE(world.set_aside().has_value());
  EXPECT_EQ(world.password(), password);
  EXPECT_EQ(world.ca().ca_pem(), authority);
  EXPECT_FALSE(world.model().check_invariants().has_value());
  const Seen after = seen(world.model());
  EXPECT_EQ(after.trees, before->trees);
  EXPECT_EQ(after.trash, before->trash);
  EXPECT_EQ(after.cursors, before->cursors);

  // The sessions go on: the tokens in force still let their devices in, and the one a refresh
  // replaced does not.
  EXPECT_TRUE(world.sign_in().authorize(tokens.access_token).has_value());
  EXPECT_TRUE(world.sign_in().authorize(refreshed.access_token).has_value());
  protocol::RefreshRequest again;
  again.refresh_token = tokens.refresh_token;
  EXPECT_TRUE(world.sign_in().refresh(again).has_value());

  // A client's cursor from the first run sees nothing new, then the next run's changes only.
  const std::string cursor = before->cursors.at(Space::personal().text());
  const auto quiet = world.model().changes_page(Space::personal(), cursor, 100, 0);
  ASSERT_TRUE(quiet.has_value());
  // The cursor was taken after the first run's last change, so a restored feed that replayed
  // anything would show it here.
  EXPECT_TRUE(quiet->changes.empty());
  ASSERT_TRUE(world.model()
                  .put_file(Space::personal(), NodeId(world.model().personal_root_id()), "Dopo.txt",
                            Content::text("dopo\n"))
                  .has_value());
  const auto next = world.model().changes_page(Space::personal(), cursor, 100, 0);
  ASSERT_TRUE(next.has_value());
  // Asked from the same old cursor: exactly one change means that the feed neither lost its place
  // nor started again.
  ASSERT_EQ(next->changes.size(), 1u);
  EXPECT_EQ(next->changes[0].entry->path, "/Dopo.txt");

  // The trashed folder comes back with its files.
  const auto trashed = world.model().trash(Space::personal());
  // Restoring goes by id, and the trash also holds the seeded draft, so the folder's record is
  // picked by the path it had.
  std::vector<std::string> ids;
  for (const auto& record : trashed) {
    if (record.item.original_path == "/Clienti/Cliente 1 – Rossi Srl") ids.push_back(record.item.id);
  }
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(world.model().restore_from_trash(Space::personal(), ids, "ripristino").has_value());
  // Client 1's fifth invoice of 2026, three levels below the restored folder, shows that what the
  // folder held came back with it.
  EXPECT_TRUE(world.model()
                  .entry_at(Space::personal(), "/Clienti/Cliente 1 – Rossi Srl/Fatture/2026/Fattura 2026-105.txt")
                  .has_value());
}

// Each case goes through three runs: one that writes a state, one that meets it damaged and starts
// afresh, and one that continues from the fresh state.
TEST_F(DemoWorldTest, AStateThatCannotBeReadIsSetAsideForAFreshStart) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& state)> damage;
  };
  const auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  // Each case stops `restore` at another point: the parse, a document that is not an object, the
  // version check, a content `find` cannot read, and a tree the model refuses.
  const std::vector<Case> cases = {
      {"not JSON", [&](const auto& state) { write(state / "stato.json", "{\"formato\": "); }},
      {"another format", [&](const auto& state) { write(state / "stato.json", "[1, 2]"); }},
      {"an older version",
       [&](const auto& state) {
         write(state / "stato.json", R"({"formato": "velucarta-demo-archivio", "versione": 0})");
       }},
      {"a missing content",
       [](const auto& state) {
         // The state file itself stays intact and names digests that no file holds any more.
         for (const auto& entry : std::filesystem::directory_iterator(state / "contenuti")) {
           std::filesystem::remove(entry.path());
         }
       }},
      {"a node without its folder",
       [&](const auto& state) {
         std::string text = text_of(state / "stato.json");
         // Relies on the indented dump of `save`, which puts a space after the colon. The pattern
         // is 13 characters long, the length replaced below, and just the first match is changed.
         const auto at = text.find("\"parent\": \"0\"");
         ASSERT_NE(at, std::string::npos);
         write(state / "stato.json", text.replace(at, 13, "\"parent\": \"x\""));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before left, set-aside files included, so every case begins with no
    // state.
    std::filesystem::remove_all(state_);
    std::string first_password;
    {
      // Ends before the damage is done, because the destructor saves and could write over it.
      DemoWorld world(options());
      first_password = world.password();
    }
    c.damage(state_);
    // Read now, since the next run moves the file to another name.
    const std::string damaged = text_of(state_ / "stato.json");
    {
      DemoWorld world(options());
      EXPECT_FALSE(world.continued());
      ASSERT_TRUE(world.set_aside().has_value());
      EXPECT_FALSE(world.set_aside()->why.empty());
      EXPECT_EQ(text_of(world.set_aside()->kept_as), damaged) << "the old state is kept";
      // The password is drawn only on a fresh start, so the old one here would mean that part of
      // the refused state was kept.
      EXPECT_NE(world.password(), first_password);
      EXPECT_TRUE(world.model().entry_at(Space::personal(), std::string("/") + DemoWorld::kWelcomeFile));
    }
    DemoWorld again(options());
    EXPECT_TRUE(again.continued()) << "the fresh state is read by the run after";
  }
}

// Hands each form straight to the handler function, without the network, on a world without a
// state folder. All cases share that one archive and run in order.
TEST(DemoListingForms, TheFormsChangeTheArchiveAsAColleagueWould) {
  DemoOptions options;
  options.large_files = false;
  DemoWorld world(options);
  ArchiveModel& model = world.model();
  const std::string token = "modulo-della-pagina";
  struct Case {
    const char* name;
    std::map<std::string, std::string> fields;
    std::optional<std::pair<std::string, std::string>> file;  // its name and text
    std::string outcome;
    std::function<bool()> effect;
  };
  const Space personal = Space::personal();
  const Space price_list = Space::shared("101");
  // Order matters: the move of a folder into itself needs the name the earlier rename gave, and
  // the deletion counts on a trash that has not been emptied yet.
  const std::vector<Case> cases = {
      {"an upload into a read-only share",
       {{"azione", "carica"}, {"spazio", "shared:101"}, {"percorso", "/"}},
       std::pair<std::string, std::string>{"Nuovo listino.csv", "voce;prezzo\n"},
       "fatto",
       [&] { return model.entry_at(price_list, "/Nuovo listino.csv").has_value(); }},
      {"an upload over a name in use",
       {{"azione", "carica"}, {"spazio", "personal"}, {"percorso", "/"}},
       std::pair<std::string, std::string>{DemoWorld::kWelcomeFile, "altro\n"},
       "esiste",
       [] { return true; }},
      {"an upload without a file",
       {{"azione", "carica"}, {"spazio", "personal"}, {"percorso", "/Documenti"}},
       std::nullopt,
       "file",
       [] { return true; }},
      {"an overwrite",
       {{"azione", "sovrascrivi"}, {"spazio", "personal"}, {"percorso", "/Benvenuto.txt"}},
       std::pair<std::string, std::string>{"qualsiasi.txt", "nuovo testo\n"},
       "fatto",
       [&] {
         const auto entry = model.entry_at(personal, "/Benvenuto.txt");
         // The new text is 12 bytes with its line end. The uploaded file's own name plays no part:
         // the entry keeps its path.
         return entry && model.content(personal, entry->id)->size() == 12;
       }},
      {"a rename",
       {{"azione", "rinomina"}, {"spazio", "personal"}, {"percorso", "/Progetti/Sito"},
        {"nome", "Sito web"}},
       std::nullopt,
       "fatto",
       [&] { return model.entry_at(personal, "/Progetti/Sito web/idee.txt").has_value(); }},
      {"a rename to a name the server refuses",
       {{"azione", "rinomina"}, {"spazio", "personal"}, {"percorso", "/Progetti"},
        {"nome", "a/b"}},
       std::nullopt,
       "nome",
       [&] { return model.entry_at(personal, "/Progetti").has_value(); }},
      {"a move",
       {{"azione", "sposta"}, {"spazio", "personal"}, {"percorso", "/Documenti/Preventivo 2026.csv"},
        {"destinazione", "/Progetti"}},
       std::nullopt,
       "fatto",
       [&] { return model.entry_at(personal, "/Progetti/Preventivo 2026.csv").has_value(); }},
      {"a move of a folder into itself",
       {{"azione", "sposta"}, {"spazio", "personal"}, {"percorso", "/Progetti"},
        {"destinazione", "/Progetti/Sito web"}},
       std::nullopt,
       "cartella",
       [&] { return model.entry_at(personal, "/Progetti/Sito web").has_value(); }},
      {"a deletion",
       {{"azione", "elimina"}, {"spazio", "personal"}, {"percorso", "/Documenti/Verbale riunione.md"}},
       std::nullopt,
       "fatto",
       [&] {
         // Two items: the draft the seed put there and this file.
         return !model.entry_at(personal, "/Documenti/Verbale riunione.md") &&
                model.trash(personal).size() == 2;
       }},
      {"an emptied trash",
       {{"azione", "svuota_cestino"}, {"spazio", "personal"}},
       std::nullopt,
       "fatto",
       [&] { return model.trash(personal).empty(); }},
      {"an unknown space",
       {{"azione", "elimina"}, {"spazio", "shared:999"}, {"percorso", "/"}},
       std::nullopt,
       "spazio",
       [] { return true; }},
      {"a path with nothing there",
       {{"azione", "elimina"}, {"spazio", "personal"}, {"percorso", "/Nulla"}},
       std::nullopt,
       "percorso",
       [] { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before both posts, so either one moving the feed is noticed.
    const std::string cursor = *model.latest_cursor(personal);
    FormParts parts;
    parts["modulo"] = {token, std::nullopt};
    for (const auto& [name, value] : c.fields) parts[name] = {value, std::nullopt};
    // The case holds name and text, the form part text and name, hence the swap.
    if (c.file) parts["file"] = {c.file->second, c.file->first};
    // Without the page's token nothing is done.
    FormParts forged = parts;
    // Everything but the token is as in the real post, so the refusal can come from nothing else.
    // It answers 303 as well, which is why the unmoved cursor is what shows that the personal
    // archive was left alone.
    forged["modulo"] = {"altro", std::nullopt};
    const PageAnswer refused = archive_listing_post(model, forged, token);
    EXPECT_EQ(refused.status, 303);
    EXPECT_EQ(*model.latest_cursor(personal), cursor);

    const PageAnswer answer = archive_listing_post(model, parts, token);
    EXPECT_EQ(answer.status, 303);
    // Stays false when there is no Location header at all, so a missing redirect fails too.
    bool located = false;
    for (const auto& [name, value] : answer.headers) {
      if (name == "Location") located = value == "?esito=" + c.outcome;
    }
    EXPECT_TRUE(located) << "the outcome " << c.outcome;
    EXPECT_TRUE(c.effect());
    // A change to the personal archive moves its cursor, as another device's would.
    const bool personal_change = c.outcome == "fatto" && c.fields.at("spazio") == "personal" &&
                                 c.fields.at("azione") != "svuota_cestino";
    // Holds in both directions: a refusal, a change to another space and an emptied trash must
    // leave the personal cursor where it was.
    EXPECT_EQ(*model.latest_cursor(personal) != cursor, personal_change);
  }
  // The page says what the last form did, and never writes back what a form sent.
  const PageAnswer page = archive_listing_page(model, "esito=esiste", token,
                                               ui_text::UiLanguage::English);
  EXPECT_NE(page.body.find("use “Overwrite”"), std::string::npos);
  // The page has to carry the token, because its forms send it back in `modulo`.
  EXPECT_NE(page.body.find(token), std::string::npos);
  EXPECT_NE(page.body.find("/Nuovo listino.csv"), std::string::npos);
  EXPECT_EQ(archive_listing_page(model, "esito=<b>", token, ui_text::UiLanguage::English)
                .body.find("<b>"),
            std::string::npos);
}

}  // namespace harness_demo_world_test
}  // namespace
}  // namespace test_support
