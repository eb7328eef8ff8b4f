// SPDX-License-Identifier: Apache-2.0
#include "random/session_key.h"

#include <cstdlib>
#include <cstring>

#include "common/scope_guard.h"
#include "common/wipe.h"
#include "random/generator.h"

namespace {

RANDOM_STATUS system_clock_text(char text[CLOCK_TEXT_SIZE]) noexcept {
  std::time_t now;
  if (std::time(&now) == static_cast<std::time_t>(-1)) return RANDOM_ERR_NOT_SEEDED;
  return clock_text(now, text);
}

int system_rand() noexcept { return std::rand(); }

#if defined(ORMVALE_TEST_SEAMS)
session_clock_source g_clock_source = system_clock_text;
session_rand_source g_rand_source = system_rand;

RANDOM_STATUS read_clock_text(char text[CLOCK_TEXT_SIZE]) noexcept { return g_clock_source(text); }
int read_rand() noexcept { return g_rand_source(); }
#else
RANDOM_STATUS read_clock_text(char text[CLOCK_TEXT_SIZE]) noexcept { return system_clock_text(text); }
int read_rand() noexcept { return system_rand(); }
#endif

void put_two_digits(char *at, int value, char lead_zero) noexcept {
  at[0] = value < 10 ? lead_zero : static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// One pass: the piece_len leading bytes of a fresh generator's block go
// to out.
RANDOM_STATUS make_piece(std::uint8_t *out, std::uint32_t piece_len, OS_RANDOM_DRAW *draw) noexcept {
  char text[CLOCK_TEXT_SIZE] = {};
  std::uint8_t seed[SESSION_SEED_LEN];
  std::uint8_t os_bytes[SESSION_OS_BYTES_LEN];
  RANDOM_STATE state;
  auto wipe = on_scope_exit([&] {
    secure_wipe_object(text);
    secure_wipe_object(seed);
    secure_wipe_object(os_bytes);
    random_final(&state);
  });

  // The clock text up to the space before the year; its first four
  // characters (weekday and space) give way to the pseudo-random integer.
  if (read_clock_text(text) != RANDOM_OK) return RANDOM_ERR_NOT_SEEDED;
  std::memcpy(seed, text, SESSION_SEED_LEN);
  const auto value = static_cast<std::uint32_t>(read_rand());
  for (unsigned i = 0; i < 4; ++i) seed[i] = static_cast<std::uint8_t>(value >> (8 * i));

  random_init(&state);
  random_update(&state, seed, static_cast<std::uint32_t>(SESSION_SEED_LEN));
  // The seed above can be guessed from the time of a transfer; these
  // bytes cannot.
  if (os_random_take(draw, os_bytes, SESSION_OS_BYTES_LEN) != RANDOM_OK) return RANDOM_ERR_NOT_SEEDED;
  random_update(&state, os_bytes, SESSION_OS_BYTES_LEN);

  // A request of 20 bytes makes two blocks, MD5(c) and MD5(c + 1), and
  // the second, left in output_block, supplies the piece: the first is
  // skipped without being made, and the piece is the leading bytes of the
  // next block.  Neither call can fail after 52 seed bytes, but a block
  // that was never made must never be copied.
  if (random_skip_block(&state) != RANDOM_OK) return RANDOM_ERR_NOT_SEEDED;
  if (random_generate(out, piece_len, &state) != RANDOM_OK) return RANDOM_ERR_NOT_SEEDED;
  return RANDOM_OK;
}

}  // namespace

RANDOM_STATUS make_session_key(std::uint32_t length, std::uint8_t *out, OS_RANDOM_DRAW *draw) noexcept {
  // done + piece never exceeds length, so done cannot wrap.
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t piece = length - done < RANDOM_BLOCK_LEN ? length - done : RANDOM_BLOCK_LEN;
    if (make_piece(out + done, piece, draw) != RANDOM_OK) {
      secure_wipe(out, length);
      return RANDOM_ERR_NOT_SEEDED;
    }
    done += piece;
  }
  return RANDOM_OK;
}

RANDOM_STATUS clock_text(std::time_t t, char text[CLOCK_TEXT_SIZE]) noexcept {
  static constexpr char DAYS[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr char MONTHS[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
#if defined(_WIN32)
  if (localtime_s(&tm, &t) != 0) return RANDOM_ERR_NOT_SEEDED;
#else
  if (localtime_r(&t, &tm) == nullptr) return RANDOM_ERR_NOT_SEEDED;
#endif
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60 ||
      year < 1000 || year > 9999) {
    return RANDOM_ERR_NOT_SEEDED;
  }

  // ctime's layout: "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n".
  std::memcpy(text, DAYS[tm.tm_wday], 3);
  text[3] = ' ';
  std::memcpy(text + 4, MONTHS[tm.tm_mon], 3);
  text[7] = ' ';
  put_two_digits(text + 8, tm.tm_mday, ' ');
  text[10] = ' ';
  put_two_digits(text + 11, tm.tm_hour, '0');
  text[13] = ':';
  put_two_digits(text + 14, tm.tm_min, '0');
  text[16] = ':';
  put_two_digits(text + 17, tm.tm_sec, '0');
  text[19] = ' ';
  put_two_digits(text + 20, static_cast<int>(year / 100), '0');
  put_two_digits(text + 22, static_cast<int>(year % 100), '0');
  text[24] = '\n';
  text[25] = '\0';
  return RANDOM_OK;
}

#if defined(ORMVALE_TEST_SEAMS)
void session_key_set_clock_source(session_clock_source source) noexcept {
  g_clock_source = source != nullptr ? source : system_clock_text;
}

void session_key_set_rand_source(session_rand_source source) noexcept {
  g_rand_source = source != nullptr ? source : system_rand;
}
#endif
