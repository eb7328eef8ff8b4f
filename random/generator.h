// SPDX-License-Identifier: Apache-2.0
// A small deterministic byte generator built on MD5.
//
// Its secret state is a 128-bit counter.  Seed material is absorbed by
// adding the material's MD5 digest to the counter; output is the stream
// MD5(c) || MD5(c + 1) || MD5(c + 2) || ... of the counter's successive
// values, handed out in requests of any size.  No output is given before
// 16 seed bytes have been absorbed in all.
//
// Use: random_init, one or more random_update, any number of
// random_generate (further random_update calls mix more material into the
// counter), random_final.  The record belongs to its caller and is never
// shared; the generator allocates nothing.
#ifndef ORMVALE_RANDOM_GENERATOR_H
#define ORMVALE_RANDOM_GENERATOR_H

#include <cstddef>
#include <cstdint>

#include "random/os_random.h"  // RANDOM_STATUS

constexpr std::uint32_t RANDOM_SEED_LEN = 16;   // seed bytes needed before output
constexpr std::uint32_t RANDOM_BLOCK_LEN = 16;  // one MD5 digest

// The generator record.  counter is a 128-bit unsigned number, most
// significant byte first.  The unread bytes of output_block are its last
// output_left bytes (positions 16 - output_left to 15).  random_init does
// not touch output_block; it is read only after a block has been made.
struct RANDOM_STATE {
  std::uint32_t seed_needed;                    // 16 after random_init, counted down, never below 0
  std::uint8_t counter[RANDOM_BLOCK_LEN];       // the secret state
  std::uint32_t output_left;                    // unread bytes of output_block, 0 to 16
  std::uint8_t output_block[RANDOM_BLOCK_LEN];  // MD5 of one value of counter
};
static_assert(offsetof(RANDOM_STATE, seed_needed) == 0);
static_assert(offsetof(RANDOM_STATE, counter) == 4);
static_assert(offsetof(RANDOM_STATE, output_left) == 20);
static_assert(offsetof(RANDOM_STATE, output_block) == 24);
static_assert(sizeof(RANDOM_STATE) == 40, "the four fields follow each other with no gaps");

// Makes the record unseeded with a zero counter.  Returns RANDOM_OK.
RANDOM_STATUS random_init(RANDOM_STATE *state) noexcept;

// Adds MD5 of the len bytes at in to the counter (mod 2^128) and counts
// them against seed_needed.  len 0 is allowed (it adds the digest of the
// empty string).  Returns RANDOM_OK.
RANDOM_STATUS random_update(RANDOM_STATE *state, const std::uint8_t *in, std::uint32_t len) noexcept;

// Writes the next wanted bytes of the stream to out.  Returns RANDOM_OK,
// or RANDOM_ERR_NOT_SEEDED while seed_needed is not 0; then nothing is
// written and the record is unchanged (also for wanted 0).
[[nodiscard]] RANDOM_STATUS random_generate(std::uint8_t *out, std::uint32_t wanted, RANDOM_STATE *state) noexcept;

// Moves on as random_generate of the output_left unread bytes and one
// block more would, without making that block: the counter steps once
// and output_left becomes 0.  Returns RANDOM_OK, or RANDOM_ERR_NOT_SEEDED
// (record unchanged) while seed_needed is not 0.
[[nodiscard]] RANDOM_STATUS random_skip_block(RANDOM_STATE *state) noexcept;

// Overwrites the whole record with zeros.
void random_final(RANDOM_STATE *state) noexcept;

#endif
