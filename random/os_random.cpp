// SPDX-License-Identifier: Apache-2.0
#include "random/os_random.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/wipe.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace {
#if defined(ORMVALE_TEST_SEAMS)
// Fills buffers with random bytes, either directly or from a record drawn ahead.
// os_random_draw_start must run before os_random_take uses a record, because it sets the counts.
// Both get fresh bytes through os_random_bytes, which picks the source.
os_random_source g_os_random_override = nullptr;
#endif

// 0 when len bytes were written, 1 when the system's call failed.
std::int32_t system_random(std::uint8_t *out, std::uint32_t len) noexcept {
#if defined(_WIN32)
  NTSTATUS st = BCryptGenRandom(nullptr, out, len, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return st == 0 ? 0 : 1;
#else
  std::size_t done = 0;
  while (done < len) {
    // One call may return fewer bytes than asked, so each pass requests only the rest; EINTR wrote
    // nothing and is retried.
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

RANDOM_STATUS os_random_bytes(std::uint8_t *out, std::uint32_t len) noexcept {
  if (len == 0) return RANDOM_OK;
  if (out == nullptr) return RANDOM_ERR_SOURCE;
#if defined(ORMVALE_TEST_SEAMS)
  if (g_os_random_override != nullptr) return g_os_random_override(out, len) == 0 ? RANDOM_OK : RANDOM_ERR_SOURCE;
#endif
  return system_random(out, len) == 0 ? RANDOM_OK : RANDOM_ERR_SOURCE;
}

RANDOM_STATUS os_random_draw_start(OS_RANDOM_DRAW *draw, std::uint32_t len) noexcept {
  // Zeroing both counts before the request leaves an empty record if it fails, so later takes of
  // one or more bytes ask the source themselves.
  draw->used = 0;
  draw->len = 0;
  const std::uint32_t ahead = len < OS_RANDOM_DRAW_MAX ? len : OS_RANDOM_DRAW_MAX;
  if (const RANDOM_STATUS st = os_random_bytes(draw->bytes, ahead); st != RANDOM_OK) return st;
  draw->len = ahead;
  return RANDOM_OK;
}

RANDOM_STATUS os_random_take(OS_RANDOM_DRAW *draw, std::uint8_t *out, std::uint32_t len) noexcept {
  // used never exceeds len, so the subtraction cannot wrap. With 48 drawn and 32 used, a take of
  // 32 requests all 32 afresh and leaves the remaining 16 for a smaller take.
  if (draw == nullptr || draw->len - draw->used < len) return os_random_bytes(out, len);
  if (len == 0) return RANDOM_OK;
  // Handed-out bytes stay in the record until os_random_draw_end wipes it;
  // used only moves forward, so none is handed out twice.
  std::memcpy(out, draw->bytes + draw->used, len);
  draw->used += len;
  return RANDOM_OK;
}

void os_random_draw_end(OS_RANDOM_DRAW *draw) noexcept { secure_wipe(draw, sizeof *draw); }

#if defined(ORMVALE_TEST_SEAMS)
void os_random_set_source(os_random_source source) noexcept { g_os_random_override = source; }
#endif
