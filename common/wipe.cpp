// SPDX-License-Identifier: Apache-2.0
#include "wipe.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

// Zeroes n bytes through the platform's wiping call, or volatile writes elsewhere; null or zero
// length does nothing.
void secure_wipe(void *p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
#if defined(_WIN32)
  SecureZeroMemory(p, n);
#elif defined(__GLIBC__)
  explicit_bzero(p, n);
#else
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
#endif
}
