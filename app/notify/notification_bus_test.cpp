// The sending thread over libnotify, against a notification server of the test's own on the
// private session bus this program runs on (dbus-run-session, one bus per test case).
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/notify/notify.h"
#include "app/settings/settings.h"
#include "testing/app/fake_notification_server.h"
#include "testing/expected_matchers.h"
#include "testing/scratch_app.h"
#include "testing/wait_limit.h"

namespace {
namespace notify_notification_bus_test {

using app::Settings;
using app::notify::Notification;
using testing::ElementsAre;
using testing_support::IsOk;
using E = engine::EngineEvent;

class NotificationBus : public testing::Test {
 protected:
  void SetUp() override {
    Settings settings;
    settings.language = "it";
    ASSERT_THAT(Settings::save(scratch_.app, settings), IsOk());
    app::notify::register_service(scratch_.app);
  }

  test_support::FakeNotificationServer server_;
  app::test::ScratchApp scratch_;
};

TEST_F(NotificationBus, TheServerReceivesTheTitleTheBodyAndTheProgramsIcon) {
  app::notify::notify_engine_event(scratch_.app,
                                   {std::string("personal"), std::nullopt,
                                    E{E::Conflict{"Offerte/a.txt", "Offerte/a (1).txt"}}});
  app::notify::test_notification(scratch_.app);
  ASSERT_TRUE(server_.wait_for(2, test_support::wait_limit()));
  EXPECT_THAT(
      server_.received(),
      ElementsAre(
          Notification{"Velucarta", ui_text::text(ui_text::UiLanguage::Italian, "event.conflict",
                                                  {{"path", "Offerte/a.txt"},
                                                   {"conflict_copy", "Offerte/a (1).txt"}})},
          Notification{"Velucarta",
                       "Notifica di prova: le notifiche di Velucarta arrivano su questo "
                       "computer."}));
  // The icon the desktop entry names and the package installs in the icon theme.
  EXPECT_THAT(server_.icons(), ElementsAre("velucarta", "velucarta"));
}

TEST_F(NotificationBus, AServerThatNeverAnswersBlocksNoCallerAndHoldsNoBacklog) {
  server_.hold();
  app::notify::test_notification(scratch_.app);
  ASSERT_TRUE(server_.wait_for(1, test_support::wait_limit()));
  // Every call returns while the first one waits for its answer.
  constexpr int kMore = 3 * static_cast<int>(app::notify::Outbox::kCapacity);
  for (int i = 0; i < kMore; ++i) {
    EXPECT_TRUE(app::notify::show_translated(scratch_.app, "update.available",
                                             {{"version", std::to_string(i)}}));
  }
  EXPECT_EQ(server_.received().size(), 1u);
  const auto outbox = scratch_.app.notifications().outbox();
  EXPECT_EQ(outbox->dropped(), kMore - app::notify::Outbox::kCapacity);

  server_.release();
  ASSERT_TRUE(outbox->wait_until_idle(test_support::wait_limit()));
  const auto received = server_.received();
  ASSERT_EQ(received.size(), 1 + app::notify::Outbox::kCapacity);
  // The newest waited; the oldest were let go.
  EXPECT_EQ(received.back().body, ui_text::text(ui_text::UiLanguage::Italian, "update.available",
                                                {{"version", std::to_string(kMore - 1)}}));
}

}  // namespace notify_notification_bus_test
}  // namespace
