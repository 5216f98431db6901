/*
 * Runs the two update commands through a real dispatcher against a scripted release site, and
 * compares the exact answers the page would get. Each row of the table builds its own world,
 * prepares it, invokes one command, compares the answers and then checks the traces left in the
 * site's log, the shell's calls and the program's folder. Rows that install first need a check to
 * leave a release pending. After every install command, whatever its outcome, nothing may be
 * pending any more.
 */
#include "app/commands/update_commands.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "app/updates/check.h"
#include "testing/app/update_world.h"

namespace app::commands {
namespace {
namespace commands_update_commands_test {

using shell::AnswerKind;
using test_support::PublishedRelease;
using test_support::SiteAnswer;
using test_support::UpdateWorld;
using test_support::UpdateWorldOptions;
using testing::ElementsAre;
using testing::IsEmpty;

using Answer = std::pair<AnswerKind, std::string>;

// Every answer of one invoke; the pool's jobs run at once on the calling thread, so they have all
// come when the dispatcher returns.
std::vector<Answer> invoke(const App& app, std::string command) {
  // Shared with the reply instead of captured by reference: after a restart the resolver is
  // withheld until the process ends, so the reply can outlive this call.
  auto answers = std::make_shared<std::vector<Answer>>();
  // Neither command reads arguments, so an empty object serves for both.
  shell::Invocation invocation{std::move(command), "{}", std::string(kMainWindowLabel),
                               shell::Reply([answers](AnswerKind kind, std::string json) {
                                 answers->emplace_back(kind, std::move(json));
                               })};
  const Dispatcher dispatcher(
      DispatchOptions{.run_task = [](TaskPool::Job job) { job(); }, .before_body = {}});
  EXPECT_TRUE(dispatcher.invoke(app, invocation));
  return *answers;
}

// Returns a copy and leaves the release where it is, unlike the install, which takes it out.
std::optional<updates::PendingUpdate> pending(const UpdateWorld& world) {
  return world.app.state().pending_update.with([](auto& p) { return p; });
}

// Cuts the site's base address off the front, leaving the path under which the site serves the
// package. The package's URL must therefore begin with that address.
std::string package_path(const UpdateWorld& world, const PublishedRelease& release) {
  return release.package_url.substr(world.site.url().size());
}

// 1.7.4 published and, after a check, pending.
PublishedRelease make_pending(UpdateWorld& world) {
  // The settings come first, as the check has to look at this site and channel. It is called
  // directly, not through the command, so the only answers a row sees are those of its own
  // command.
  world.set_settings("stable", world.site.url());
  const PublishedRelease release = world.publish("stable", "1.7.4");
  EXPECT_EQ(updates::check(world.app, world.key).result,
            updates::UpdateResult(updates::UpdateResult::Available));
  return release;
}

// The check time is a fixed number, so the whole answer can be compared as text; this works only
// because the world's clock does not move.
const std::string kAvailable =
    R"({"enabled":true,"checking":false,"last_check":1700000000000,"result":"available",)"
    R"("version":"1.7.4","notes":{"en":"Notes of 1.7.4","it":"Note della versione"},)"
    R"("channel":"stable","manual":false})";
const std::string kInternal = R"({"kind":"internal"})";

// One case: `before` prepares the world, `command` is invoked once, and its `answers` must match
// in number, kind and text. An empty list means that the command must stay silent.
struct Row {
  std::string name;
  UpdateWorldOptions options;
  std::function<void(UpdateWorld&)> before;
  std::string command;
  std::vector<Answer> answers;
  // What else holds afterwards.
  std::function<void(UpdateWorld&)> after;
};

TEST(UpdateCommands, AnswerAsThePageExpects) {
  const Row rows[] = {
      {.name = "a check without a key answers the stored status and asks nothing",
       .options = {.key_configured = false},
       .before =
           [](UpdateWorld& w) {
             // The settings name another channel than the one published to. The answer must show
             // `beta`, which proves that it was read from the stored status.
             w.set_settings("beta", w.site.url());
             w.publish("stable", "1.7.4");
             // Called after the settings are written, so that the stored status carries their
             // channel; the false comes back as `enabled`.
             updates::init_status(w.app, false);
           },
       .command = "check_updates",
       .answers = {{AnswerKind::Resolve,
                    R"({"enabled":false,"checking":false,"last_check":null,"result":"never",)"
                    R"("version":null,"notes":{},"channel":"beta","manual":false})"}},
       .after =
           [](UpdateWorld& w) {
             // A release was there to be found, so the empty log shows that the check was never
             // made, not that it came back with nothing.
             EXPECT_THAT(w.site.request_log(), IsEmpty());
             EXPECT_THAT(w.shell->calls(), IsEmpty());
             EXPECT_FALSE(pending(w).has_value());
           }},
      {.name = "a check finds a release and leaves it pending",
       .options = {},
       .before =
           [](UpdateWorld& w) {
             w.set_settings("stable", w.site.url());
             w.publish("stable", "1.7.4");
             updates::init_status(w.app, true);
           },
       .command = "check_updates",
       .answers = {{AnswerKind::Resolve, kAvailable}},
       .after =
           [](UpdateWorld& w) {
             EXPECT_TRUE(pending(w).has_value());
             // Counts the events since the world was made, so those of the preparation would be
             // included as well as those of the command.
             EXPECT_EQ(w.shell->calls_of("emit_all").size(), 3u);
           }},
      {.name = "a check that fails answers its status, not a rejection",
       .options = {},
       .before =
           [](UpdateWorld& w) {
             w.set_settings("stable", w.site.url());
             // The site refuses the release description itself. The failed check still records its
             // time in `last_check`, and the version stays null.
             w.site.script("/stable/latest.json", {SiteAnswer::with_status(503)});
             updates::init_status(w.app, true);
           },
       .command = "check_updates",
       .answers = {{AnswerKind::Resolve,
                    R"({"enabled":true,"checking":false,"last_check":1700000000000,)"
                    R"("result":"failed","version":null,"notes":{},"channel":"stable",)"
                    R"("manual":false})"}},
       .after = [](UpdateWorld&) {}},
      {.name = "an install with nothing pending answers null",
       .options = {},
       .before = [](UpdateWorld& w) { w.publish("stable", "1.7.4"); },
       .command = "install_update",
       .answers = {{AnswerKind::Resolve, "null"}},
       .after =
           [](UpdateWorld& w) {
             // A release is published but no check has found it. The install does not look for one
             // itself, so it answers null without a request.
             EXPECT_THAT(w.site.request_log(), IsEmpty());
             EXPECT_THAT(w.shell->calls(), IsEmpty());
           }},
      {.name = "an install of a tampered package rejects and puts nothing back",
       .options = {},
       .before =
           [](UpdateWorld& w) {
             const PublishedRelease release = make_pending(w);
             // One byte more than was published is enough for the package to be refused before the
             // install step.
             w.site.put(package_path(w, release), release.package + "#");
           },
       .command = "install_update",
       .answers = {{AnswerKind::Reject, kInternal}},
       .after =
           [](UpdateWorld& w) {
             EXPECT_EQ(w.program_bytes(), UpdateWorld::kOldProgram);
             // The folder holds the program alone, so the refused package left no file beside it.
             EXPECT_THAT(w.program_folder(), ElementsAre("velucarta"));
             EXPECT_TRUE(w.shell->calls_of("restart").empty());
           }},
      {.name = "an install whose package is missing rejects",
       .options = {},
       .before = [](UpdateWorld& w) { w.site.remove(package_path(w, make_pending(w))); },
       .command = "install_update",
       .answers = {{AnswerKind::Reject, kInternal}},
       .after =
           [](UpdateWorld& w) {
             // The download fails here, so neither the verification nor the install is reached and
             // the old program stays.
             EXPECT_EQ(w.program_bytes(), UpdateWorld::kOldProgram);
             EXPECT_TRUE(w.shell->calls_of("restart").empty());
           }},
      {.name = "an install replaces the program, restarts it and answers nothing",
       .options = {},
       .before = [](UpdateWorld& w) { (void)make_pending(w); },
       .command = "install_update",
       .answers = {},
       .after =
           [](UpdateWorld& w) {
             // The file already has the new bytes although the restart is only recorded by the
             // shell: the replacement comes before the restart, not with it.
             EXPECT_EQ(w.program_bytes(), UpdateWorld::package_of("1.7.4"));
             EXPECT_THAT(w.program_folder(), ElementsAre("velucarta"));
             EXPECT_EQ(w.shell->calls_of("restart").size(), 1u);
             // Nothing is left to install a second time.
             EXPECT_THAT(invoke(w.app, "install_update"),
                         ElementsAre(Answer{AnswerKind::Resolve, "null"}));
           }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh world for each row keeps pending releases, request logs and shell calls from leaking
    // into the next one.
    UpdateWorld world(row.options);
    row.before(world);

    EXPECT_EQ(invoke(world.app, row.command), row.answers);
    // The release is taken out before the download begins, so it is gone after a failure too. The
    // check rows are left out because a successful check must leave it pending.
    if (row.command == "install_update") {
      EXPECT_FALSE(pending(world).has_value());
    }
    row.after(world);
  }
}

}  // namespace commands_update_commands_test
}  // namespace
}  // namespace app::commands
