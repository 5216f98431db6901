/*
 * Hands the body by address to a pthread whose attributes set the stack size, which std::thread
 * cannot do; the join keeps the caller's reference valid until the thread has finished with it.
 */
#include "testing/small_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace test_support {

void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace test_support
