// The log path is the process's own: this suite has a start of its own (service/CMakeLists.txt),
// and its first cases run before any other sets it.
#include "service/logfile.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/proxy/decide.h"
#include "platform/fs/posix_test_support.h"
#include "testing/expected_matchers.h"
#include "testing/manual_clock.h"

namespace service::logfile {
namespace {
namespace logfile_test {

using platform::std_fs::test::ScratchDir;
using ::testing::Field;
using ::testing::Optional;
using testing_support::IsErrorThat;
using testing_support::IsOk;

// Lines of a log text, each without its line feed; fails when the text does not end in one.
std::vector<std::string> lines_of(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The line without its timestamp, after checking the timestamp's shape (a four-digit year).
std::string after_timestamp(const std::string& line) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ ";
  bool fits = line.size() >= kShape.size();
  for (std::size_t i = 0; fits && i < kShape.size(); ++i) {
    fits = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                            : line[i] == kShape[i];
  }
  EXPECT_TRUE(fits) << line;
  return fits ? line.substr(kShape.size()) : line;
}

// A log file of `size` bytes whose first line names it, so that its copies can be told apart.
void fill_log(const std::string& path, const std::string& first_line, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, first_line.data(), first_line.size()),
            static_cast<ssize_t>(first_line.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// The length of an "INFO" line of `message`: timestamp, blank, level, blank, message, line feed.
off_t info_line_size(std::string_view message) {
  return static_cast<off_t>(24 + 1 + 4 + 1 + message.size() + 1);
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(LogFile, DropsEveryLineBeforeInit) {
  ScratchDir dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(current_path(), std::nullopt);
  info("prima");
  write_line(kError, "prima");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LogFile, FailedInitChangesNothing) {
  ScratchDir dir;
  dir.write("file", "x");
  EXPECT_THAT(init(dir / "file/logs"),
              IsErrorThat(Field(&platform::FsError::kind, platform::FsErrorKind::NotADirectory)));
  EXPECT_EQ(current_path(), std::nullopt);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  warn("dopo");
  EXPECT_EQ(dir.read("file"), "x");
  EXPECT_FALSE(dir.exists(kFileName));

  // A failure after a success keeps the earlier path.
  ASSERT_THAT(init(dir / "logs"), IsOk());
  EXPECT_THAT(init(dir / "file/other"), IsErrorThat(testing::_));
  EXPECT_THAT(current_path(), Optional(dir / "logs/velucarta.log"));
}

TEST(LogFile, InitCreatesTheFolderButNotTheFile) {
  ScratchDir dir;
  ASSERT_THAT(init(dir / "data/app/logs"), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data/app/logs"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data/app/logs"));
  EXPECT_THAT(current_path(), Optional(dir / "data/app/logs/velucarta.log"));

  // A second init replaces the path: later lines go to the new folder only.
  ASSERT_THAT(init(dir / "other/"), IsOk());
  EXPECT_THAT(current_path(), Optional(dir / "other/velucarta.log"));
  info("nuova");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data/app/logs"));
  EXPECT_TRUE(dir.exists("other/velucarta.log"));
}

TEST(LogFile, WritesOneLinePerCall) {
  ScratchDir dir;
  ASSERT_THAT(init(dir.path()), IsOk());
  struct Case {
    std::string_view level;
    std::string message;
    std::string written;  // the line after its timestamp
  };
  const std::vector<Case> cases = {
      {kInfo, "avvio", "INFO avvio"},
      {kInfo, "a\r\nb", "INFO a  b"},
      {kInfo, "\n\ra\n", "INFO   a "},
      {kInfo, "", "INFO "},
      {kWarning, " spazi \tintorno ", "AVVISO  spazi \tintorno "},
      {kError, "caff\xC3\xA8 \x01", "ERRORE caff\xC3\xA8 \x01"},
      {"qualsiasi parola", "x", "qualsiasi parola x"},
      {"", "senza livello", " senza livello"},
  };
  for (const Case& c : cases) {
    write_line(c.level, c.message);
  }
  info("con info");
  warn("con warn");

  const auto lines = lines_of(dir.read(kFileName).value_or(""));
  ASSERT_EQ(lines.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(after_timestamp(lines[i]), cases[i].written)
        << testing::PrintToString(cases[i].message);
  }
  EXPECT_EQ(after_timestamp(lines[cases.size()]), "INFO con info");
  EXPECT_EQ(after_timestamp(lines[cases.size() + 1]), "AVVISO con warn");
}

TEST(LogFile, ProxyMessagesBecomeInfoLinesOnceInitHasRun) {
  ScratchDir dir;
  test_support::ManualClock clock;
  http::proxy::DecisionCache cache(clock);
  http::proxy::ProxyResolver resolver;
  resolver.setting = http::proxy::ProxySetting::manual("http://user:secret@proxy.example:3128");
  const auto url = http::Url::parse("https://archive.example/api/sync/v1");
  ASSERT_THAT(url, IsOk());
  // Before init the decision's line has nowhere to go and is dropped.
  (void)http::proxy::decide_cached(cache, resolver, *url, false, false);
  ASSERT_THAT(init(dir.path()), IsOk());
  (void)http::proxy::decide_cached(cache, resolver, *url, false, false);
  const auto lines = lines_of(dir.read(kFileName).value_or(""));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(after_timestamp(lines[0]),
            "INFO proxy per archive.example: Setting: PROXY proxy.example:3128 (con credenziali)");
}

TEST(LogFile, StampsTheCurrentTime) {
  ScratchDir dir;
  ASSERT_THAT(init(dir.path()), IsOk());
  const auto before = unix_instant(std::chrono::system_clock::now());
  info("ora");
  const auto after = unix_instant(std::chrono::system_clock::now());
  const std::string line = dir.read(kFileName).value_or("");
  const std::string stamp = line.substr(0, line.find(' '));
  // Timestamps of one width compare as texts in time order.
  EXPECT_LE(timestamp({before.seconds, before.nanoseconds / 1'000'000 * 1'000'000}), stamp);
  EXPECT_GE(timestamp(after), stamp);
}

TEST(LogTimestamp, FormatsUtcWithTruncatedMilliseconds) {
  struct Case {
    UnixInstant instant;
    std::string_view text;
  };
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000Z"},
      {{1'772'719'629, 42'900'000}, "2026-03-05T14:07:09.042Z"},
      {{1'772'719'629, 999'999'999}, "2026-03-05T14:07:09.999Z"},
      {{1'709'251'199, 1'000'000}, "2024-02-29T23:59:59.001Z"},
      {{951'868'800 - 1, 0}, "2000-02-29T23:59:59.000Z"},
      {{951'868'800, 0}, "2000-03-01T00:00:00.000Z"},
      {{253'402'300'799, 0}, "9999-12-31T23:59:59.000Z"},
      {{253'402'300'800, 0}, "10000-01-01T00:00:00.000Z"},
      {{3'093'527'980'800, 5'000'000}, "100000-01-01T00:00:00.005Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timestamp(c.instant), c.text) << c.instant.seconds;
  }
}

TEST(LogTimestamp, ClockBefore1970CountsAsTheEpoch) {
  using std::chrono::system_clock;
  struct Case {
    system_clock::duration since_epoch;
    UnixInstant instant;
  };
  const Case cases[] = {
      {std::chrono::nanoseconds(-1), {0, 0}},
      {std::chrono::milliseconds(-1'500), {0, 0}},
      {std::chrono::hours(-24 * 365 * 20), {0, 0}},
      {std::chrono::nanoseconds(0), {0, 0}},
      {std::chrono::milliseconds(1'500), {1, 500'000'000}},
      {std::chrono::seconds(1'772'719'629) + std::chrono::nanoseconds(42'900'000),
       {1'772'719'629, 42'900'000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unix_instant(system_clock::time_point(c.since_epoch)), c.instant)
        << c.since_epoch.count();
  }
  EXPECT_EQ(timestamp(unix_instant(system_clock::time_point(std::chrono::seconds(-90)))),
            "1970-01-01T00:00:00.000Z");
}

TEST(LogRotation, RotatesFromTwoMebibytes) {
  struct Case {
    off_t size;
    bool rotated;
  };
  for (const Case c :
       {Case{2'097'151, false}, Case{2'097'152, true}, Case{3'000'000, true}, Case{0, false}}) {
    ScratchDir dir;
    ASSERT_THAT(init(dir.path()), IsOk());
    const std::string log = dir / kFileName;
    fill_log(log, "vecchio\n", c.size);
    info("riga");
    SCOPED_TRACE(c.size);
    if (c.rotated) {
      // The old file is copy 1 whole, and the line starts a new file.
      EXPECT_EQ(size_of(log + ".1"), c.size);
      EXPECT_EQ(after_timestamp(dir.read(kFileName).value_or("")), "INFO riga\n");
    } else {
      EXPECT_FALSE(dir.exists("velucarta.log.1"));
      const std::string text = dir.read(kFileName).value_or("");
      ASSERT_GT(text.size(), static_cast<std::size_t>(c.size));
      EXPECT_EQ(after_timestamp(text.substr(c.size)), "INFO riga\n");
    }
    EXPECT_FALSE(dir.exists("velucarta.log.2"));
  }
}

TEST(LogRotation, KeepsFourCopiesNewestFirst) {
  ScratchDir dir;
  ASSERT_THAT(init(dir.path()), IsOk());
  const std::string log = dir / kFileName;
  for (int generation = 1; generation <= 5; ++generation) {
    fill_log(log, "generazione " + std::to_string(generation) + "\n", kRotateAtBytes);
    info("dopo " + std::to_string(generation));
  }
  for (int copy = 1; copy <= 4; ++copy) {
    const std::string text = dir.read("velucarta.log." + std::to_string(copy)).value_or("");
    EXPECT_EQ(text.substr(0, text.find('\n')), "generazione " + std::to_string(6 - copy));
    EXPECT_EQ(size_of(log + "." + std::to_string(copy)), static_cast<off_t>(kRotateAtBytes));
  }
  EXPECT_FALSE(dir.exists("velucarta.log.5"));
  EXPECT_EQ(after_timestamp(dir.read(kFileName).value_or("")), "INFO dopo 5\n");
}

TEST(LogRotation, AppendsToTheOldFileWhileItCannotBeRenamed) {
  ScratchDir dir;
  ASSERT_THAT(init(dir.path()), IsOk());
  const std::string log = dir / kFileName;
  // Folders that are not empty at every copy's name: no rename can replace them.
  for (int copy = 1; copy <= 4; ++copy) {
    dir.write("velucarta.log." + std::to_string(copy) + "/keep", "k");
  }
  fill_log(log, "pieno\n", kRotateAtBytes);
  info("uno");
  info("due");
  EXPECT_EQ(size_of(log),
            static_cast<off_t>(kRotateAtBytes) + info_line_size("uno") + info_line_size("due"));

  // Once the way is free, the next line rotates.
  std::filesystem::remove_all(dir / "velucarta.log.1");
  info("tre");
  EXPECT_EQ(size_of(log + ".1"),
            static_cast<off_t>(kRotateAtBytes) + info_line_size("uno") + info_line_size("due"));
  EXPECT_EQ(after_timestamp(dir.read(kFileName).value_or("")), "INFO tre\n");
}

TEST(LogFile, NeverWritesThroughALinkOrIntoAFifo) {
  ScratchDir dir;
  ASSERT_THAT(init(dir / "logs"), IsOk());
  dir.write("outside", "intatto");
  dir.symlink("logs/velucarta.log", dir / "outside");
  info("attraverso il collegamento");
  EXPECT_EQ(dir.read("outside"), "intatto");

  ::unlink((dir / "logs/velucarta.log").c_str());
  dir.fifo("logs/velucarta.log");
  info("nessun lettore");  // would block for ever without a reader if opened blocking
  const int reader = ::open((dir / "logs/velucarta.log").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  info("con un lettore");
  char buffer[64];
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0);  // no writer ever came
  ::close(reader);
}

}  // namespace logfile_test
}  // namespace
}  // namespace service::logfile
