/*
 * Reads numbers from the environment and names the current seed if the process aborts.
 * CaseUnderWay writes two globals; the handler that print_seed_on_abort installs reads them, then
 * lets the abort finish.
 */
#include "testing/random_runs.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace testing_support {
namespace {

volatile std::sig_atomic_t g_has_case = 0;
volatile std::uint64_t g_case_seed = 0;

// Only async-signal-safe calls: the digits are made by hand and written at once.
extern "C" void seed_on_abort(int signal) {
  if (g_has_case != 0) {
    char text[64] = "\naborted in the case of seed ";
    std::size_t at = std::char_traits<char>::length(text);
    char digits[24];
    std::size_t n = 0;
    std::uint64_t seed = g_case_seed;
    // The body runs at least once, so seed 0 prints "0". Digits come out last first, 42 as '2'
    // then '4', and are copied back reversed.
    do {
      digits[n++] = static_cast<char>('0' + seed % 10);
      seed /= 10;
    } while (seed != 0);
    while (n > 0) text[at++] = digits[--n];
    text[at++] = '\n';
    (void)::write(STDERR_FILENO, text, at);
  }
  // Without the default action restored, the raise would bring this handler back.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

std::optional<std::uint64_t> number_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

void print_seed_on_abort() { std::signal(SIGABRT, seed_on_abort); }

CaseUnderWay::CaseUnderWay(std::uint64_t seed) {
  // Stored before the flag is set, so the handler never pairs the flag with an unset seed.
  g_case_seed = seed;
  g_has_case = 1;
}

CaseUnderWay::~CaseUnderWay() { g_has_case = 0; }

}  // namespace testing_support
