// SPDX-License-Identifier: Apache-2.0
// MD5, the message digest of RFC 1321.
//
// The generator uses it only in one-shot form: md5() initialises a fresh
// context, absorbs the whole input and finalises.  The context form is
// exposed for callers that feed their input in pieces (and for tests).
// The digest input may be secret (session-key seeds), so finalising
// overwrites the whole context, chaining values, byte count and block
// buffer, with zeros.
#ifndef ORMVALE_RANDOM_MD5_H
#define ORMVALE_RANDOM_MD5_H

#include <cstddef>
#include <cstdint>

constexpr std::size_t MD5_DIGEST_LEN = 16;
constexpr std::size_t MD5_BLOCK_LEN = 64;

// A digest in progress.  block holds the byte_count mod 64 bytes that do
// not yet fill a whole 64-byte block.
struct MD5_CONTEXT {
  std::uint32_t state[4];             // chaining values A, B, C, D
  std::uint64_t byte_count;           // bytes absorbed so far
  std::uint8_t block[MD5_BLOCK_LEN];  // the unprocessed tail
};

void md5_init(MD5_CONTEXT *ctx) noexcept;

// Absorbs len bytes at in (in may be nullptr when len is 0).
void md5_update(MD5_CONTEXT *ctx, const std::uint8_t *in, std::size_t len) noexcept;

// Pads, writes the 16-byte digest and wipes the whole context.
void md5_final(MD5_CONTEXT *ctx, std::uint8_t digest[MD5_DIGEST_LEN]) noexcept;

// digest = MD5 of the len bytes at in, with a fresh context that is wiped
// before returning.
void md5(const std::uint8_t *in, std::size_t len, std::uint8_t digest[MD5_DIGEST_LEN]) noexcept;

#endif
