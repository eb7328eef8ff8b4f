// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "common/heap.h"
#include "common/wipe.h"

// Checks that the heap wrapper fails one chosen allocation while still counting it, and that
// secure_wipe_object clears a whole array.
TEST(Heap, FailsExactlyTheNthAllocation) {
  heap_fail_nth(3);
  void *a = heap_alloc(8);
  void *b = heap_alloc(0);  // a zero-byte request still succeeds
  void *c = heap_alloc(8);
  void *d = heap_alloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(heap_alloc_count(), 4u);
  heap_fail_nth(0);
  heap_free(a);
  heap_free(b);
  heap_free(d);
  heap_free(nullptr);
}

TEST(Wipe, ZeroesEveryByte) {
  unsigned char buf[37];
  // Values 1 to 37 leave no byte zero beforehand, so a skipped byte, even in the odd-sized tail,
  // would show.
  for (unsigned i = 0; i < sizeof buf; ++i) buf[i] = static_cast<unsigned char>(i + 1);
  secure_wipe_object(buf);
  for (unsigned char c : buf) EXPECT_EQ(c, 0);
}
