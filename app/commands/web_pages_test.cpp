/*
 * Runs the reveal_path, open_folder and account_logo commands by name against a test app whose
 * shell records the calls it gets. The FileManager fixture builds a real tree on disk and compares
 * the shell calls that one invoke adds. The AccountLogo fixture stores an account and logo files
 * and compares the JSON answer. Settings are saved before an invoke, because the commands load
 * them on each run.
 */
#include "app/commands/web_pages.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings/settings.h"
#include "service/branding/logo_cache.h"
#include "testing/app/bridge_app.h"
#include "testing/app/invoke_direct.h"
#include "testing/expected_matchers.h"

namespace app::commands {
namespace {
namespace commands_web_pages_test {

using test_support::ShellCall;
using testing_support::IsOk;

constexpr std::string_view kServer = "https://archivio.test";
constexpr std::string_view kEmail = "anna@archivio.test";

// A synced root with a/b/f.txt, and a link to a folder outside it.
class FileManager : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(root().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root() + "/a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root() + "/a/b").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(outside().c_str(), 0700), 0);
    // creat gives -1 on failure and close(-1) then fails as well, so one assertion covers both
    // calls.
    ASSERT_EQ(::close(::creat((root() + "/a/b/f.txt").c_str(), 0600)), 0);
    ASSERT_EQ(::symlink(outside().c_str(), (root() + "/fuori").c_str()), 0);
    store_root(root());
  }

  std::string root() const { return world_.home.path() + "/Velucarta"; }
  std::string outside() const { return world_.home.path() + "/altrove"; }
  // Saves a fresh Settings with nothing but the root set; nullopt gives an app without a root.
  void store_root(std::optional<std::string> local_root) {
    Settings settings;
    settings.local_root = std::move(local_root);
    ASSERT_THAT(Settings::save(world_.app, settings), IsOk());
  }

  // The file manager's calls of one invoke, which always answers null.
  std::vector<ShellCall> calls_of_invoke(const std::string& name, const std::string& arguments) {
    // The shell's record grows over the whole test, so its length before the invoke marks where
    // this invoke's calls begin.
    const std::size_t before = world_.shell->calls().size();
    EXPECT_EQ(test_support::invoke_direct(world_.app, name, arguments),
              test_support::resolved_with("null"));
    const std::vector<ShellCall> all = world_.shell->calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  test_support::BridgeApp world_;
};

TEST_F(FileManager, RevealShowsTheItemOrTheNearestRealFolderInsideTheRoot) {
  struct Case {
    std::string path;
    std::vector<ShellCall> calls;
  };
  const auto reveal = [](std::string path) { return ShellCall{"reveal_path", {std::move(path)}}; };
  const auto folder = [](std::string path) { return ShellCall{"open_folder", {std::move(path)}}; };
  // Existing items are revealed, missing ones open the deepest real folder above them, and a path
  // with an empty, "." or ".." part causes no call. For a/x/y/z.txt neither a/x/y nor a/x exists,
  // so root/a opens.
  for (const Case& c : std::vector<Case>{
           {"a/b/f.txt", {reveal(root() + "/a/b/f.txt")}},
           {"a\\b\\f.txt", {reveal(root() + "/a/b/f.txt")}},
           {"a/b", {reveal(root() + "/a/b")}},
           {"a/b/manca.txt", {folder(root() + "/a/b")}},
           {"a/x/y/z.txt", {folder(root() + "/a")}},
           {"x/y", {folder(root())}},
           // A link in the tree is not a folder of the root: the file manager stays inside.
           {"fuori/manca.txt", {folder(root())}},
           {"../altrove", {}},
           {"a/../../altrove", {}},
           {"a/./b", {}},
           {"a//b", {}},
           {"/etc/passwd", {}},
           {"\\a\\b", {}},
           {"\\\\server\\share", {}},
           {"", {}},
       }) {
    EXPECT_EQ(calls_of_invoke("reveal_path", nlohmann::json{{"path", c.path}}.dump()), c.calls)
        << "'" << c.path << "'";
  }
}

TEST_F(FileManager, WithoutARealRootNothingOpens) {
  store_root(std::nullopt);
  EXPECT_THAT(calls_of_invoke("reveal_path", R"({"path":"a/b/f.txt"})"), testing::IsEmpty());
  EXPECT_THAT(calls_of_invoke("open_folder", "{}"), testing::IsEmpty());
  // The root is stored but not on disk: reveal_path finds no real folder above the item, and its
  // last resort, opening the root, does nothing either.
  store_root(root() + "/manca");
  EXPECT_THAT(calls_of_invoke("reveal_path", R"({"path":"x"})"), testing::IsEmpty());
  EXPECT_THAT(calls_of_invoke("open_folder", "{}"), testing::IsEmpty());
  store_root(root() + "/fuori");
  EXPECT_THAT(calls_of_invoke("open_folder", "{}"), testing::IsEmpty()) << "a link as the root";
  store_root(root() + "/a/b/f.txt");
  EXPECT_THAT(calls_of_invoke("open_folder", "{}"), testing::IsEmpty()) << "a file as the root";
  store_root(root());
  EXPECT_THAT(calls_of_invoke("open_folder", "{}"),
              testing::ElementsAre(ShellCall{"open_folder", {root()}}));
}

class AccountLogo : public testing::Test {
 protected:
  void store_account(std::string_view email) {
    Settings settings;
    settings.server_url = std::string(kServer);
    settings.email = std::string(email);
    ASSERT_THAT(Settings::save(world_.app, settings), IsOk());
  }
  void save_logo(bool dark, std::string_view email, std::vector<std::uint8_t> bytes) {
    // The record ties the logo to a server and an email; account_logo finds it only while the
    // stored account has the same two.
    service::branding::SavedLogo record{std::string(kServer), std::string(email), "v1",
                                        "image/png"};
    ASSERT_THAT(
        service::branding::save_logo(*world_.app.folders().local_data_dir(), dark, record, bytes),
        IsOk());
  }
  std::vector<test_support::DirectAnswer> logo(const std::string& arguments) {
    return test_support::invoke_direct(world_.app, "account_logo", arguments);
  }

  test_support::BridgeApp world_;
};

// "\x89PNG\r\n\x1a\n" and "\x89PNG\r\n\x1a\n!": what the page shows for each theme.
const std::vector<std::uint8_t> kLight{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// One byte longer than kLight, so the base64 texts differ at the end: 8 bytes need a padding sign
// (iVBORw0KGgo=), 9 bytes do not (iVBORw0KGgoh).
const std::vector<std::uint8_t> kDark{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', '!'};

// The steps build on each other and their order matters: the dark theme is asked for while only
// the light logo exists, to show that it answers null and does not borrow the light one.
TEST_F(AccountLogo, GivesTheThemesLogoOfTheStoredAccountOnly) {
  EXPECT_EQ(logo("{}"), test_support::resolved_with("null")) << "no account";
  store_account(kEmail);
  EXPECT_EQ(logo("{}"), test_support::resolved_with("null")) << "no logo";
  save_logo(false, kEmail, kLight);
  EXPECT_EQ(logo("{}"), test_support::resolved_with(R"("data:image/png;base64,iVBORw0KGgo=")"));
  EXPECT_EQ(logo(R"({"dark":false})"),
            test_support::resolved_with(R"("data:image/png;base64,iVBORw0KGgo=")"));
  EXPECT_EQ(logo(R"({"dark":true})"), test_support::resolved_with("null"));
  save_logo(true, kEmail, kDark);
  EXPECT_EQ(logo(R"({"dark":true})"),
            test_support::resolved_with(R"("data:image/png;base64,iVBORw0KGgoh")"));
  // The logo files stay on disk and only the stored email changes, so null here shows that the
  // account is compared.
  store_account("altro@archivio.test");
  EXPECT_EQ(logo("{}"), test_support::resolved_with("null")) << "another account's logo";
}

TEST_F(AccountLogo, AnImageThatIsNotOfItsRecordsTypeIsNotGiven) {
  store_account(kEmail);
  // The record calls these bytes image/png although they lack the PNG signature. Saving them
  // succeeds; the refusal shows when the logo is asked for.
  save_logo(false, kEmail, {'<', 's', 'v', 'g', '>'});
  EXPECT_EQ(logo("{}"), test_support::resolved_with("null"));
}

}  // namespace commands_web_pages_test
}  // namespace
}  // namespace app::commands
