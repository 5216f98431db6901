/*
 * Checks the desktop proxy discovery at two levels. The table tests call the parsing and
 * list-building functions directly, or run the discovery over readers with fixed answers, so they
 * need no desktop. The StoredSettings tests write a GSettings keyfile into a directory of their
 * own and run the real settings reader in a forked child, which sends its result back through a
 * pipe. Their expectations therefore compare text in the parent, and the code run in the child
 * gives a string.
 */
#include "http/proxy/system_proxy.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http/proxy/decide_test_support.h"
#include "http/proxy/grammars.h"

namespace http::proxy {
namespace {
namespace proxy_system_proxy_test {

using platform::desktop_proxy::ProxySettings;
using proxy_test::url_of;
using ::testing::ElementsAre;

// The false marks a proxy spoken to over plain http; the HTTPS case of the libproxy table passes
// true.
ProxyEntry plain(std::string host, std::uint16_t port) {
  return ProxyEntry::proxy(std::move(host), port, false);
}

// Readers that give the same answers at every call. With `asked` given, each URL handed to
// libproxy is appended to it, so that vector must outlive the readers.
DesktopProxyReaders readers_of(std::optional<ProxySettings> settings,
                               std::optional<std::vector<std::string>> libproxy = std::nullopt,
                               std::vector<std::string>* asked = nullptr) {
  DesktopProxyReaders readers;
  // Both lambdas copy the answers they give, because they are called after this function's
  // parameters are gone.
  readers.read_settings = [settings] { return settings; };
  readers.libproxy = [libproxy, asked](const std::string& url) {
    if (asked != nullptr) asked->push_back(url);
    return libproxy;
  };
  return readers;
}

// Each scheme has a host and port of its own, so an answer shows which proxy was picked. The
// ignore list holds one entry of each form: a plain name, a wildcard domain and an address block.
ProxySettings manual_settings() {
  ProxySettings settings;
  settings.mode = "manual";
  settings.http = {"p1", 8080};
  settings.https = {"p2", 8443};
  settings.socks = {"s1", 1080};
  settings.ignore_hosts = {"localhost", "*.corp.example", "10.0.0.0/8"};
  return settings;
}

TEST(EntryFromLibproxy, Table) {
  const std::pair<std::string, ProxyEntry> cases[] = {
      {"direct://", ProxyEntry::direct()},
      {"http://p:3128", plain("p", 3128)},
      {"http://p", plain("p", 80)},
      {"HTTPS://q:8443", ProxyEntry::proxy("q", 8443, true)},
      {"socks://s:1080", ProxyEntry::unsupported("socks://s:1080")},
      {"socks5://user:secret@s:1080", ProxyEntry::unsupported("socks5://s:1080")},
      {"http://", ProxyEntry::unsupported("http://")},
      {"garbage", ProxyEntry::unsupported("garbage")},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(entry_from_libproxy(answer), expected);
}

// A proxy needs both parts to be listed: p1 with port 0 and port 1080 without a host drop out,
// which leaves the https one alone.
TEST(ManualProxyList, SkipsProxiesWithoutHostOrPortAndBracketsAddresses) {
  ProxySettings settings;
  settings.http = {"p1", 0};
  // An IPv6 address has colons of its own, so the list text needs brackets to keep the port apart.
  settings.https = {"2001:db8::7", 3128};
  settings.socks = {"", 1080};
  EXPECT_EQ(manual_proxy_list(settings), "https=[2001:db8::7]:3128");
  EXPECT_EQ(manual_proxy_list(manual_settings()), "http=p1:8080;https=p2:8443;socks=s1:1080");
  // The way back: the parser has to take the brackets off again, as the expected entry holds the
  // bare address.
  EXPECT_EQ(parse_proxy_list(manual_proxy_list(settings), "https"),
            std::vector<ProxyEntry>{plain("2001:db8::7", 3128)});
}

TEST(DiscoverSystemProxy, ModesThroughTheSeam) {
  // For `libproxy`, no value means that libproxy gave no answer, and an empty vector that it
  // answered with no proxies. Automatic mode must report both as a failure, not as a direct
  // connection.
  struct Case {
    std::string name;
    std::optional<ProxySettings> settings;
    std::optional<std::vector<std::string>> libproxy;
    std::string url;
    SystemProxyAnswer expected;
  };
  ProxySettings none;
  none.mode = "none";
  ProxySettings wpad;
  wpad.mode = "auto";
  // Still mode "auto"; the script's URL is the one difference, and it decides whether a failure
  // names the PAC script or WPAD.
  ProxySettings pac = wpad;
  pac.autoconfig_url = "http://127.0.0.1:9/proxy.pac";
  const Case cases[] = {
      {"no schema", std::nullopt, std::nullopt, "https://a.example",
       SystemProxyAnswer::nothing_configured()},
      {"mode none", none, std::nullopt, "https://a.example",
       SystemProxyAnswer::nothing_configured()},
      {"manual, https target", manual_settings(), std::nullopt, "https://a.example",
       SystemProxyAnswer::with_entries(
           {plain("p2", 8443), ProxyEntry::unsupported("socks=s1:1080")})},
      {"manual, http target", manual_settings(), std::nullopt, "http://a.example",
       SystemProxyAnswer::with_entries(
           {plain("p1", 8080), ProxyEntry::unsupported("socks=s1:1080")})},
      {"manual, ignored domain", manual_settings(), std::nullopt, "https://files.corp.example",
       SystemProxyAnswer::with_entries({ProxyEntry::direct()})},
      {"manual, ignored block", manual_settings(), std::nullopt, "http://10.9.8.7:81",
       SystemProxyAnswer::with_entries({ProxyEntry::direct()})},
      {"manual without proxies",
       [] {
         ProxySettings s;
         s.mode = "manual";
         return s;
       }(),
       std::nullopt, "https://a.example", SystemProxyAnswer::nothing_configured()},
      {"auto, libproxy answers", wpad,
       std::vector<std::string>{"socks://s:1", "http://p:3128", "direct://"}, "https://a.example",
       SystemProxyAnswer::with_entries(
           {ProxyEntry::unsupported("socks://s:1"), plain("p", 3128), ProxyEntry::direct()})},
      {"auto, WPAD gives nothing", wpad, std::nullopt, "https://a.example",
       SystemProxyAnswer::failed("configurazione automatica non riuscita (libproxy, WPAD)")},
      {"auto, PAC gives an empty list", pac, std::vector<std::string>{}, "https://a.example",
       SystemProxyAnswer::failed("configurazione automatica non riuscita (libproxy, script PAC)")},
  };
  // A mismatch does not stop the loop, so the case's name is needed to tell the failures apart.
  for (const Case& c : cases) {
    EXPECT_EQ(discover_system_proxy(url_of(c.url), readers_of(c.settings, c.libproxy)), c.expected)
        << c.name;
  }
}

// Port, path and query must reach libproxy, since a PAC script may decide on the whole URL.
TEST(DiscoverSystemProxy, LibproxyIsAskedForTheWholeUrl) {
  ProxySettings wpad;
  wpad.mode = "auto";
  std::vector<std::string> asked;
  (void)discover_system_proxy(url_of("https://a.example:8443/api/x?y=1"),
                              readers_of(wpad, std::vector<std::string>{"direct://"}, &asked));
  // ElementsAre also fixes the count: one discovery asks libproxy once.
  EXPECT_THAT(asked, ElementsAre("https://a.example:8443/api/x?y=1"));
}

// GLib reads its settings backend once per process, so each reading of the stored settings
// happens in a child process of its own, set up through the environment before GLib starts.
class StoredSettings : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run at the same time in different processes
  // apart.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velucarta-gsettings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left behind under the same name would bring its old keyfile along.
    std::filesystem::remove_all(dir_);
    // GLib's keyfile backend reads glib-2.0/settings/keyfile below XDG_CONFIG_HOME, which the
    // child points at "config".
    std::filesystem::create_directories(dir_ / "config" / "glib-2.0" / "settings");
    std::filesystem::create_directories(dir_ / "empty");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before a child reads it.
  void write_keyfile(const std::string& text) {
    std::ofstream(dir_ / "config" / "glib-2.0" / "settings" / "keyfile") << text;
  }

  // Runs `body` in a child process over the keyfile backend and returns what it printed.
  std::string in_fresh_process(const std::function<std::string()>& body, bool no_schemas = false) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The child gets a copy of the parent's memory, so `body` and the paths are usable there as
    // they are.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
      ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
      // GLib looks for compiled schemas in these two places; an empty directory for both hides the
      // installed ones.
      if (no_schemas) {
        ::setenv("GSETTINGS_SCHEMA_DIR", (dir_ / "empty").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "empty").c_str(), 1);
      }
      const std::string out = body();
      std::size_t written = 0;
      // A write to a pipe may take only part of the bytes, so each round goes on where the last
      // one stopped.
      while (written < out.size()) {
        const ssize_t n = ::write(fds[1], out.data() + written, out.size() - written);
        // _exit skips the exit handlers and destructors copied from the parent; status 3 makes the
        // parent's check fail.
        if (n <= 0) ::_exit(3);
        written += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    // The output is read to its end before waitpid: a child with more output than the pipe holds
    // would block in write and never exit. The end is seen only because the parent has closed its
    // own copy of the writing side.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
  }

  std::filesystem::path dir_;
};

// Flattens an answer to one line that can cross the pipe; a single direct entry reads "entries:
// [DIRECT]".
std::string describe(const SystemProxyAnswer& answer) {
  switch (answer.kind) {
    case SystemProxyAnswer::Kind::NothingConfigured:
      return "nothing configured";
    case SystemProxyAnswer::Kind::Failure:
      return "failure: " + answer.failure;
    case SystemProxyAnswer::Kind::Entries:
      break;
  }
  std::string out = "entries:";
  for (const ProxyEntry& entry : answer.entries) out += " [" + entry.display_text() + "]";
  return out;
}

// The same hosts, ports and ignore list as manual_settings(), in GLib's form: groups are schema
// paths and values are GVariant text, hence the inner quotes. The authentication keys are set so
// that the expected texts show no credentials being taken over.
const char* const kManualKeyfile =
    "[system/proxy]\n"
    "mode='manual'\n"
    "ignore-hosts=['localhost', '*.corp.example', '10.0.0.0/8']\n"
    "[system/proxy/http]\n"
    "host='p1'\nport=8080\n"
    "use-authentication=true\nauthentication-user='u'\nauthentication-password='secret'\n"
    "[system/proxy/https]\n"
    "host='p2'\nport=8443\n"
    "[system/proxy/socks]\n"
    "host='s1'\nport=1080\n";

TEST_F(StoredSettings, ManualModeGivesTheParsedEntries) {
  write_keyfile(kManualKeyfile);
  EXPECT_EQ(in_fresh_process([] {
              return describe(discover_system_proxy(url_of("https://a.example"))) + " | " +
                     describe(discover_system_proxy(url_of("http://a.example")));
            }),
            "entries: [PROXY p2:8443] [non supportato: socks=s1:1080] | "
            "entries: [PROXY p1:8080] [non supportato: socks=s1:1080]");
}

// One layer further up: the decision settles on p1:8080, and its summary still tells of the SOCKS
// entry that was skipped.
TEST_F(StoredSettings, ManualModeDecisionThroughTheRealSources) {
  write_keyfile(kManualKeyfile);
  EXPECT_EQ(in_fresh_process([] {
              return decide(ProxyResolver::for_setting(ProxySetting::system()),
                            url_of("http://a.example"))
                  .summary();
            }),
            "System: PROXY p1:8080 (sistema: voce saltata (non supportato: socks=s1:1080))");
}

// The real reader has to deliver the ignore list as well: one host matches the wildcard, the other
// the address block, whatever its port.
TEST_F(StoredSettings, AnIgnoredHostIsDirect) {
  write_keyfile(kManualKeyfile);
  EXPECT_EQ(in_fresh_process([] {
              return describe(discover_system_proxy(url_of("https://files.corp.example"))) + " | " +
                     describe(discover_system_proxy(url_of("http://10.1.2.3:8080")));
            }),
            "entries: [DIRECT] | entries: [DIRECT]");
}

// The stored https proxy must not count while the mode is "none". HTTPS_PROXY is set inside the
// child, so the parent's environment stays as it was.
TEST_F(StoredSettings, ModeNoneGivesTheEnvironmentsAnswer) {
  write_keyfile("[system/proxy]\nmode='none'\n[system/proxy/https]\nhost='p2'\nport=8443\n");
  EXPECT_EQ(in_fresh_process([] {
              ::setenv("HTTPS_PROXY", "envproxy:3128", 1);
              return describe(discover_system_proxy(url_of("https://a.example"))) + " | " +
                     decide(ProxyResolver::for_setting(ProxySetting::system()),
                            url_of("https://a.example"))
                         .summary();
            }),
            "nothing configured | Environment: PROXY envproxy:3128");
}

// No keyfile is written, so the reader sees the schema's defaults.
TEST_F(StoredSettings, NothingStoredReadsAsModeNone) {
  EXPECT_EQ(
      in_fresh_process([] { return describe(discover_system_proxy(url_of("https://a.example"))); }),
      "nothing configured");
}

TEST_F(StoredSettings, AutoModeNamesTheFailedSource) {
  write_keyfile("[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:9/p.pac'\n");
  EXPECT_EQ(in_fresh_process([] {
              // Only libproxy is replaced; the settings still come from the keyfile, and no script
              // is fetched over the network.
              DesktopProxyReaders readers;
              readers.libproxy = [](const std::string&) {
                return std::optional<std::vector<std::string>>{};
              };
              return describe(discover_system_proxy(url_of("https://a.example"), readers));
            }),
            "failure: configurazione automatica non riuscita (libproxy, script PAC)");
}

// The keyfile holds a full manual configuration, so the missing schema alone explains the answer.
// GLib aborts a process that opens settings with an unknown schema; such an abort would fail the
// child status check.
TEST_F(StoredSettings, WithoutTheSchemaNothingIsConfigured) {
  write_keyfile(kManualKeyfile);
  EXPECT_EQ(
      in_fresh_process([] { return describe(discover_system_proxy(url_of("https://a.example"))); },
                       /*no_schemas=*/true),
      "nothing configured");
}

}  // namespace proxy_system_proxy_test
}  // namespace
}  // namespace http::proxy
