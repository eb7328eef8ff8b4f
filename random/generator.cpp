// SPDX-License-Identifier: Apache-2.0
#include "random/generator.h"

#include <cstring>

#include "common/wipe.h"
#include "random/md5.h"

static_assert(MD5_DIGEST_LEN == RANDOM_BLOCK_LEN);

RANDOM_STATUS random_init(RANDOM_STATE *state) noexcept {
  state->seed_needed = RANDOM_SEED_LEN;
  std::memset(state->counter, 0, sizeof state->counter);
  state->output_left = 0;
  return RANDOM_OK;
}

RANDOM_STATUS random_update(RANDOM_STATE *state, const std::uint8_t *in, std::uint32_t len) noexcept {
  std::uint8_t digest[MD5_DIGEST_LEN];
  md5(in, len, digest);

  // counter = (counter + digest) mod 2^128, big-endian: from the last byte
  // up, the carry out of byte 0 is dropped.  The loop does the same work
  // whatever the values.
  unsigned carry = 0;
  for (std::size_t i = RANDOM_BLOCK_LEN; i-- > 0;) {
    const unsigned sum = static_cast<unsigned>(state->counter[i]) + digest[i] + carry;
    state->counter[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }

  state->seed_needed = state->seed_needed < len ? 0 : state->seed_needed - len;
  secure_wipe_object(digest);
  return RANDOM_OK;
}

namespace {

// counter = (counter + 1) mod 2^128, big-endian.  Every byte is visited so
// that the time taken does not depend on the counter's value.
void step_counter(std::uint8_t counter[RANDOM_BLOCK_LEN]) noexcept {
  unsigned carry = 1;
  for (std::size_t i = RANDOM_BLOCK_LEN; i-- > 0;) {
    const unsigned sum = static_cast<unsigned>(counter[i]) + carry;
    counter[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

}  // namespace

RANDOM_STATUS random_generate(std::uint8_t *out, std::uint32_t wanted, RANDOM_STATE *state) noexcept {
  if (state->seed_needed != 0) return RANDOM_ERR_NOT_SEEDED;

  std::uint32_t left = state->output_left;
  while (wanted > left) {
    // Use up the unread tail of the current block, then make the next.
    if (left != 0) std::memcpy(out, state->output_block + (RANDOM_BLOCK_LEN - left), left);
    out += left;
    wanted -= left;
    md5(state->counter, sizeof state->counter, state->output_block);
    step_counter(state->counter);
    left = RANDOM_BLOCK_LEN;
  }
  // A request of exactly the unread bytes ends here without a new block.
  if (wanted != 0) std::memcpy(out, state->output_block + (RANDOM_BLOCK_LEN - left), wanted);
  state->output_left = left - wanted;
  return RANDOM_OK;
}

RANDOM_STATUS random_skip_block(RANDOM_STATE *state) noexcept {
  if (state->seed_needed != 0) return RANDOM_ERR_NOT_SEEDED;
  step_counter(state->counter);
  state->output_left = 0;
  return RANDOM_OK;
}

void random_final(RANDOM_STATE *state) noexcept { secure_wipe(state, sizeof *state); }
