// SPDX-License-Identifier: Apache-2.0
#include "common/heap.h"

#include <cstdlib>

#if defined(ORMVALE_TEST_SEAMS)
#include <atomic>

namespace {
// Failure injection of the test build; 0 means no failure.  Atomic, since
// calls on several threads allocate at once.
std::atomic<std::uint32_t> g_heap_fail_at{0};
std::atomic<std::uint32_t> g_heap_count{0};
}  // namespace
#endif

void *heap_alloc(std::size_t n) noexcept {
#if defined(ORMVALE_TEST_SEAMS)
  const std::uint32_t count = ++g_heap_count;
  const std::uint32_t fail_at = g_heap_fail_at;
  if (fail_at != 0 && count == fail_at) return nullptr;
#endif
  return std::malloc(n == 0 ? 1 : n);
}

void heap_free(void *p) noexcept { std::free(p); }

#if defined(ORMVALE_TEST_SEAMS)
void heap_fail_nth(std::uint32_t n) noexcept {
  g_heap_fail_at = n;
  g_heap_count = 0;
}

std::uint32_t heap_alloc_count() noexcept { return g_heap_count; }
#endif
