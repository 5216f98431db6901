/*
 * Runs the notification entry points against a recording backend and a scratch app whose clock the
 * tests move by hand. Settings go through the real file, so each test saves them before it sends
 * an event. What was shown is read only after the sending thread has gone idle.
 */
#include "app/notify/notify.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "testing/expected_matchers.h"
#include "testing/scratch_app.h"

namespace {
namespace notify_notify_test {

using app::Settings;
using app::notify::Notification;
using testing::ElementsAre;
using E = engine::EngineEvent;

// What the backend was given, written on the sending thread and read on the test's thread.
struct Shown {
  std::mutex mutex;  // guards list
  std::vector<Notification> list;
};

// Stands in for the desktop: it appends each notification to the shared list and reports success.
class RecordingBackend final : public app::notify::Backend {
 public:
  explicit RecordingBackend(std::shared_ptr<Shown> shown) : shown_(std::move(shown)) {}
  std::expected<void, std::string> show(const Notification& notification) override {
    std::lock_guard lock(shown_->mutex);
    shown_->list.push_back(notification);
    return {};
  }

 private:
  std::shared_ptr<Shown> shown_;
};

class Notify : public testing::Test {
 protected:
  // Installed in the constructor's body, when both members below exist; the backend gets its own
  // share of the list.
  Notify() { scratch_.app.notifications().install(std::make_unique<RecordingBackend>(shown_)); }

  void save(const Settings& settings) {
    ASSERT_THAT(Settings::save(scratch_.app, settings), testing_support::IsOk());
  }

  // Waits for the outbox first, because posting returns before the sending thread has shown
  // anything; ten seconds is only the upper bound. The check is an EXPECT since an ASSERT cannot
  // be used in a function that returns a value.
  std::vector<Notification> shown() {
    EXPECT_TRUE(scratch_.app.notifications().outbox()->wait_until_idle(std::chrono::seconds(10)));
    std::lock_guard lock(shown_->mutex);
    return shown_->list;
  }

  app::test::ScratchApp scratch_;
  std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();
};

service::ServiceEvent conflict() {
  return {std::string("personal"), std::nullopt, E{E::Conflict{"a.txt", "a (1).txt"}}};
}

TEST_F(Notify, AnEventBecomesItsTextUnderTheCataloguesTitleInTheSettingsLanguage) {
  Settings settings;
  settings.language = "it";
  save(settings);
  app::notify::notify_engine_event(scratch_.app, conflict());
  const std::vector<Notification> got = shown();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, "Velucarta");
  EXPECT_EQ(got[0].body, ui_text::text(ui_text::UiLanguage::Italian, "event.conflict",
                                       {{"path", "a.txt"}, {"conflict_copy", "a (1).txt"}}));
  EXPECT_NE(got[0].body.find("a (1).txt"), std::string::npos);
}

TEST_F(Notify, ASwitchChangedInTheFileAppliesToTheNextNotification) {
  Settings settings;
  settings.language = "en";
  settings.notify_conflicts = false;
  save(settings);
  app::notify::notify_engine_event(scratch_.app, conflict());
  // No restart or reload lies between the two events: the second one must read the file again to
  // see this.
  settings.notify_conflicts = true;
  save(settings);
  app::notify::notify_engine_event(scratch_.app, conflict());
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(Notify, SnoozeIsComparedWithTheWallClock) {
  Settings settings;
  settings.language = "en";
  settings.notify_snooze_until_ms =
      static_cast<std::int64_t>(scratch_.clock->unix_ms()) + 3'600'000;
  save(settings);
  EXPECT_FALSE(app::notify::show_translated(scratch_.app, "update.available", {{"version", "2"}}));
  // The wipe notice gets through the snooze that holds back the update notice.
  EXPECT_TRUE(app::notify::show_translated(scratch_.app, "notify.device_wiped"));
  // Lands exactly on the snooze's end, so the end itself must already count as over.
  scratch_.clock->advance(3'600'000);
  EXPECT_TRUE(app::notify::show_translated(scratch_.app, "update.available", {{"version", "2"}}));
  const std::vector<Notification> got = shown();
  ASSERT_EQ(got.size(), 2u);
  // Entry 0 is the wipe notice; the update refused during the snooze never reached the list.
  EXPECT_EQ(got[1].body,
            ui_text::text(ui_text::UiLanguage::English, "update.available", {{"version", "2"}}));
}

TEST_F(Notify, TheErrorLimitRunsOnTheMonotonicClockAndMovesWhileSilenced) {
  Settings settings;
  settings.language = "en";
  settings.notify_errors = false;
  save(settings);
  const service::ServiceEvent error{std::string("personal"), std::nullopt,
                                    E{E::ItemError{"a", engine::SyncError::Server{}}}};
  app::notify::notify_engine_event(scratch_.app, error);  // passes the limit, then silenced
  settings.notify_errors = true;
  save(settings);
  scratch_.clock->advance(30'000);
  app::notify::notify_engine_event(scratch_.app, error);  // within the minute of the silenced one
  // Now 61,000 ms after the first error, past its minute, but only 31,000 ms after the second. The
  // third is shown only if the refused second one did not start a new minute.
  scratch_.clock->advance(31'000);
  app::notify::notify_engine_event(scratch_.app, error);
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(Notify, TheTestNotificationShowsWhileSwitchedOffOrSnoozed) {
  Settings settings;
  settings.language = "it";
  settings.notifications = false;
  // The largest value keeps the snooze from ever running out, on top of the main switch being off.
  settings.notify_snooze_until_ms = INT64_MAX;
  save(settings);
  app::notify::test_notification(scratch_.app);
  EXPECT_THAT(shown(), ElementsAre(Notification{
                           "Velucarta",
                           "Notifica di prova: le notifiche di Velucarta arrivano su questo "
                           "computer."}));
}

TEST_F(Notify, AnUnreadableSettingsFileShowsEverything) {
  // No save has run in this test, and an ofstream does not create missing folders.
  ASSERT_TRUE(std::filesystem::create_directories(scratch_.config_dir()));
  {
    std::ofstream out(scratch_.config_path(Settings::kFileName));
    // Cut off in the middle of a value, so parsing fails and loading falls back to the default
    // settings, not to the false begun here. Leaving the block closes the stream, so the bytes are
    // in the file before the event reads it.
    out << "{\"notifications\": fals";
  }
  app::notify::notify_engine_event(scratch_.app, conflict());
  EXPECT_EQ(shown().size(), 1u);
}

// A plain TEST, because the fixture above would install a backend.
TEST(NotifyWithoutBackend, NothingIsHandedOnBeforeTheServiceIsRegistered) {
  app::test::ScratchApp scratch;
  EXPECT_FALSE(app::notify::show_translated(scratch.app, "notify.device_wiped"));
  EXPECT_EQ(scratch.app.notifications().outbox(), nullptr);
}

}  // namespace notify_notify_test
}  // namespace
