// SPDX-License-Identifier: Apache-2.0
// Session keys: the fresh 16-byte keys under which a private key travels.
//
// Each 16-byte piece of a key comes from a generator of its own, seeded
// with 20 bytes made from the runtime's pseudo-random integer and the
// clock's text, and with 32 bytes from the operating system's random
// source.  The clock and the pseudo-random integer alone are guessable
// (whole seconds, and a sequence that starts over identically in every
// process); the operating system's bytes are what make the key
// unpredictable, so without them no key is made.
#ifndef ORMVALE_RANDOM_SESSION_KEY_H
#define ORMVALE_RANDOM_SESSION_KEY_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "random/os_random.h"  // RANDOM_STATUS

constexpr std::uint32_t SESSION_KEY_LEN = 16;       // the key length the transfer uses
constexpr std::size_t SESSION_SEED_LEN = 20;        // the clock-and-counter seed of one pass
constexpr std::uint32_t SESSION_OS_BYTES_LEN = 32;  // operating-system bytes mixed into each pass

// The clock text: 24 characters "Www Mmm dd hh:mm:ss yyyy" (day of month
// padded with a space), a newline and a terminating NUL.
constexpr std::size_t CLOCK_TEXT_LEN = 24;
constexpr std::size_t CLOCK_TEXT_SIZE = CLOCK_TEXT_LEN + 2;

// Writes length bytes of fresh key to out, 16 at a time, each 16-byte
// piece (and a shorter last piece) made by a pass of its own:
//   seed bytes 0-3   the pseudo-random integer, 32-bit little-endian;
//   seed bytes 4-19  characters 4 to 19 of the clock text (month, day,
//                    time of day; weekday and year are left out);
//   generator        random_init, random_update(seed, 20),
//                    random_update(32 operating-system bytes),
//                    random_generate(20 bytes); the piece is the leading
//                    bytes of the block that request leaves behind, i.e.
//                    MD5((MD5(seed) + MD5(os bytes) + 1) mod 2^128).
// Every temporary is wiped.  Returns RANDOM_OK, or RANDOM_ERR_NOT_SEEDED when
// the clock cannot be read or the operating system's source fails; then
// all length bytes at out are zero, so no weak key can be used.
// A length of 0 writes nothing and returns RANDOM_OK.
// Each pass's operating-system bytes are taken from draw (os_random_take:
// the bytes the call drew ahead while they last); without a draw each
// pass asks the system itself.
[[nodiscard]] RANDOM_STATUS make_session_key(std::uint32_t length, std::uint8_t *out, OS_RANDOM_DRAW *draw) noexcept;
[[nodiscard]] inline RANDOM_STATUS make_session_key(std::uint32_t length, std::uint8_t *out) noexcept {
  return make_session_key(length, out, nullptr);
}

// Writes the clock text of t in local time, exactly as the C library's
// ctime would (fixed English names whatever the locale), but without its
// shared static buffer.  Returns RANDOM_OK, or RANDOM_ERR_NOT_SEEDED when t
// has no local time or its year does not have four digits.
[[nodiscard]] RANDOM_STATUS clock_text(std::time_t t, char text[CLOCK_TEXT_SIZE]) noexcept;

#if defined(ORMVALE_TEST_SEAMS)
// Test seams only: replace the clock text (the current time through
// clock_text by default; same contract) and the pseudo-random integer
// (std::rand by default).  nullptr restores the default.
typedef RANDOM_STATUS (*session_clock_source)(char text[CLOCK_TEXT_SIZE]);
typedef int (*session_rand_source)();
void session_key_set_clock_source(session_clock_source source) noexcept;
void session_key_set_rand_source(session_rand_source source) noexcept;
#endif

#endif
