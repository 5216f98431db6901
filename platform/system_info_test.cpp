/*
 * Runs `os_description` on os-release files written to a scratch folder, then checks the host and
 * machine names against the running system. The kernel part differs between machines, so expected
 * texts are built from `kernel_description` instead of being written out.
 */
#include "platform/system_info.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"

namespace platform {
namespace {
namespace system_info_test {

using std_fs::test::ScratchDir;

TEST(OsDescription, NamesTheDistributionAsItsFileWritesItThenTheKernel) {
  const std::string kernel = kernel_description();
  // An assertion that stops the test, since every expected text below contains this value.
  ASSERT_TRUE(kernel.starts_with("Linux ")) << kernel;
  const struct {
    const char* file;
    std::string expected;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm), " + kernel},
      {"PRETTY_NAME='Arch Linux'\n", "Arch Linux, " + kernel},
      {"PRETTY_NAME=Fedora\r\n", "Fedora, " + kernel},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", "Say \"hi\" \\ $HOME, " + kernel},
      // Sourced by a shell, the last assignment would hold.
      {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n", "Second, " + kernel},
      // Not a valid text: shown with the replacement character, never passed on raw.
      {"PRETTY_NAME=\"Os \xff\"\n", "Os \xEF\xBF\xBD, " + kernel},
      // Nothing usable: the kernel alone.
      {"PRETTY_NAME=\"  \"\n", kernel},
      {"PRETTY_NAME=\n", kernel},
      {"NAME=\"Debian\"\n", kernel},
      {"# PRETTY_NAME=\"commented\"\n", kernel},
      {"", kernel},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    dir.write("os-release", c.file);
    // The file's content is printed on failure, because all cases share one file name.
    EXPECT_EQ(os_description(dir / "os-release"), c.expected) << c.file;
  }
}

TEST(OsDescription, WithoutAReadableFileIsTheKernelAlone) {
  ScratchDir dir;
  EXPECT_EQ(os_description(dir / "missing"), kernel_description());
  // A folder exists but yields no lines, which is a different path from a missing file.
  dir.mkdir("a-folder");
  EXPECT_EQ(os_description(dir / "a-folder"), kernel_description());
}

TEST(HostName, IsWhatTheSystemHolds) {
  const std::string name = host_name();
  EXPECT_FALSE(name.empty());
  // A NUL here would mean that the padding of the fixed-size buffer had been copied into the name.
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST(MachineName, IsOneWordOfTheRunningArchitecture) {
  const std::string machine = machine_name();
  EXPECT_FALSE(machine.empty());
  // A space or line break would show that more than the hardware field was taken.
  EXPECT_EQ(machine.find_first_of(" \n"), std::string::npos) << machine;
#if defined(__x86_64__)
  EXPECT_EQ(machine, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(machine, "aarch64");
#endif
}

}  // namespace system_info_test
}  // namespace
}  // namespace platform
