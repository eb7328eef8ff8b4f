// SPDX-License-Identifier: Apache-2.0
// The operating system's random source: getrandom on Linux,
// BCryptGenRandom on Windows.
#ifndef ORMVALE_RANDOM_OS_RANDOM_H
#define ORMVALE_RANDOM_OS_RANDOM_H

#include <cstdint>

// The statuses of the randomness layer (random/), a type of their own: the
// layers above map them at their boundary (rsa/rsa_status.h, api/flows.h)
// and never pass them on as their own.  The enumerators are named at
// namespace scope too; their layer prefix keeps them apart.
enum class RANDOM_STATUS : std::int32_t {
  RANDOM_OK = 0,
  RANDOM_ERR_SOURCE = 1,         // os_random_bytes: the operating system's source failed
  RANDOM_ERR_NOT_SEEDED = 1032,  // no output: the generator is not seeded, or a seed could not be made
};
using enum RANDOM_STATUS;

// Fills len bytes at out.  Returns RANDOM_OK, or RANDOM_ERR_SOURCE when
// the source fails (out may then hold anything and must not be used).
[[nodiscard]] RANDOM_STATUS os_random_bytes(std::uint8_t *out, std::uint32_t len) noexcept;

// The operating system's bytes of one call, drawn ahead in one request:
// a call that needs bytes at several steps (a session key, then a PKCS#1
// filler) asks the system once, and each step takes its bytes in turn.
// The record lives in the caller's frame for that call only, so that
// nothing drawn outlives the call or is shared (a child process after
// fork() never holds bytes that its parent hands out too); it is wiped by
// os_random_draw_end.  A step that wants more than is left draws its own
// bytes from the system.
constexpr std::uint32_t OS_RANDOM_DRAW_MAX = 320;

struct OS_RANDOM_DRAW {
  std::uint8_t bytes[OS_RANDOM_DRAW_MAX];
  std::uint32_t len;   // bytes drawn, at most OS_RANDOM_DRAW_MAX
  std::uint32_t used;  // bytes handed out, from the first one on
};

// Draws len bytes (at most OS_RANDOM_DRAW_MAX: more are not drawn ahead)
// with one os_random_bytes request.  RANDOM_OK, or RANDOM_ERR_SOURCE with
// nothing drawn.
[[nodiscard]] RANDOM_STATUS os_random_draw_start(OS_RANDOM_DRAW *draw, std::uint32_t len) noexcept;

// Fills len bytes at out with the next bytes drawn ahead, each handed out
// once, or, when fewer are left (or draw is nullptr), with a request of
// its own (os_random_bytes, same statuses).
[[nodiscard]] RANDOM_STATUS os_random_take(OS_RANDOM_DRAW *draw, std::uint8_t *out, std::uint32_t len) noexcept;

// Overwrites the whole record with zeros.
void os_random_draw_end(OS_RANDOM_DRAW *draw) noexcept;

#if defined(ORMVALE_TEST_SEAMS)
// Test seam: while a source is set, os_random_bytes calls it instead of the
// operating system.  The source answers 0 when it filled the len bytes and
// anything else when it failed, as the operating system's call does.
// nullptr restores the real source.
typedef std::int32_t (*os_random_source)(std::uint8_t *out, std::uint32_t len);
void os_random_set_source(os_random_source source) noexcept;
#endif

#endif
