// `bash scripts/run` as a user starts it, under a virtual display (scripts/with-desktop), with
// the demonstration's folder in a scratch folder: the demonstration archive and the program
// start as in a user's run, files go both ways (the listing page's forms included), ending the
// script by its PID ends all it started, and a rerun continues where the first run ended. Every wait watches an effect (the files, the log, the listing page) and is bounded
// by VELUCARTA_E2E_WAIT_SECONDS.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs/posix_test_support.h"
#include "testing/harness/demo_world.h"
#include "testing/wait_limit.h"

extern char** environ;

namespace app::shell {
namespace {
namespace gtk_demo_run_test {

using Clock = std::chrono::steady_clock;

std::chrono::seconds patience() { return test_support::wait_limit(); }

// Whether `done` came to hold within the bound, asked again every 50 ms (some of the effects
// are asked of a server over TLS).
template <typename Done>
bool within(Done done) {
  const auto until = Clock::now() + patience();
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A port of 127.0.0.1 free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The process's environment with `set` applied (an empty value removes the variable).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : set) replaced = replaced || key == name;
    if (!replaced) out.push_back(text);
  }
  for (const auto& [key, value] : set) {
    if (!value.empty()) out.push_back(key + "=" + value);
  }
  return out;
}

// A child with its output in `log`.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& each : command) argv.push_back(const_cast<char*>(each.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& each : environment) envp.push_back(const_cast<char*>(each.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0);
  return failed == 0 ? pid : -1;
}

// The child's exit status once it ended within the bound; none otherwise.
std::optional<int> exit_status(pid_t pid) {
  std::optional<int> status;
  within([&] {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  });
  return status;
}

// The parent of a process, from /proc; none once it has gone (or is only a zombie).
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return std::nullopt;
  return std::stoi(stat.substr(close + 4));
}

// Every living process below `root`.
std::set<pid_t> descendants(pid_t root) {
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      const auto parent = parent_of(pid);
      if (parent && found.contains(*parent) && found.insert(pid).second) grew = true;
    }
  }
  found.erase(root);
  return found;
}

// Ends the run as closing the terminal would, and says whether every process it had started
// (those in `started`) went with it.
bool ends_with_everything_it_started(pid_t script, const std::set<pid_t>& started) {
  if (::kill(script, SIGTERM) != 0 || !exit_status(script).has_value()) return false;
  return within([&] {
    for (pid_t pid : started) {
      if (parent_of(pid)) return false;
    }
    return true;
  });
}

class DemoRunTest : public ::testing::Test {
 protected:
  std::vector<std::string> run_command(std::vector<std::string> options) const {
    std::vector<std::string> command{"/bin/bash", std::string(VELUCARTA_SOURCE) + "/scripts/run"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
  }

  platform::std_fs::test::ScratchDir scratch_;
  const std::filesystem::path demo_ = std::filesystem::path(scratch_.path()) / "demo";
  const std::filesystem::path output_ = std::filesystem::path(scratch_.path()) / "uscita.txt";
  const std::vector<std::pair<std::string, std::string>> demo_environment_{
      {"VELUCARTA_DEMO_DIR", demo_.string()},
      {"VELUCARTA_DEMO_PORT", std::to_string(free_port())},
      {"VELUCARTA_BUILD_DIR", VELUCARTA_TREE},
      {"VELUCARTA_JOBS", "1"},
      {"VELUCARTA_DEMO_LARGE_FILES", "0"},
      {"LANGUAGE", "en"}};
};

// Every file below `folder` with its inode and modification time, which a download replaces.
std::map<std::string, std::pair<ino_t, std::int64_t>> files_below(const std::filesystem::path& folder) {
  std::map<std::string, std::pair<ino_t, std::int64_t>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (!entry.is_regular_file() || ::stat(entry.path().c_str(), &info) != 0) continue;
    out[entry.path().lexically_relative(folder).string()] = {
        info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                         info.st_mtim.tv_nsec};
  }
  return out;
}

TEST_F(DemoRunTest, TheDemonstrationSyncsBothWaysTakesItsFormsAndARerunKeepsEverything) {
  const std::filesystem::path synced = demo_ / "Velucarta";
  const std::filesystem::path log = demo_ / "data/velucarta/logs/velucarta.log";
  const std::filesystem::path ready = demo_ / "archivio/pronto";
  httplib::SSLClient archive("127.0.0.1", std::stoi(demo_environment_[1].second));
  archive.set_ca_cert_path((demo_ / "archivio/ca.pem").c_str());
  archive.enable_server_certificate_verification(true);
  auto listed = [&](const std::string& path) {
    const auto page = archive.Get("/demo/archivio");
    return page && page->status == 200 && page->body.find(path) != std::string::npos;
  };
  // A form of the listing page, sent as the browser sends it, with the page's own token.
  auto post_form = [&](httplib::MultipartFormDataItems fields) {
    const auto page = archive.Get("/demo/archivio");
    std::smatch token;
    const std::string body = page ? page->body : "";
    EXPECT_TRUE(std::regex_search(body, token, std::regex("name=\"modulo\" value=\"([^\"]+)\"")));
    fields.push_back({"modulo", token.size() > 1 ? token[1].str() : "", "", ""});
    const auto answer = archive.Post("/demo/archivio", fields);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 303);
    EXPECT_EQ(answer->get_header_value("Location"), "?esito=fatto");
  };

  // The first run: the seeded archive arrives, workspaces, shares and the Plesk folder with it.
  pid_t script = spawn(run_command({"--sign-in"}), environment_with(demo_environment_), output_);
  ASSERT_GT(script, 0);
  EXPECT_TRUE(within([&] {
    return std::filesystem::exists(ready) &&
           text_of(log).find((demo_ / "archivio/ca.pem").string()) != std::string::npos;
  })) << text_of(output_) << text_of(log);
  const std::string ready_text = text_of(ready);
  EXPECT_NE(ready_text.find(std::string("email=") + test_support::DemoWorld::kEmail),
            std::string::npos);
  EXPECT_NE(ready_text.find("indirizzo=https://velucarta-demo.localhost:"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(ready).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  for (const char* path :
       {"Benvenuto.txt", "Società e località/日本の取引先.txt",
        "Workspaces/Ufficio tecnico/Procedure/Manutenzione.md",
        "Shared with me/Listino prezzi 2026 (from Giulia Bianchi)/Condizioni.md",
        "Shared with me/Progetto Alfa (from Marco Verdi)/Note condivise.txt",
        "Backup Plesk/velucarta-demo.example/backup_2026-12-14.tar"}) {
    EXPECT_TRUE(within([&] { return std::filesystem::exists(synced / path); }))
        << path << "\n" << text_of(output_);
  }
  EXPECT_FALSE(std::filesystem::exists(synced / "Workspaces/Amministrazione"))
      << "the second workspace waits for the user";

  // Both ways: a file saved here reaches the archive; the forms' upload and deletion reach here.
  std::ofstream(synced / "Dal test.txt") << "arrivato dal computer\n";
  EXPECT_TRUE(within([&] { return listed("/Dal test.txt"); })) << "the file on the listing page";
  post_form({{"azione", "carica", "", ""},
             {"spazio", "personal", "", ""},
             {"percorso", "/Documenti", "", ""},
             {"file", "caricato dal modulo\n", "Dal modulo.txt", "text/plain"}});
  EXPECT_TRUE(within([&] {
    return text_of(synced / "Documenti/Dal modulo.txt") == "caricato dal modulo\n";
  })) << text_of(log);
  post_form({{"azione", "elimina", "", ""},
             {"spazio", "personal", "", ""},
             {"percorso", "/Documenti/Verbale riunione.md", "", ""}});
  EXPECT_TRUE(within([&] { return !std::filesystem::exists(synced / "Documenti/Verbale riunione.md"); }))
      << text_of(log);

  std::set<pid_t> started_processes = descendants(script);
  EXPECT_GE(started_processes.size(), 2u) << "the archive and the program";
  EXPECT_TRUE(ends_with_everything_it_started(script, started_processes))
      << "a process the run started is left behind";
  EXPECT_FALSE(std::filesystem::exists(ready)) << "the archive ends with the run";

  // A file saved while nothing runs, then the same command again on the same folder: the
  // archive continues where it was, so nothing comes down again and nothing goes away.
  const auto before = files_below(synced);
  std::ofstream(synced / "Tra le due.txt") << "salvato fra le due volte\n";
  const std::size_t first_log = text_of(log).size();
  script = spawn(run_command({"--sign-in"}), environment_with(demo_environment_), output_);
  ASSERT_GT(script, 0);
  EXPECT_TRUE(within([&] { return listed("/Tra le due.txt"); })) << text_of(output_);
  EXPECT_NE(text_of(output_).find("(continuing from last time)"), std::string::npos)
      << text_of(output_);
  auto after = files_below(synced);
  after.erase("Tra le due.txt");
  EXPECT_EQ(after, before) << "a file was downloaded again or removed";
  const std::string second_log = text_of(log).substr(first_log);
  EXPECT_EQ(second_log.find("direction: Download"), std::string::npos) << second_log;

  EXPECT_TRUE(ends_with_everything_it_started(script, descendants(script)))
      << "a process the second run started is left behind";
}

// Every folder and file the program writes under the configuration, data and cache homes and in
// the synced folder, with the mode each must have; the first row a path matches holds. "*" is
// one name, a trailing "/**" everything below. What the web view and the desktop's libraries
// keep inside a folder of ours is theirs to lay out, closed to others by that folder.
struct ModeRow {
  enum class Kind { Folder, File, Theirs };
  const char* pattern;
  Kind kind;
  mode_t mode = 0;
  bool required = false;  // the signed-in run that synced a file always writes it
};

const ModeRow kModeTable[] = {
    {"config/velucarta", ModeRow::Kind::Folder, 0700, true},
    {"config/velucarta/impostazioni.json", ModeRow::Kind::File, 0600, true},
    {"config/velucarta/**", ModeRow::Kind::File, 0600},
    // The desktop's bookmarks: the toolkit's folder, the user's file.
    {"config/gtk-3.0", ModeRow::Kind::Folder, 0700},
    {"config/gtk-3.0/bookmarks", ModeRow::Kind::File, 0644},
    {"config/autostart", ModeRow::Kind::Folder, 0755},
    {"config/autostart/velucarta.desktop", ModeRow::Kind::File, 0644},
    {"data/velucarta", ModeRow::Kind::Folder, 0700, true},
    {"data/velucarta/EBWebView", ModeRow::Kind::Folder, 0700, true},
    {"data/velucarta/EBWebView/**", ModeRow::Kind::Theirs},
    {"data/velucarta/logs", ModeRow::Kind::Folder, 0700, true},
    {"data/velucarta/logs/velucarta.log", ModeRow::Kind::File, 0600, true},
    {"data/velucarta/stati", ModeRow::Kind::Folder, 0700, true},
    {"data/velucarta/stati/*", ModeRow::Kind::Folder, 0700, true},
    {"data/velucarta/stati/*/stato.db", ModeRow::Kind::File, 0600, true},
    {"data/velucarta/stati/*/binding.json", ModeRow::Kind::File, 0600, true},
    {"data/velucarta/stati/*/servizio.lock", ModeRow::Kind::File, 0600, true},
    {"data/velucarta/**", ModeRow::Kind::File, 0600},
    {"cache/velucarta", ModeRow::Kind::Folder, 0700, true},
    {"cache/velucarta/**", ModeRow::Kind::Theirs},
    // The desktop's libraries under the cache home (shaders, fonts, media plugins).
    {"cache/*", ModeRow::Kind::Theirs},
    {"cache/*/**", ModeRow::Kind::Theirs},
    // The synced folder and what the sync writes there: the user's files, as the user makes them.
    {"Velucarta", ModeRow::Kind::Folder, 0755, true},
    {"Velucarta/.~sync-owner", ModeRow::Kind::File, 0644, true},
    // What the client keeps read-only: the shares, which it opens read-only, and the backups;
    // a share's marker is the client's own file beside them.
    {"Velucarta/Shared with me/*/.~sync-share", ModeRow::Kind::File, 0644},
    {"Velucarta/Shared with me/*/**", ModeRow::Kind::File, 0444},
    {"Velucarta/Backup Plesk/*/**", ModeRow::Kind::File, 0444},
    {"Velucarta/**", ModeRow::Kind::File, 0644},
};

bool matches(std::string_view pattern, const std::string& path) {
  if (!pattern.ends_with("/**")) {
    return fnmatch(std::string(pattern).c_str(), path.c_str(), FNM_PATHNAME) == 0;
  }
  // The base's names, then at least one more.
  const std::string base(pattern.substr(0, pattern.size() - 3));
  std::size_t end = 0;
  for (std::size_t names = std::count(base.begin(), base.end(), '/') + 1; names > 0; --names) {
    end = path.find('/', end == 0 ? 0 : end + 1);
    if (end == std::string::npos) return false;
  }
  return fnmatch(base.c_str(), path.substr(0, end).c_str(), FNM_PATHNAME) == 0;
}

// What differs from the table under `top`: entries no row knows, wrong modes, missing ones.
std::vector<std::string> mode_faults(const std::filesystem::path& top) {
  std::vector<std::string> faults;
  std::set<const ModeRow*> seen;
  for (const char* home : {"config", "data", "cache", "Velucarta"}) {
    std::vector<std::filesystem::path> entries{top / home};
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(top / home, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      entries.push_back(it->path());
    }
    // A walk cut short would leave what follows unseen.
    if (error) faults.push_back("cannot walk " + entries.back().string() + ": " + error.message());
    for (const std::filesystem::path& entry : entries) {
      const std::string path = entry.lexically_relative(top).string();
      if (path == "config" || path == "data" || path == "cache") continue;  // the script's
      struct stat st {};
      if (::lstat(entry.c_str(), &st) != 0) continue;  // gone meanwhile: a web view's temporary
      const bool folder = S_ISDIR(st.st_mode);
      const mode_t mode = st.st_mode & 07777;
      const ModeRow* row = nullptr;
      for (const ModeRow& each : kModeTable) {
        // A "/**" row holds for the folders below as for the files.
        const bool kind_fits = each.kind == ModeRow::Kind::Theirs ||
                               std::string_view(each.pattern).ends_with("/**") ||
                               (each.kind == ModeRow::Kind::Folder) == folder;
        if (kind_fits && matches(each.pattern, path)) {
          row = &each;
          break;
        }
      }
      if (row == nullptr) {
        faults.push_back("no row for " + path);
        continue;
      }
      seen.insert(row);
      if (row->kind == ModeRow::Kind::Theirs) continue;
      // Below a "/**" row, folders are the owner's alone where files are 0600, and 0755 where
      // files are the user's 0644 or kept read-only.
      const mode_t wanted = folder && row->kind == ModeRow::Kind::File
                                ? (row->mode == 0600 ? 0700 : 0755)
                                : row->mode;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        faults.push_back(path + " is neither a folder nor a file");
      } else if (mode != wanted) {
        char text[64];
        std::snprintf(text, sizeof text, " is %04o, not %04o", mode, wanted);
        faults.push_back(path + text);
      }
    }
  }
  for (const ModeRow& row : kModeTable) {
    if (row.required && !seen.contains(&row))
      faults.push_back(std::string("missing ") + row.pattern);
  }
  return faults;
}

// Under the usual umask the program's own folders and files are its owner's alone, the user's
// keep the usual modes, and nothing else appears.
TEST_F(DemoRunTest, EveryFolderAndFileTheProgramWritesHasItsMode) {
  const platform::std_fs::test::ScopedUmask usual(022);
  const pid_t script =
      spawn(run_command({"--sign-in"}), environment_with(demo_environment_), output_);
  ASSERT_GT(script, 0);
  const std::filesystem::path synced = demo_ / "Velucarta";
  EXPECT_TRUE(within([&] {
    return text_of(synced / test_support::DemoWorld::kWelcomeFile).starts_with("Questo è");
  })) << text_of(output_);
  std::filesystem::create_directory(synced / "Cartella del test");
  std::ofstream(synced / "Cartella del test/Dal test.txt") << "arrivato dal computer\n";
  httplib::SSLClient archive("127.0.0.1", std::stoi(demo_environment_[1].second));
  archive.set_ca_cert_path((demo_ / "archivio/ca.pem").c_str());
  archive.enable_server_certificate_verification(true);
  EXPECT_TRUE(within([&] {
    const auto page = archive.Get("/demo/archivio");
    return page && page->status == 200 && page->body.find("Dal test.txt") != std::string::npos;
  })) << "the file on the listing page";
  // The window has started (the sign-in before it syncs too): its web view's folders are there.
  EXPECT_TRUE(within([&] {
    return std::filesystem::is_directory(demo_ / "data/velucarta/EBWebView") &&
           std::filesystem::is_directory(demo_ / "cache/velucarta");
  })) << text_of(output_);
  // What the program writes as it ends is in the table too.
  EXPECT_TRUE(ends_with_everything_it_started(script, descendants(script)))
      << "a process the run started is left behind";
  EXPECT_EQ(mode_faults(demo_), std::vector<std::string>{});
}

// What the run and the program refuse, each with its message and no window.
TEST_F(DemoRunTest, WhatCannotRunStopsWithItsMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::vector<std::pair<std::string, std::string>> environment;
    int status;
    std::string message;
  };
  const std::string missing = (demo_ / "nessuna-autorita.pem").string();
  std::vector<std::pair<std::string, std::string>> no_display = demo_environment_;
  no_display.insert(no_display.end(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  std::vector<std::pair<std::string, std::string>> in_italian = demo_environment_;
  in_italian.back() = {"LANGUAGE", "it_IT"};
  const std::vector<Case> cases = {
      {"the run without a display", run_command({}), no_display, 1, "no graphical session"},
      {"the program with a missing authority file",
       {VELUCARTA_PROGRAM},
       {{"VELUCARTA_DEMO_CA_FILE", missing}},
       1,
       "VELUCARTA_DEMO_CA_FILE: il file " + missing + " non si può leggere"},
      {"an unknown option", run_command({"--nessuna"}), demo_environment_, 2,
       "unknown option: --nessuna"},
      {"an unknown option for an Italian user", run_command({"--nessuna"}), in_italian, 2,
       "opzione sconosciuta: --nessuna"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = spawn(c.command, environment_with(c.environment), output_);
    ASSERT_GT(child, 0);
    EXPECT_EQ(exit_status(child), c.status);
    EXPECT_NE(text_of(output_).find(c.message), std::string::npos) << text_of(output_);
  }
  EXPECT_FALSE(std::filesystem::exists(demo_ / "archivio/pronto"));
}

}  // namespace gtk_demo_run_test
}  // namespace
}  // namespace app::shell
