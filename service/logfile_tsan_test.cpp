#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"

namespace service::logfile {
namespace {
namespace logfile_tsan_test {

// Many threads log at once across several rotations: every line arrives whole, once, and each
// thread's lines keep their order.
TEST(LogFileThreads, LinesNeverInterleaveOrGetLost) {
  platform::std_fs::test::ScratchDir dir;
  ASSERT_THAT(init(dir.path()), testing_support::IsOk());
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // About 5 MiB in all: two rotations at least, within the four copies kept.
  const std::string padding(1'600, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) {
        std::string message = "t";
        message += std::to_string(t);
        message += " n";
        message += std::to_string(i);
        message += ' ';
        message += padding;
        info(message);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  std::string all;
  for (const char* name : {"velucarta.log.4", "velucarta.log.3", "velucarta.log.2",
                           "velucarta.log.1", "velucarta.log"}) {
    all += dir.read(name).value_or("");
  }
  ASSERT_TRUE(dir.exists("velucarta.log.2"));
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0;
  int count = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    int t = -1;
    int n = -1;
    char tail[2] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + 25, "INFO t%d n%d %1c", &t, &n, tail), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(n, next[t]) << line;
    next[t] = n + 1;
    EXPECT_EQ(line.substr(line.size() - padding.size()), padding);
    EXPECT_EQ(line.size(), 25 + 5 + 1 + std::to_string(t).size() + 2 + std::to_string(n).size() +
                               1 + padding.size());
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace logfile_tsan_test
}  // namespace
}  // namespace service::logfile
