// The demonstration archive: the loopback archive server on the machine's clock, seeded as a
// real organisation's archive would look (a personal archive of a few hundred files in nested
// folders, some large and some with names beyond ASCII, an item in the server's trash; two
// workspaces; a read-only and an editable folder shared by colleagues; a Plesk backup folder),
// with the demonstration account (an e-mail under ".example", a password drawn once) and, when
// asked, a second account with a second sign-in step answered by its recovery code. It is served
// under a host name below "localhost", which reaches 127.0.0.1 on every machine without setup,
// with a certificate authority of its own, the listing page "GET demo/archivio" and its forms.
// The program velucarta_demo_archive serves one (scripts/run); the window tests make one in
// process.
//
// Given a state folder, it keeps there what a later run needs to continue where this one ended:
// "stato.json" (the authority, the accounts' passwords, the sessions, the spaces with their
// trees, change feeds and trash) and "contenuti/" (the files' bytes, one file per digest), written
// by `save` when they changed; it reads them back when it starts. A state it cannot read (damaged,
// or of another format) is set aside, named in `set_aside`, and the archive starts afresh.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/clock.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/model/sign_in_model.h"
#include "testing/test_ca.h"
#include "ui_text/ui_text.h"

namespace test_support {

struct DemoOptions {
  // Listens on this port of 127.0.0.1 (0: a free one).
  int port = 0;
  // Where the state is kept between runs; empty: nowhere.
  std::filesystem::path state_dir;
  // The seed's few files of tens of MB, so a download's progress shows; tests leave them out.
  bool large_files = true;
  // The second account, with a second sign-in step.
  bool two_step = false;
  // The listing page's.
  ui_text::UiLanguage language = ui_text::UiLanguage::Italian;
};

// A state that could not be read, and where it went.
struct SetAsideState {
  std::string why;
  std::filesystem::path kept_as;
};

class DemoWorld {
 public:
  static constexpr const char* kEmail = "demo@velucarta.example";
  static constexpr const char* kTwoStepEmail = "verifica@velucarta.example";
  // The archive's host name: below "localhost", and with a dot before two letters, so the
  // window's automatic address check asks the archive whether it offers the browser sign-in.
  static constexpr const char* kHostName = "velucarta-demo.localhost";
  // A file of the seeded archive, and its text.
  static constexpr const char* kWelcomeFile = "Benvenuto.txt";
  // The seeded workspaces (the first synced from the first choice, the second left to the user),
  // the two shares and their folders' names.
  static constexpr const char* kTeamWorkspaceId = "7";
  static constexpr const char* kTeamWorkspace = "Ufficio tecnico";
  static constexpr const char* kSecondWorkspaceId = "8";
  static constexpr const char* kSecondWorkspace = "Amministrazione";
  static constexpr const char* kReadOnlyShare = "Listino prezzi 2026";
  static constexpr const char* kEditableShare = "Progetto Alfa";

  // A port that cannot be had, or a state folder that cannot be written, throws
  // std::runtime_error.
  explicit DemoWorld(DemoOptions options = {});
  ~DemoWorld();
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  const std::string& password() const { return password_; }
  // The second account's password and recovery code; empty without one.
  const std::string& two_step_password() const { return two_step_password_; }
  const std::string& recovery_code() const { return recovery_code_; }
  std::string typed_url() const { return server_->typed_url(); }
  std::string listing_url() const { return typed_url() + "/demo/archivio"; }
  const TestCa& ca() const { return *ca_; }
  ArchiveModel& model() { return model_; }
  SignInModel& sign_in() { return sign_in_; }
  ArchiveServer& server() { return *server_; }
  // Whether the state was read back from the state folder.
  bool continued() const { return continued_; }
  const std::optional<SetAsideState>& set_aside() const { return set_aside_; }

  // Writes the state into the state folder when it changed since the last write (nothing
  // without one); false when it could not be written.
  bool save();

 private:
  bool restore(const std::filesystem::path& file);
  void seed(bool large_files);

  const DemoOptions options_;
  platform::SystemClock clock_;
  ArchiveModel model_{clock_};
  SignInModel sign_in_{clock_};
  std::unique_ptr<TestCa> ca_;
  std::string password_;
  std::string two_step_password_;
  std::string recovery_code_;
  bool continued_ = false;
  std::optional<SetAsideState> set_aside_;
  std::unique_ptr<ArchiveServer> server_;
  std::string saved_;               // the state document as last written
  std::set<std::string> contents_;  // digests whose bytes lie in contenuti/
};

}  // namespace test_support
