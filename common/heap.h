// SPDX-License-Identifier: Apache-2.0
// The one seam through which the core takes heap memory.
//
// Every temporary that the core allocates (DER codec nodes and buffers, the
// key decoders' records, the flows' working buffers, the bulk cipher's
// working copy) comes from heap_alloc and goes back through heap_free.
// In the test build (ORMVALE_TEST_SEAMS) tests can make the Nth
// allocation from now fail, to reach every "out of memory" path.
#ifndef ORMVALE_COMMON_HEAP_H
#define ORMVALE_COMMON_HEAP_H

#include <cstddef>
#include <cstdint>

// Returns n bytes of uninitialised memory, or nullptr.  A request for 0
// bytes succeeds with a block that must still be released.
[[nodiscard]] void *heap_alloc(std::size_t n) noexcept;

// Releases a block from heap_alloc; nullptr is ignored.
void heap_free(void *p) noexcept;

#if defined(ORMVALE_TEST_SEAMS)
// Test seam.  heap_fail_nth(n) makes the nth allocation from now on fail
// (1 is the very next one); 0 switches failures off.  heap_alloc_count()
// tells how many allocations were attempted since the last heap_fail_nth.
void heap_fail_nth(std::uint32_t n) noexcept;
std::uint32_t heap_alloc_count() noexcept;
#endif

#endif
