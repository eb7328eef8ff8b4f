// SPDX-License-Identifier: Apache-2.0
#include "random/os_random.h"

#include <cerrno>
#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace {
#if defined(ORMVALE_TEST_SEAMS)
os_random_source g_os_random_override = nullptr;
#endif

std::int32_t system_random(std::uint8_t *out, std::uint32_t len) noexcept {
#if defined(_WIN32)
  NTSTATUS st = BCryptGenRandom(nullptr, out, len, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return st == 0 ? 0 : 1;
#else
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
#endif
}
}  // namespace

std::int32_t os_random_bytes(std::uint8_t *out, std::uint32_t len) noexcept {
  if (len == 0) return 0;
  if (out == nullptr) return 1;
#if defined(ORMVALE_TEST_SEAMS)
  if (g_os_random_override != nullptr) return g_os_random_override(out, len);
#endif
  return system_random(out, len);
}

#if defined(ORMVALE_TEST_SEAMS)
void os_random_set_source(os_random_source source) noexcept { g_os_random_override = source; }
#endif
