// Every decision that consults the system configuration reads it on a "proxy-resolve" thread,
// so these tests meet threads throughout.
#include <atomic>
#include <condition_variable>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "http/proxy/decide.h"
#include "http/proxy/decide_test_support.h"
#include "http/proxy/grammars.h"
#include "http/proxy/system_proxy.h"
#include "testing/manual_clock.h"

namespace http::proxy {
namespace {
namespace proxy_decide_tsan_test {

using proxy_test::CountingSystem;
using proxy_test::LogCapture;
using proxy_test::FixedSystem;
using proxy_test::resolver_with;
using proxy_test::url_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Env = std::map<std::string, std::string>;

// The false marks a proxy reached without TLS, which summaries write as PROXY; with true they
// write HTTPS.
ProxyEntry plain(std::string host, std::uint16_t port) {
  return ProxyEntry::proxy(std::move(host), port, false);
}

std::shared_ptr<const SystemProxySource> system_says(SystemProxyAnswer answer) {
  return std::make_shared<FixedSystem>(std::move(answer));
}
std::shared_ptr<const SystemProxySource> system_lists(std::vector<ProxyEntry> entries) {
  return system_says(SystemProxyAnswer::with_entries(std::move(entries)));
}
// Not the same as an empty list: this answer leaves no note, while system_lists({}) adds "sistema:
// nessuna voce utilizzabile" to the decision.
std::shared_ptr<const SystemProxySource> system_silent() {
  return system_says(SystemProxyAnswer::nothing_configured());
}

// Pins the order in which sources are asked: loopback targets go direct before even a manual
// setting is looked at, then come the setting, the system, the environment and finally the direct
// default. A source that is turned down leaves a note and the search goes on, so the notes tell
// the path that led to the result.
TEST(Decide, Table) {
  struct Case {
    std::string name;
    ProxySetting setting;
    std::string url;
    // May be null, which stands for a machine with no system source; the decision then moves on
    // without a note.
    std::shared_ptr<const SystemProxySource> system;
    // A blank value counts as unset and both spellings of a name are tried. With HTTPS_PROXY
    // holding only white space and http_proxy set to " h:8080 ", an https target therefore gets
    // PROXY h:8080.
    Env env;
    // Entries, notes and source, in that order. A target excluded by NO_PROXY still has
    // Environment as its source, with a direct entry and a note naming the variable that was
    // passed over.
    ProxyDecision expected;
    // Left empty where the text adds nothing to the comparison of the fields; the loop then skips
    // the check.
    std::string summary;
  };
  const ProxyEntry direct = ProxyEntry::direct();
  // Handed to rows where an earlier source has to win, so that a decision looking too far would
  // show envproxy:3128. In the row with only unsupported system entries it is the expected
  // fallback instead.
  const Env https_env = {{"HTTPS_PROXY", "envproxy:3128"}};
  // Many rows fill in more sources than the expected one. "manual without a scheme" offers s:1
  // from the system and envproxy:3128 from the environment and still expects p1:3128, so a wrong
  // order of precedence fails the row and does not pass by chance.
  const Case cases[] = {
      {"loopback name, mixed case with a trailing dot",
       ProxySetting::manual("p1:1"),
       "https://LocalHost./x",
       system_lists({plain("s", 1)}),
       https_env,
       {{direct}, {}, ProxySource::Loopback},
       "Loopback: DIRECT"},
      {"a name under .localhost",
       ProxySetting::system(),
       "https://api.localhost",
       system_lists({plain("s", 1)}),
       https_env,
       {{direct}, {}, ProxySource::Loopback},
       ""},
      {"an address in 127/8",
       ProxySetting::system(),
       "http://127.8.9.10:8080/",
       system_lists({plain("s", 1)}),
       {},
       {{direct}, {}, ProxySource::Loopback},
       ""},
      {"::1 in brackets",
       ProxySetting::system(),
       "https://[::1]:8443/",
       system_lists({plain("s", 1)}),
       {},
       {{direct}, {}, ProxySource::Loopback},
       ""},
      {"128.0.0.1 is no loopback",
       ProxySetting::none(),
       "https://128.0.0.1/",
       nullptr,
       {},
       {{direct}, {}, ProxySource::Setting},
       "Setting: DIRECT"},
      {"setting none never reads the environment",
       ProxySetting::none(),
       "https://a.example",
       system_lists({plain("s", 1)}),
       https_env,
       {{direct}, {}, ProxySource::Setting},
       ""},
      {"manual without a scheme",
       ProxySetting::manual("p1:3128"),
       "https://a.example",
       system_lists({plain("s", 1)}),
       https_env,
       {{plain("p1", 3128)}, {}, ProxySource::Setting},
       "Setting: PROXY p1:3128"},
      {"manual https without a port",
       ProxySetting::manual("https://p1"),
       "https://a.example",
       nullptr,
       {},
       {{ProxyEntry::proxy("p1", 443, true)}, {}, ProxySource::Setting},
       "Setting: HTTPS p1:443"},
      {"manual socks goes on to the system",
       ProxySetting::manual("socks5://s1:1080"),
       "https://a.example",
       system_lists({plain("s", 1)}),
       https_env,
       {{plain("s", 1)},
        {"impostazione esplicita ignorata (non supportato: schema socks5)"},
        ProxySource::System},
       "System: PROXY s:1 (impostazione esplicita ignorata (non supportato: schema socks5))"},
      {"manual socks, nothing else",
       ProxySetting::manual("socks5://s1:1080"),
       "https://a.example",
       system_silent(),
       {},
       {{direct},
        {"impostazione esplicita ignorata (non supportato: schema socks5)"},
        ProxySource::Default},
       "Default: DIRECT (impostazione esplicita ignorata (non supportato: schema socks5))"},
      {"system list keeps order, skips the unsupported",
       ProxySetting::system(),
       "https://a.example",
       system_lists({ProxyEntry::unsupported("socks=s1:1080"), direct, plain("p", 8080)}),
       {},
       {{direct, plain("p", 8080)},
        {"sistema: voce saltata (non supportato: socks=s1:1080)"},
        ProxySource::System},
       "System: DIRECT; PROXY p:8080 (sistema: voce saltata (non supportato: socks=s1:1080))"},
      {"system list of only unsupported entries",
       ProxySetting::system(),
       "https://a.example",
       system_lists({ProxyEntry::unsupported("a"), ProxyEntry::unsupported("b")}),
       https_env,
       {{plain("envproxy", 3128)},
        {"sistema: voce saltata (non supportato: a)", "sistema: voce saltata (non supportato: b)",
         "sistema: nessuna voce utilizzabile"},
        ProxySource::Environment},
       ""},
      {"empty system list",
       ProxySetting::system(),
       "https://a.example",
       system_lists({}),
       {},
       {{direct}, {"sistema: nessuna voce utilizzabile"}, ProxySource::Default},
       ""},
      {"system failure text",
       ProxySetting::system(),
       "https://a.example",
       system_says(SystemProxyAnswer::failed("configurazione automatica non riuscita (x)")),
       {},
       {{direct}, {"sistema: configurazione automatica non riuscita (x)"}, ProxySource::Default},
       "Default: DIRECT (sistema: configurazione automatica non riuscita (x))"},
      {"https target: blank HTTPS_PROXY, http_proxy used",
       ProxySetting::system(),
       "https://a.example",
       system_silent(),
       {{"HTTPS_PROXY", " \t "}, {"http_proxy", " h:8080 "}},
       {{plain("h", 8080)}, {}, ProxySource::Environment},
       "Environment: PROXY h:8080"},
      {"https target: HTTPS_PROXY before ALL_PROXY",
       ProxySetting::system(),
       "https://a.example",
       system_silent(),
       {{"HTTPS_PROXY", "first:1"}, {"ALL_PROXY", "second:2"}},
       {{plain("first", 1)}, {}, ProxySource::Environment},
       ""},
      {"https target: ALL_PROXY before HTTP_PROXY",
       ProxySetting::system(),
       "https://a.example",
       system_silent(),
       {{"all_proxy", "all:1"}, {"HTTP_PROXY", "http:2"}},
       {{plain("all", 1)}, {}, ProxySource::Environment},
       ""},
      {"http target never reads HTTPS_PROXY",
       ProxySetting::system(),
       "http://a.example",
       system_silent(),
       {{"HTTPS_PROXY", "tls:1"}, {"https_proxy", "tls:2"}},
       {{direct}, {}, ProxySource::Default},
       "Default: DIRECT"},
      {"http target takes ALL_PROXY",
       ProxySetting::system(),
       "http://a.example",
       system_silent(),
       {{"HTTPS_PROXY", "tls:1"}, {"ALL_PROXY", "all:3"}},
       {{plain("all", 3)}, {}, ProxySource::Environment},
       ""},
      {"credentials in the environment are kept but never shown",
       ProxySetting::system(),
       "https://a.example",
       system_silent(),
       {{"HTTPS_PROXY", "http://u:secret@h:1"}},
       {{ProxyEntry::proxy("h", 1, false, "u:secret")}, {}, ProxySource::Environment},
       "Environment: PROXY h:1 (con credenziali)"},
      {"NO_PROXY name excludes",
       ProxySetting::system(),
       "https://files.corp.example",
       system_silent(),
       {{"HTTPS_PROXY", "h:1"}, {"NO_PROXY", "x.example, .corp.example"}},
       {{direct},
        {"ambiente: destinazione esclusa da NO_PROXY (HTTPS_PROXY ignorata)"},
        ProxySource::Environment},
       "Environment: DIRECT (ambiente: destinazione esclusa da NO_PROXY (HTTPS_PROXY ignorata))"},
      {"blank NO_PROXY gives way to no_proxy",
       ProxySetting::system(),
       "http://a.example",
       system_silent(),
       {{"http_proxy", "h:1"}, {"NO_PROXY", "  "}, {"no_proxy", "a.example"}},
       {{direct},
        {"ambiente: destinazione esclusa da NO_PROXY (http_proxy ignorata)"},
        ProxySource::Environment},
       ""},
      {"NO_PROXY with another port does not exclude",
       ProxySetting::system(),
       "https://a.example",
       system_silent(),
       {{"HTTPS_PROXY", "h:1"}, {"NO_PROXY", "a.example:80"}},
       {{plain("h", 1)}, {}, ProxySource::Environment},
       ""},
      {"NO_PROXY address block",
       ProxySetting::system(),
       "http://10.1.2.3:8080",
       system_silent(),
       {{"HTTP_PROXY", "h:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       {{direct},
        {"ambiente: destinazione esclusa da NO_PROXY (HTTP_PROXY ignorata)"},
        ProxySource::Environment},
       ""},
      {"NO_PROXY block does not cover a name",
       ProxySetting::system(),
       "http://ten.example",
       system_silent(),
       {{"HTTP_PROXY", "h:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       {{plain("h", 1)}, {}, ProxySource::Environment},
       ""},
      {"unusable environment value",
       ProxySetting::system(),
       "https://a.example",
       system_silent(),
       {{"HTTPS_PROXY", "ftp://h:21"}},
       {{direct},
        {"ambiente: HTTPS_PROXY ignorata (non supportato: schema ftp)"},
        ProxySource::Default},
       "Default: DIRECT (ambiente: HTTPS_PROXY ignorata (non supportato: schema ftp))"},
      {"no system source at all",
       ProxySetting::system(),
       "https://a.example",
       nullptr,
       {},
       {{direct}, {}, ProxySource::Default},
       "Default: DIRECT"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations below.
    SCOPED_TRACE(c.name);
    // Calls decide directly and not through a cache, so no row can see the result of another.
    const ProxyDecision decision = decide(resolver_with(c.setting, c.system, c.env), url_of(c.url));
    EXPECT_EQ(decision, c.expected) << decision.summary();
    if (!c.summary.empty()) {
      EXPECT_EQ(decision.summary(), c.summary);
    }
  }
}

// Traces the age limit in milliseconds. The first record is made at 1,000 and is still used at
// 60,999. The forced call at that moment makes a new record, which is still used at 120,998, and
// one millisecond later, at an age of exactly 60,000, it no longer counts and the system is read a
// third time.
TEST(DecideCached, RepeatsFromTheCacheWithinAMinuteAndAForcedOneReplacesIt) {
  LogCapture log;
  ::test_support::ManualClock clock(1'000);
  DecisionCache cache(clock);
  auto system = std::make_shared<CountingSystem>(std::vector<ProxyEntry>{plain("p", 8080)});
  const ProxyResolver resolver = resolver_with(ProxySetting::system(), system);
  const Url url = url_of("https://archive.example/api");

  // The two flags are "use the cache" and "decide anew even if a fresh record exists", in that
  // order.
  const ProxyDecision first = decide_cached(cache, resolver, url, true, false);
  EXPECT_EQ(first.summary(), "System: PROXY p:8080");
  // The message names the host alone; the scheme and the path /api stay out of it.
  EXPECT_THAT(log.lines(), ElementsAre("proxy per archive.example: System: PROXY p:8080"));

  clock.advance(59'999);
  // Another path of the same origin shares the record.
  EXPECT_EQ(decide_cached(cache, resolver, url_of("https://archive.example/other"), true, false),
            first);
  // The read count is what tells a cache hit from a new decision, because both return equal values
  // here.
  EXPECT_EQ(system->reads.load(), 1);
  EXPECT_EQ(log.lines().size(), 1u);

  // Forcing skips the lookup but still stores the result, and it logs a second line although the
  // outcome is the same as before.
  EXPECT_EQ(decide_cached(cache, resolver, url, true, true), first);
  EXPECT_EQ(system->reads.load(), 2);
  EXPECT_EQ(log.lines().size(), 2u);

  // The forced decision replaced the record: it is fresh for another minute from now.
  clock.advance(59'999);
  // Were the record still dated from the first call, it would be almost two minutes old here and
  // the count would rise to 3.
  decide_cached(cache, resolver, url, true, false);
  EXPECT_EQ(system->reads.load(), 2);
  clock.advance(1);
  decide_cached(cache, resolver, url, true, false);
  EXPECT_EQ(system->reads.load(), 3);
}

// A record may only be shared by calls with the same setting and the same origin, and the scheme,
// host and port all belong to the origin. A key that left one of them out would hand one target
// the proxy chosen for another.
TEST(DecideCached, KeysTellSettingsAndOriginsApart) {
  ::test_support::ManualClock clock;
  DecisionCache cache(clock);
  auto system = std::make_shared<CountingSystem>(std::vector<ProxyEntry>{plain("p", 8080)});
  const Url url = url_of("https://archive.example");
  decide_cached(cache, resolver_with(ProxySetting::system(), system), url, true, false);
  decide_cached(cache, resolver_with(ProxySetting::system(), system),
                url_of("https://archive.example:8443"), true, false);
  decide_cached(cache, resolver_with(ProxySetting::system(), system),
                url_of("http://archive.example"), true, false);
  // Three origins under one setting give three reads; a lower number would mean that two of them
  // shared a key.
  EXPECT_EQ(system->reads.load(), 3);
  // Uses a URL already stored under the system setting. If the key ignored the setting, the source
  // here would come back as System.
  const ProxyDecision none =
      decide_cached(cache, resolver_with(ProxySetting::none(), system), url, true, false);
  EXPECT_EQ(none.source, ProxySource::Setting);
  // The manual text goes into the key as written, credentials included, so settings that differ
  // only in their credentials get separate records.
  EXPECT_EQ(cache_key(ProxySetting::manual("http://u:p@h:1"), url),
            "manual:http://u:p@h:1|https://archive.example");
  // The default port and the path are dropped, so the URL with :443/x finds the same record as the
  // bare origin.
  EXPECT_EQ(cache_key(ProxySetting::system(), url_of("https://archive.example:443/x")),
            "auto|https://archive.example");
  // An IPv6 host keeps its brackets, which separate the colons of the address from the one before
  // the port.
  EXPECT_EQ(cache_key(ProxySetting::none(), url_of("https://[::1]:8443")),
            "direct|https://[::1]:8443");
}

// With the first flag false the cache is neither asked nor filled: two calls cost two reads, and a
// lookup under the very key that a caching call would use finds nothing.
TEST(DecideCached, WithoutTheCacheEveryCallDecidesAndNothingIsStored) {
  ::test_support::ManualClock clock;
  DecisionCache cache(clock);
  auto system = std::make_shared<CountingSystem>(std::vector<ProxyEntry>{plain("p", 8080)});
  const ProxyResolver resolver = resolver_with(ProxySetting::system(), system);
  const Url url = url_of("https://archive.example");
  decide_cached(cache, resolver, url, false, false);
  decide_cached(cache, resolver, url, false, false);
  EXPECT_EQ(system->reads.load(), 2);
  EXPECT_FALSE(cache.find(cache_key(resolver.setting, url)).has_value());
}

TEST(DecideCached, PlainDirectDecisionsAreNotLogged) {
  LogCapture log;
  ::test_support::ManualClock clock;
  DecisionCache cache(clock);
  const Url url = url_of("https://archive.example");
  decide_cached(cache, resolver_with(ProxySetting::none(), nullptr), url, true, false);
  decide_cached(
      cache,
      resolver_with(ProxySetting::system(), system_lists({plain("p", 1), ProxyEntry::direct()})),
      url, true, false);
  EXPECT_THAT(log.lines(), IsEmpty());
  // Has to be forced: the call before it already stored a record under the same "auto" key, as the
  // environment is not part of the key. The outcome is direct again, but this time it carries a
  // note, and that is enough for a log line.
  decide_cached(
      cache, resolver_with(ProxySetting::system(), system_silent(), {{"HTTPS_PROXY", "ftp://x"}}),
      url, true, true);
  EXPECT_THAT(log.lines(),
              ElementsAre("proxy per archive.example: Default: DIRECT (ambiente: HTTPS_PROXY "
                          "ignorata (non supportato: schema ftp))"));
}

TEST(DecideCached, MessagesWithoutAHookAreDropped) {
  // Cleared here so that the case does not depend on what ran before it.
  set_log_hook({});
  ::test_support::ManualClock clock;
  DecisionCache cache(clock);
  decide_cached(cache, resolver_with(ProxySetting::manual("p:1"), nullptr),
                url_of("https://a.example"), true, false);
  LogCapture log;  // set only now: the earlier line is gone, not held back
  EXPECT_THAT(log.lines(), IsEmpty());
  // Shows that the new hook does receive lines, so the empty list above cannot come from a hook
  // that was never connected.
  log_message("x");
  EXPECT_THAT(log.lines(), ElementsAre("x"));
}

// Puts the same password into four places, with hosts s1 to s4 telling them apart. All use SOCKS,
// which is unsupported, so every source is turned down and has to write a note about its value;
// that is where a password could slip out.
TEST(Decide, ProxyCredentialsNeverReachNotesSummariesOrTheLog) {
  LogCapture log;
  ::test_support::ManualClock clock;
  DecisionCache cache(clock);
  const Url url = url_of("https://archive.example");
  // The parser drops the user information while it builds the unsupported entry:
  // "socks=user:secret@s1:1080" is kept as "socks=s1:1080", the form the summary below expects.
  std::vector<ProxyEntry> from_system = parse_proxy_list("socks=user:secret@s1:1080", "https");
  from_system.push_back(entry_from_libproxy("socks5://user:secret@s2:1080"));
  const ProxyResolver resolver =
      resolver_with(ProxySetting::manual("socks5://user:secret@s3:1080"), system_lists(from_system),
                    {{"ALL_PROXY", "socks5://user:secret@s4:1080"}});
  const ProxyDecision decision = decide_cached(cache, resolver, url, true, false);
  // The notes follow the order of the search: the setting, the two system entries, the verdict on
  // the system list, then the environment. The system notes still show s1 and s2, so a reader of
  // the log can tell which entry was skipped.
  EXPECT_EQ(decision.summary(),
            "Default: DIRECT (impostazione esplicita ignorata (non supportato: schema socks5); "
            "sistema: voce saltata (non supportato: socks=s1:1080); sistema: voce saltata (non "
            "supportato: socks5://s2:1080); sistema: nessuna voce utilizzabile; ambiente: "
            "ALL_PROXY ignorata (non supportato: schema socks5))");
  for (const std::string& note : decision.notes) EXPECT_THAT(note, Not(HasSubstr("secret")));
  // Fatal on failure, because the lines below index the first message.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], Not(HasSubstr("secret")));
  EXPECT_THAT(log.lines()[0], Not(HasSubstr("user")));
}

// A system reader that blocks until the test opens the gate.
class GatedSystem final : public SystemProxySource {
 public:
  // Runs on the reader thread. The count goes up before blocking, so started() also includes
  // readers whose caller has long given up.
  SystemProxyAnswer discover(const Url&) const override {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    // Waiting releases the mutex, which lets further readers enter and be counted while earlier
    // ones are blocked. A reader that arrives after open() finds the flag set and passes straight
    // through.
    changed_.wait(lock, [&] { return open_; });
    return SystemProxyAnswer::with_entries({plain("late", 1)});
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      // Set under the mutex so that a reader which has just found the gate closed cannot miss the
      // notification before it goes to sleep.
      open_ = true;
    }
    // Wakes every reader, as many may be blocked at once; waking one would leave the others
    // holding their slots.
    changed_.notify_all();
  }
  int started() const {
    const std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;  // guards open_ and started_
  mutable std::condition_variable changed_;
  mutable bool open_ = false;
  mutable int started_ = 0;
};

// Polls up to 500 times, 10 ms apart, so it gives up after about five seconds. It returns as soon
// as the condition holds, and the check after the loop covers a change during the last sleep.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A timeout frees the caller but not the reader thread, which goes on holding one of sixteen slots
// until discover returns. The case fills all the slots, shows that the next decision starts no
// reader, then opens the gate and shows that the slots come back.
TEST(Decide, HangingReadersHoldTheirSlotsUntilTheyReturn) {
  // A reader an earlier case gave up on may still be returning on a loaded machine.
  ASSERT_TRUE(wait_until([] { return outstanding_system_readers() == 0; }));
  auto gated = std::make_shared<GatedSystem>();
  ProxyResolver resolver = resolver_with(ProxySetting::system(), gated, {{"HTTPS_PROXY", "e:1"}});
  // Short, because each of the sixteen rounds has to wait it out in full; the notes print it as
  // 0.02 s.
  resolver.system_time_limit = std::chrono::milliseconds(20);
  const Url url = url_of("https://archive.example");
  // Nothing is cached here, so each round starts a reader of its own and leaves it blocked at the
  // gate. The environment proxy e:1 answers in place of the system.
  for (int i = 0; i < 16; ++i) {
    const ProxyDecision decision = decide(resolver, url);
    EXPECT_EQ(decision.summary(),
              "Environment: PROXY e:1 (sistema: tempo scaduto dopo 0.02 s (script PAC o "
              "rilevamento automatico lento))");
  }
  // Polled, since a decision can time out before its new thread has even reached discover.
  EXPECT_TRUE(wait_until([&] { return gated->started() == 16; }));
  EXPECT_EQ(outstanding_system_readers(), 16);

  // The seventeenth decision finds no free slot. It does not wait for one: it notes that the
  // system was skipped and goes on to the environment, and started() stays at 16.
  const ProxyDecision skipped = decide(resolver, url);
  EXPECT_THAT(skipped.notes,
              ElementsAre("sistema: troppe risoluzioni bloccate, impostazioni di sistema saltate"));
  EXPECT_EQ(skipped.entries, std::vector<ProxyEntry>{plain("e", 1)});
  EXPECT_EQ(gated->started(), 16);

  // The late answers are dropped without harm and each returning reader frees its slot.
  gated->open();
  EXPECT_TRUE(wait_until([] { return outstanding_system_readers() == 0; }));
  // The open gate answers at once, but 20 ms could still run out on a busy machine before the
  // thread is scheduled.
  resolver.system_time_limit = std::chrono::milliseconds(5'000);
  EXPECT_EQ(decide(resolver, url).summary(), "System: PROXY late:1");
  // The decision can return a moment before its reader gives up the slot, so the case waits for
  // that and leaves none behind for the next one.
  EXPECT_TRUE(wait_until([] { return outstanding_system_readers() == 0; }));
}

TEST(Decide, TheBuiltInLimitIsTenWholeSeconds) {
  // Needs a resolver built by default, because resolver_with replaces the limit with five seconds.
  EXPECT_EQ(ProxyResolver{}.system_time_limit, std::chrono::seconds(10));
}

class ThrowingSystem final : public SystemProxySource {
 public:
  // Thrown on the reader thread, where an exception that escaped the thread function would end the
  // whole process through std::terminate.
  SystemProxyAnswer discover(const Url&) const override { throw std::runtime_error("boom"); }
};

// The exception has to be caught on the reader thread and reported as a fixed note; its own text,
// "boom", does not appear in the decision.
TEST(Decide, AReaderThatThrowsIsAnInternalErrorNote) {
  const ProxyDecision decision =
      decide(resolver_with(ProxySetting::system(), std::make_shared<ThrowingSystem>()),
             url_of("https://a.example"));
  EXPECT_THAT(decision.notes, ElementsAre("sistema: errore interno nella lettura del proxy"));
  // A reader that throws must free its slot like one that returns.
  EXPECT_TRUE(wait_until([] { return outstanding_system_readers() == 0; }));
}

// Reports the name of the thread it runs on as a failure text, since such a text reaches the notes
// and can be compared there.
class NamingSystem final : public SystemProxySource {
 public:
  SystemProxyAnswer discover(const Url&) const override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return SystemProxyAnswer::failed(name);
  }
};

// The name has 13 characters, within the 15 that Linux allows for a thread. The note is that name
// after the usual "sistema: " prefix.
TEST(Decide, TheReaderRunsOnItsNamedThread) {
  const ProxyDecision decision =
      decide(resolver_with(ProxySetting::system(), std::make_shared<NamingSystem>()),
             url_of("https://a.example"));
  EXPECT_THAT(decision.notes, ElementsAre("sistema: proxy-resolve"));
}

// Eight threads make twenty calls each over four hosts, so they keep meeting on the same records.
// Every fifth round is forced, which mixes replacing a record with reading it. The clock stands
// still, so no record expires during the run.
TEST(Decide, ConcurrentDecisionsThroughOneCache) {
  LogCapture log;
  ::test_support::ManualClock clock;
  DecisionCache cache(clock);
  auto system = std::make_shared<CountingSystem>(std::vector<ProxyEntry>{plain("p", 8080)});
  const ProxyResolver resolver = resolver_with(ProxySetting::system(), system);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Takes t by value because the loop goes on changing it; the other captures are references to
    // locals that live until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const Url url = url_of("https://host" + std::to_string((t + i) % 4) + ".example");
        EXPECT_EQ(decide_cached(cache, resolver, url, true, i % 5 == 0).entries,
                  std::vector<ProxyEntry>{plain("p", 8080)});
      }
    });
  }
  // Must come before the counts are compared and before the locals used by the threads go out of
  // scope.
  for (std::thread& thread : threads) thread.join();
  // Only a lower bound, one read for each host; the exact number is left open because it may
  // depend on how the threads interleave.
  EXPECT_GE(system->reads.load(), 4);
  // Each decision that was really made writes one line and a cache hit writes none, so the two
  // counts agree whatever the interleaving.
  EXPECT_EQ(static_cast<int>(log.lines().size()), system->reads.load());
}

// The updater gets a single proxy URL or nothing, so a list is reduced to its first usable entry.
// No value means a direct connection.
TEST(UpdaterProxy, TheFirstUsableEntryDecides) {
  const std::string update = "https://updates.example/latest.json";
  // DIRECT counts as usable: standing first, it decides, and the proxy after it is not taken.
  EXPECT_EQ(
      updater_proxy(update, resolver_with(ProxySetting::system(),
                                          system_lists({ProxyEntry::direct(), plain("p", 1)}))),
      std::nullopt);
  // An unsupported entry is passed over, so the second one decides.
  EXPECT_EQ(updater_proxy(
                update, resolver_with(ProxySetting::system(),
                                      system_lists({ProxyEntry::unsupported("x"), plain("p", 1)}))),
            "http://p:1");
  // Unlike in summaries, the credentials stay in the URL, as the updater needs them to log in to
  // the proxy; the missing port is filled in as 443.
  EXPECT_EQ(updater_proxy(update, resolver_with(ProxySetting::manual("https://u:pw@m"), nullptr)),
            "https://u:pw@m:443");
  EXPECT_EQ(updater_proxy(update, resolver_with(ProxySetting::none(), nullptr)), std::nullopt);
  // An update address that does not parse gives no proxy, even with a manual one set.
  EXPECT_EQ(updater_proxy("not a url", resolver_with(ProxySetting::manual("p:1"), nullptr)),
            std::nullopt);
}

}  // namespace proxy_decide_tsan_test
}  // namespace
}  // namespace http::proxy
