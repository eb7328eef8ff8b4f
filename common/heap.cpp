#include "common/heap.h"

#include <cstdlib>

namespace {
// Test-only failure injection; both stay 0 in production, where
// heap_alloc is a plain malloc.
std::uint32_t g_heap_fail_at = 0;
std::uint32_t g_heap_count = 0;
}  // namespace

void *heap_alloc(std::size_t n) noexcept {
  ++g_heap_count;
  if (g_heap_fail_at != 0 && g_heap_count == g_heap_fail_at) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

void heap_free(void *p) noexcept { std::free(p); }

void heap_fail_nth(std::uint32_t n) noexcept {
  g_heap_fail_at = n;
  g_heap_count = 0;
}

std::uint32_t heap_alloc_count() noexcept { return g_heap_count; }
