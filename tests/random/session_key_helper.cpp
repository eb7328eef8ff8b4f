// SPDX-License-Identifier: Apache-2.0
// Prints one fresh 16-byte session key in hex.  With "same-second" the
// clock text is pinned, as if every run started in the same second.
#include <cstdio>
#include <cstring>

#include "common/wipe.h"
#include "random/session_key.h"

namespace {
RANDOM_STATUS pinned_clock(char text[CLOCK_TEXT_SIZE]) {
  std::memcpy(text, "Thu Mar  5 09:04:07 2026\n", CLOCK_TEXT_SIZE);
  return RANDOM_OK;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "same-second") == 0) session_key_set_clock_source(pinned_clock);
  std::uint8_t key[SESSION_KEY_LEN];
  if (make_session_key(SESSION_KEY_LEN, key) != RANDOM_OK) return 1;
  for (std::uint8_t b : key) std::printf("%02x", b);
  std::printf("\n");
  secure_wipe_object(key);
  return 0;
}
