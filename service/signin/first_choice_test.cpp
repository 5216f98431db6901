#include "service/signin/first_choice.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "service/logfile.h"
#include "testing/expected_matchers.h"
#include "testing/log_lines.h"

namespace service {
namespace {
namespace signin_first_choice_test {

namespace stdfs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;

constexpr std::string_view kNotSavedLine =
    "AVVISO richiesta della prima scelta delle cartelle non salvata";

std::string read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FirstChoice : public testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(logfile::init(logs_.string()), IsOk()); }

  std::vector<std::string> log_lines() const { return test_support::log_lines_in(logs_); }

  const platform::std_fs::test::ScratchDir dir_;
  const stdfs::path root_ = stdfs::path(dir_.path());
  const stdfs::path logs_ = root_ / "logs";
};

TEST_F(FirstChoice, TheMarkerIsWrittenIntoADataFolderThatDidNotExist) {
  const stdfs::path data = root_ / "config" / "velucarta" / "dati";
  ASSERT_TRUE(request_first_choice(data.string()));
  EXPECT_EQ(read_all(data / "prima-scelta.json"), "{\"pending\": true}\n");
  EXPECT_EQ(stdfs::file_size(data / "prima-scelta.json"), 18u);
  // Nothing is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(data)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ElementsAre("prima-scelta.json"));
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(FirstChoice, AMarkerAlreadyThereIsReplacedWhole) {
  const stdfs::path data = root_ / "dati";
  stdfs::create_directories(data);
  std::ofstream(data / "prima-scelta.json") << "{\"pending\": false, \"left\": \"over and over\"}";
  ASSERT_TRUE(request_first_choice(data.string()));
  EXPECT_EQ(read_all(data / "prima-scelta.json"), "{\"pending\": true}\n");
}

TEST_F(FirstChoice, AFailedWriteIsReportedAndLogged) {
  // A file stands where a folder of the path should be: neither the folder nor the marker can
  // be made, whatever the process's rights.
  std::ofstream(root_ / "occupato") << "un file";
  struct Case {
    std::string label;
    stdfs::path data;
  };
  const Case cases[] = {
      {"the data folder is a file", root_ / "occupato"},
      {"a parent is a file", root_ / "occupato" / "dati"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = log_lines().size();
    EXPECT_FALSE(request_first_choice(c.data.string()));
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), kNotSavedLine);
  }
  EXPECT_EQ(read_all(root_ / "occupato"), "un file");

  // A marker folder in the way of the file itself.
  const stdfs::path blocked = root_ / "bloccato";
  stdfs::create_directories(blocked / "prima-scelta.json");
  EXPECT_FALSE(request_first_choice(blocked.string()));
  EXPECT_EQ(log_lines().back(), kNotSavedLine);
}

}  // namespace signin_first_choice_test
}  // namespace
}  // namespace service
