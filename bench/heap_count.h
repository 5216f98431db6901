// The heap in use and its peak, counted by the program's own allocation functions. Include it
// in exactly one source file of a benchmark program: it replaces the global operator new and
// delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace bench_support {

inline std::atomic<std::int64_t> g_heap_bytes{0};
inline std::atomic<std::int64_t> g_heap_peak{0};

// The peak from now on starts at what is in use now.
inline std::int64_t reset_heap_peak() {
  const std::int64_t now = g_heap_bytes.load();
  g_heap_peak.store(now);
  return now;
}

}  // namespace bench_support

// The replacements pair malloc with free themselves; GCC sees only new and free once they are
// inlined into a caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::int64_t now =
      bench_support::g_heap_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                                            std::memory_order_relaxed) +
      static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = bench_support::g_heap_peak.load(std::memory_order_relaxed);
  while (now > peak &&
         !bench_support::g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  bench_support::g_heap_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                                        std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

#pragma GCC diagnostic pop
