/*
 * Checks the caching resolver against a scripted lookup, a hand-driven clock and a gate that can
 * hold lookups midway. Cache ages move through the manual clock, so lifetimes are tested to the
 * millisecond, while resolve limits and polling loops run in real time. The fake's call count
 * shows whether an answer came from the cache or from a lookup. Tests that hold workers wait for
 * the gate to report them before counting, and open it before waiting for them to end. The closing
 * tests cover the clamping of lifetimes and the real system lookup.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/dns/caching_resolver.h"
#include "testing/expected_matchers.h"
#include "testing/gate.h"
#include "testing/manual_clock.h"

namespace http::dns {
namespace {
namespace dns_caching_resolver_tsan_test {

using namespace std::chrono_literals;
using test_support::Gate;
using test_support::ManualClock;
using testing::ElementsAre;
using testing_support::IsOk;
using testing_support::IsOkAndHolds;
using transport::TransportFailureKind;

// A scripted system lookup: counts its calls, answers from `next` (or fails), and holds while
// its gate is shut. Shared with the workers, which may outlive a test's locals.
struct FakeLookup {
  std::atomic<int> calls{0};
  std::mutex answer_mutex;  // guards next
  std::expected<Addresses, LookupFailure> next = Addresses{"192.0.2.10", "2001:db8::10"};
  // Not guarded by answer_mutex: a test sets it before its first resolve or after the earlier
  // lookup has answered, when no worker is reading it.
  std::shared_ptr<Gate> gate;  // none: answers at once

  void answer(std::expected<Addresses, LookupFailure> value) {
    const std::lock_guard lock(answer_mutex);
    next = std::move(value);
  }
};

Lookup lookup_of(const std::shared_ptr<FakeLookup>& fake) {
  return [fake](const std::string&) {
    // Counted before the gate, so a lookup that is being held is already included.
    ++fake->calls;
    // Passed before locking, so a held lookup leaves answer() free to run and returns the `next`
    // in force when it is let through.
    if (fake->gate) fake->gate->pass();
    const std::lock_guard lock(fake->answer_mutex);
    return fake->next;
  };
}

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000);
  std::shared_ptr<FakeLookup> fake = std::make_shared<FakeLookup>();
  // Uses clock and fake in its initialiser, so it must stay declared after them.
  std::shared_ptr<CachingResolver> resolver = CachingResolver::create(lookup_of(fake), clock);

  // A failing ASSERT leaves a test early; opening the gate here lets held workers finish instead
  // of waiting on it for good.
  ~Fixture() {
    if (fake->gate) fake->gate->open();
  }

  std::expected<Addresses, DnsError> resolve(const std::string& key) {
    return resolver->resolve(key, 2s);
  }
  // Waits in real time until no refresh runs.
  bool refreshes_done() {
    // 500 polls of 10 ms give the refreshes about 5 s; false then fails the caller's ASSERT.
    for (int i = 0; i < 500; ++i) {
      if (resolver->refreshes_running() == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

LookupFailure not_found() {
  return {TransportFailureKind::HostNotFound, "Name or service not known"};
}

TEST(CachingResolver, IpLiteralsAreAnsweredWithoutLookupOrCache) {
  Fixture f;
  EXPECT_THAT(f.resolve("192.0.2.1:443"), IsOkAndHolds(ElementsAre("192.0.2.1")));
  EXPECT_THAT(f.resolve("[2001:db8::1]:8443"), IsOkAndHolds(ElementsAre("2001:db8::1")));
  EXPECT_EQ(f.fake->calls.load(), 0);
  // Not literals: an IPv6 address without brackets, and a literal without a port.
  EXPECT_THAT(f.resolve("2001:db8::1:443"), IsOk());
  EXPECT_THAT(f.resolve("192.0.2.1:x"), IsOk());
  // Two different keys, so each costs a lookup; the fake ignores the key and gives both its
  // default addresses.
  EXPECT_EQ(f.fake->calls.load(), 2);
}

TEST(CachingResolver, LocalhostIsLookedUpEveryTime) {
  Fixture f;
  for (int i = 0; i < 3; ++i) EXPECT_THAT(f.resolve("localhost:8080"), IsOk());
  // The clock stands still, so a cached name would have cost one lookup here, not three.
  EXPECT_EQ(f.fake->calls.load(), 3);
  EXPECT_EQ(f.resolver->refreshes_running(), 0u);
}

TEST(CachingResolver, FreshThenStaleWithOneBackgroundRefresh) {
  Fixture f;
  ASSERT_THAT(f.resolve("archive.test:443"), IsOk());
  EXPECT_EQ(f.fake->calls.load(), 1);
  // At age 59'999 ms the entry is still fresh; the later 1'001 ms bring it to 61'000 ms, where it
  // counts as stale.
  f.clock->advance(59'999);
  EXPECT_THAT(f.resolve("archive.test:443"),
              IsOkAndHolds(ElementsAre("192.0.2.10", "2001:db8::10")));
  EXPECT_EQ(f.fake->calls.load(), 1);

  // Stale: answered at once with the old addresses while one refresh starts and is held.
  f.fake->gate = std::make_shared<Gate>();
  // Scripted before the refresh starts, so the old addresses in the next reply show that it came
  // from the cache and did not wait for this answer.
  f.fake->answer(Addresses{"192.0.2.20"});
  f.clock->advance(1'001);
  EXPECT_THAT(f.resolve("archive.test:443"),
              IsOkAndHolds(ElementsAre("192.0.2.10", "2001:db8::10")));
  // The refresh runs on another thread; waiting until it is held makes the counts below
  // dependable.
  ASSERT_TRUE(f.fake->gate->wait_for_held(1, 5s));
  EXPECT_EQ(f.resolver->refreshes_running(), 1u);
  EXPECT_THAT(f.resolve("archive.test:443"), IsOk());
  EXPECT_EQ(f.fake->calls.load(), 2) << "a second refresh started while one runs";

  f.fake->gate->open();
  // Until the refresh has ended, a resolve could still return the old addresses.
  ASSERT_TRUE(f.refreshes_done());
  EXPECT_THAT(f.resolve("archive.test:443"), IsOkAndHolds(ElementsAre("192.0.2.20")));
  // The refresh made the entry fresh again.
  f.clock->advance(59'000);
  // The refresh stored its answer at 61'000 ms, so the entry is now 59'000 ms old. Had it kept its
  // first time stamp it would be 120'000 ms old and cost a third lookup.
  EXPECT_THAT(f.resolve("archive.test:443"), IsOk());
  EXPECT_EQ(f.fake->calls.load(), 2);
}

TEST(CachingResolver, AFailedRefreshKeepsTheAddressesAndWaitsBeforeTheNext) {
  Fixture f;
  ASSERT_THAT(f.resolve("archive.test:443"), IsOk());
  f.fake->answer(std::unexpected(not_found()));
  f.clock->advance(61'000);
  EXPECT_THAT(f.resolve("archive.test:443"),
              IsOkAndHolds(ElementsAre("192.0.2.10", "2001:db8::10")));
  ASSERT_TRUE(f.refreshes_done());
  EXPECT_EQ(f.fake->calls.load(), 2);

  // Now 9'999 ms after the failed refresh: the stale addresses are served and no refresh starts.
  // The single millisecond added further down reaches 10'000 and allows the next one.
  f.clock->advance(9'999);
  EXPECT_THAT(f.resolve("archive.test:443"),
              IsOkAndHolds(ElementsAre("192.0.2.10", "2001:db8::10")));
  EXPECT_EQ(f.resolver->refreshes_running(), 0u);
  EXPECT_EQ(f.fake->calls.load(), 2) << "a refresh within 10 s of a failed one";

  f.fake->answer(Addresses{"192.0.2.30"});
  f.clock->advance(1);
  EXPECT_THAT(f.resolve("archive.test:443"), IsOk());
  ASSERT_TRUE(f.refreshes_done());
  EXPECT_EQ(f.fake->calls.load(), 3);
  EXPECT_THAT(f.resolve("archive.test:443"), IsOkAndHolds(ElementsAre("192.0.2.30")));
}

TEST(CachingResolver, PastTheStaleLimitTheLookupIsInTheForeground) {
  Fixture f;
  ASSERT_THAT(f.resolve("archive.test:443"), IsOk());
  // Exactly the stale limit, 6 hours. An entry of this age is no longer served, so the failure
  // reaches the caller instead of the old addresses.
  f.clock->advance(21'600'000);
  f.fake->answer(std::unexpected(not_found()));
  const auto failed = f.resolve("archive.test:443");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), DnsError::failed(not_found()));
  EXPECT_EQ(failed.error().text(), "risoluzione del nome: Name or service not known");
  EXPECT_EQ(f.resolver->refreshes_running(), 0u);

  // Nothing was stored: the next request looks up again.
  f.fake->answer(Addresses{"192.0.2.40"});
  EXPECT_THAT(f.resolve("archive.test:443"), IsOkAndHolds(ElementsAre("192.0.2.40")));
  // The first fill, the failed lookup and this one.
  EXPECT_EQ(f.fake->calls.load(), 3);
}

TEST(CachingResolver, AFailedOrEmptyLookupIsNotCached) {
  Fixture f;
  // A lookup that succeeds with no addresses is reported as a failure of kind HostNotFound.
  f.fake->answer(Addresses{});
  for (int i = 0; i < 2; ++i) {
    const auto empty = f.resolve("archive.test:443");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().text(), "risoluzione del nome: nessun indirizzo");
    EXPECT_EQ(empty.error().failure().kind, TransportFailureKind::HostNotFound);
  }
  // Without a limit the lookup runs on the caller's thread with the same rule.
  const auto unlimited = f.resolver->resolve("archive.test:443", std::nullopt);
  ASSERT_FALSE(unlimited.has_value());
  EXPECT_EQ(unlimited.error().text(), "risoluzione del nome: nessun indirizzo");
  // Two limited resolves and one unlimited; a cached failure would have saved a lookup.
  EXPECT_EQ(f.fake->calls.load(), 3);
}

TEST(CachingResolver, AHangingLookupTimesOutAndTheTransportSeesATimeout) {
  Fixture f;
  f.fake->gate = std::make_shared<Gate>();
  const auto start = std::chrono::steady_clock::now();
  const auto got = f.resolver->resolve_for_client("archive.test", 443, AddressFamily::Any, 200ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, TransportFailureKind::ResolveTimeout);
  EXPECT_EQ(got.error().description, "timeout: risoluzione del nome: tempo scaduto");
  EXPECT_TRUE(got.error().is_timeout());
  // The lower bound shows that the full limit was waited out; the upper one leaves room for a slow
  // machine yet proves that the call did not wait for the gate, which is still shut.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 3s);

  // The late answer is dropped and nothing is cached from it.
  f.fake->gate->open();
  // The worker outlives the resolve that gave up on it. Its late answer must have arrived before
  // the cache is probed, or the check below would prove nothing.
  for (int i = 0; i < 500 && f.resolver->lookups_running() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.resolver->lookups_running(), 0);
  EXPECT_THAT(f.resolve("archive.test:443"), IsOk());
  // The second call shows that the probe found no entry left by the late answer.
  EXPECT_EQ(f.fake->calls.load(), 2);
}

TEST(CachingResolver, SixteenHangingLookupsMakeTheNextMissFailAtOnce) {
  Fixture f;
  f.fake->gate = std::make_shared<Gate>();
  std::vector<std::thread> callers;
  for (int i = 0; i < CachingResolver::kMaxLookupWorkers; ++i) {
    // Each caller asks for its own name, so each occupies a worker of its own.
    callers.emplace_back(
        [&f, i] { (void)f.resolver->resolve("host" + std::to_string(i) + ".test:443", 5s); });
  }
  // Without this wait the extra resolve could still find a free worker and hang like the others.
  ASSERT_TRUE(f.fake->gate->wait_for_held(CachingResolver::kMaxLookupWorkers, 5s));
  EXPECT_EQ(f.resolver->lookups_running(), CachingResolver::kMaxLookupWorkers);
  const auto start = std::chrono::steady_clock::now();
  const auto refused = f.resolve("one-more.test:443");
  // Under the 2 s limit that Fixture::resolve passes, so the timeout error below is an immediate
  // refusal and not an expired wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), DnsError::timeout());
  EXPECT_EQ(f.fake->calls.load(), CachingResolver::kMaxLookupWorkers);

  // Opened before the joins; otherwise the callers would sit there until their own 5 s limits ran
  // out.
  f.fake->gate->open();
  for (std::thread& caller : callers) caller.join();
  // A caller can return before its worker is counted out, so the next resolve waits for the
  // workers to be free.
  for (int i = 0; i < 500 && f.resolver->lookups_running() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_THAT(f.resolve("one-more.test:443"), IsOk());
}

TEST(CachingResolver, TheClientGetsAtMostSixteenAddressesOfItsFamily) {
  Fixture f;
  Addresses many;
  // 40 addresses, alternating IPv6 and IPv4, which is more than 16 of either family.
  for (int i = 0; i < 20; ++i) {
    many.push_back("2001:db8::" + std::to_string(i + 1));
    many.push_back("192.0.2." + std::to_string(i + 1));
  }
  f.fake->answer(many);
  const auto any = f.resolver->resolve_for_client("archive.test", 443, AddressFamily::Any, 1s);
  ASSERT_THAT(any, IsOk());
  // Order is kept across families: the first 16 are eight of each.
  EXPECT_EQ(*any, Addresses(many.begin(), many.begin() + 16));
  const auto v4 = f.resolver->resolve_for_client("archive.test", 443, AddressFamily::V4Only, 1s);
  ASSERT_THAT(v4, IsOk());
  ASSERT_EQ(v4->size(), 16u);
  EXPECT_EQ(v4->front(), "192.0.2.1");
  EXPECT_EQ(v4->back(), "192.0.2.16");
  // Both families were served from one lookup, so the cache holds the full list and the filter
  // works on each reply.
  EXPECT_EQ(f.fake->calls.load(), 1);

  f.fake->answer(Addresses{"192.0.2.1"});
  // A new name, so the new script is used; its one address is IPv4 and the filter leaves nothing.
  const auto none = f.resolver->resolve_for_client("v4only.test", 443, AddressFamily::V6Only, 1s);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, TransportFailureKind::HostNotFound);
  const auto no_host = f.resolver->resolve_for_client("", 443, AddressFamily::Any, 1s);
  ASSERT_FALSE(no_host.has_value());
  EXPECT_EQ(no_host.error().kind, TransportFailureKind::HostNotFound);
}

TEST(CachingResolver, AFailedLookupKeepsItsKindForTheTransport) {
  Fixture f;
  f.fake->answer(std::unexpected(not_found()));
  const auto got = f.resolver->resolve_for_client("archive.test", 443, AddressFamily::Any, 1s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, TransportFailureKind::HostNotFound);
  EXPECT_EQ(got.error().description, "risoluzione del nome: Name or service not known");
}

TEST(CachingResolver, TheFreshLifetimeIsClamped) {
  struct Case {
    CacheTimes given;
    std::uint64_t fresh, stale;
  };
  // A fresh time of at least 1'000 ms is brought into 30'000 to 300'000, then a stale time below
  // it is raised to match: 900'000 and 100'000 become 300'000 and 300'000. Under 1'000 both pass
  // unchanged, even with stale below fresh.
  const Case cases[] = {
      {{60'000, 21'600'000, 10'000}, 60'000, 21'600'000},
      {{1'000, 21'600'000, 10'000}, 30'000, 21'600'000},
      {{999, 500, 10'000}, 999, 500},  // below one second nothing is clamped
      {{900'000, 100'000, 10'000}, 300'000, 300'000},
      {{40'000, 10'000, 10'000}, 40'000, 40'000},
  };
  for (const Case& c : cases) {
    const CacheTimes got = clamped(c.given);
    EXPECT_EQ(got.fresh_ms, c.fresh) << c.given.fresh_ms;
    EXPECT_EQ(got.stale_ms, c.stale) << c.given.fresh_ms;
    EXPECT_EQ(got.retry_ms, c.given.retry_ms);
  }
}

TEST(CachingResolver, TheSystemLookupAnswersForLoopback) {
  EXPECT_THAT(system_lookup("localhost:443"), IsOk());
  const auto literal = system_lookup("127.0.0.1:443");
  ASSERT_THAT(literal, IsOk());
  EXPECT_THAT(*literal, ElementsAre("127.0.0.1"));
  // Names below "localhost" are loopback whatever the system's resolver knows.
  for (const char* key : {"archive.localhost:443", "Archive.LOCALHOST.:443"}) {
    const auto below = system_lookup(key);
    ASSERT_THAT(below, IsOk()) << key;
    // The order is part of the check: IPv4 first. Letter case and a trailing dot in the name make
    // no difference.
    EXPECT_THAT(*below, ElementsAre("127.0.0.1", "::1")) << key;
  }
  // A key needs its port even for localhost; without one the lookup fails as HostNotFound.
  const auto no_port = system_lookup("localhost");
  ASSERT_FALSE(no_port.has_value());
  EXPECT_EQ(no_port.error().kind, TransportFailureKind::HostNotFound);
}

}  // namespace dns_caching_resolver_tsan_test
}  // namespace
}  // namespace http::dns
