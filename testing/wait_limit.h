// How long a test waits in real time for one effect of the program (a window, a page, a file, a
// message on the bus): VELUCARTA_E2E_WAIT_SECONDS when it holds a whole number, else 120 s. A
// correct program shows the effect long before, also in a sanitizer tree on a loaded machine, so
// only a hang reaches the limit; a slower machine raises it without a change of the tests.
#pragma once

#include <chrono>

#include "testing/run_counts.h"

namespace test_support {

inline std::chrono::seconds wait_limit() {
  return std::chrono::seconds(testing_support::runs_from_env("VELUCARTA_E2E_WAIT_SECONDS", 120));
}

}  // namespace test_support
