// Test support of the application's tests: an application handle over a scratch home of its own
// (configuration folder "<home>/conf/velucarta"), with a manual clock. Header only, for test
// programs that link the application component.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/app.h"
#include "platform/fs/posix_test_support.h"
#include "testing/manual_clock.h"

namespace app::test {

struct ScratchApp {
  platform::std_fs::test::ScratchDir home;
  std::shared_ptr<test_support::ManualClock> clock =
      std::make_shared<test_support::ManualClock>(0, 1'700'000'000);
  App app{AppFolders::from({home.path(), home / "conf", std::nullopt, std::nullopt}), clock};

  std::string config_dir() const { return *app.folders().config_dir(); }
  std::string config_path(std::string_view name) const {
    return config_dir() + "/" + std::string(name);
  }
};

}  // namespace app::test
