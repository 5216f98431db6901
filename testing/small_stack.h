// Runs a test's body on a thread with a small stack (64 KiB), where a recursion per level of a
// deep tree would overflow: the way tests show that a walk over damaged or hostile data is a
// loop. Blocks until the body has returned.
#pragma once

#include <functional>

namespace test_support {

void on_small_stack(const std::function<void()>& body);

}  // namespace test_support
