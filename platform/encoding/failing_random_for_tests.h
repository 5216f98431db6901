// Test support: makes the system random generator fail while a FailingRandom is alive, so tests
// can see that a failure comes back as a value and never as predictable bytes. It swaps
// OpenSSL's process-wide method, so a test using it must not run generator calls on other
// threads meanwhile. Owned by the test's thread.
#pragma once

#include <openssl/rand.h>

namespace platform::testing_support {

class FailingRandom {
 public:
  FailingRandom() {
    // The replaceable method is the documented way to put a generator of one's own in place;
    // OpenSSL 3 marks it deprecated in favour of providers, which are far heavier for a test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    previous_ = RAND_get_rand_method();
    RAND_set_rand_method(&kFailing);
#pragma GCC diagnostic pop
  }
  ~FailingRandom() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RAND_set_rand_method(previous_);
#pragma GCC diagnostic pop
  }
  FailingRandom(const FailingRandom&) = delete;
  FailingRandom& operator=(const FailingRandom&) = delete;

 private:
  static int fail(unsigned char* buffer, int count) {
    for (int i = 0; i < count; ++i) {
      buffer[i] = 0xAA;  // what a careless caller would take for random
    }
    return 0;
  }
  static int status() { return 0; }

  static constexpr RAND_METHOD kFailing = {nullptr, &fail, nullptr, nullptr, &fail, &status};
  const RAND_METHOD* previous_ = nullptr;
};

}  // namespace platform::testing_support
