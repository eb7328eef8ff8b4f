// SPDX-License-Identifier: Apache-2.0
#include "random/md5.h"

#include <bit>
#include <cstring>

#include "common/wipe.h"

// GCC unrolls the 16 steps of a round as asked; Clang unrolls by its own
// measure and warns on a request it cannot honour.
#if defined(__GNUC__) && !defined(__clang__)
#define MD5_UNROLL _Pragma("GCC unroll 16")
#else
#define MD5_UNROLL
#endif

namespace {

// RFC 1321 section 3.4: T[i] = floor(2^32 * |sin(i + 1)|), one per step.
constexpr std::uint32_t SINE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round (RFC 1321 section 3.4).
constexpr unsigned SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t rotl(std::uint32_t x, unsigned s) noexcept { return (x << s) | (x >> (32u - s)); }

// One step: a = b + ((a + f + T[i] + X[k]) <<< s), then the working
// variables move round (a, b, c, d) = (d, a', b, c); fk is f + T[i] + X[k].
inline void step(std::uint32_t w[4], std::uint32_t fk, unsigned s) noexcept {
  const std::uint32_t b = w[1];
  const std::uint32_t a = b + rotl(w[0] + fk, s);
  w[0] = w[3];
  w[3] = w[2];
  w[2] = b;
  w[1] = a;
}

// Processes one 64-byte block (RFC 1321 section 3.4).  The message words
// and working variables derive from the input, so they are wiped.
void transform(std::uint32_t state[4], const std::uint8_t block[MD5_BLOCK_LEN]) noexcept {
  std::uint32_t x[16];
  // The message is read as little-endian 32-bit words: a plain copy where
  // the processor is little-endian (assembled from bytes, the words cost
  // GCC a hundred vector shuffles).
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(x, block, sizeof x);
  } else {
    for (std::size_t i = 0; i < 16; ++i) {
      x[i] = static_cast<std::uint32_t>(block[4 * i]) | static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
             static_cast<std::uint32_t>(block[4 * i + 2]) << 16 | static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    }
  }
  std::uint32_t w[4] = {state[0], state[1], state[2], state[3]};  // a, b, c, d
  // The four rounds as four loops of 16 steps, each unrolled so that the
  // message index and the rotation of every step are constants.
  MD5_UNROLL
  for (unsigned i = 0; i < 16; ++i) step(w, ((w[1] & w[2]) | (~w[1] & w[3])) + SINE[i] + x[i], SHIFT[0][i % 4]);
  MD5_UNROLL
  for (unsigned i = 16; i < 32; ++i)
    step(w, ((w[1] & w[3]) | (w[2] & ~w[3])) + SINE[i] + x[(5 * i + 1) % 16], SHIFT[1][i % 4]);
  MD5_UNROLL
  for (unsigned i = 32; i < 48; ++i) step(w, (w[1] ^ w[2] ^ w[3]) + SINE[i] + x[(3 * i + 5) % 16], SHIFT[2][i % 4]);
  MD5_UNROLL
  for (unsigned i = 48; i < 64; ++i) step(w, (w[2] ^ (w[1] | ~w[3])) + SINE[i] + x[(7 * i) % 16], SHIFT[3][i % 4]);
  for (unsigned i = 0; i < 4; ++i) state[i] += w[i];
  secure_wipe_object(x);
  secure_wipe_object(w);
}

}  // namespace

void md5_init(MD5_CONTEXT *ctx) noexcept {
  // RFC 1321 section 3.3.
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->byte_count = 0;
}

void md5_update(MD5_CONTEXT *ctx, const std::uint8_t *in, std::size_t len) noexcept {
  if (len == 0) return;
  std::size_t used = static_cast<std::size_t>(ctx->byte_count % MD5_BLOCK_LEN);
  ctx->byte_count += len;
  if (used != 0) {
    // Top up the buffered tail first.
    const std::size_t take = len < MD5_BLOCK_LEN - used ? len : MD5_BLOCK_LEN - used;
    std::memcpy(ctx->block + used, in, take);
    in += take;
    len -= take;
    used += take;
    if (used < MD5_BLOCK_LEN) return;
    transform(ctx->state, ctx->block);
  }
  // Whole blocks straight from the input.
  for (; len >= MD5_BLOCK_LEN; in += MD5_BLOCK_LEN, len -= MD5_BLOCK_LEN) transform(ctx->state, in);
  if (len != 0) std::memcpy(ctx->block, in, len);
}

void md5_final(MD5_CONTEXT *ctx, std::uint8_t digest[MD5_DIGEST_LEN]) noexcept {
  // RFC 1321 sections 3.1 and 3.2: a 0x80 byte, zeros up to 56 mod 64,
  // then the message length in bits as a little-endian 64-bit number
  // (mod 2^64).
  const std::uint64_t bits = ctx->byte_count << 3;
  std::size_t used = static_cast<std::size_t>(ctx->byte_count % MD5_BLOCK_LEN);
  ctx->block[used++] = 0x80;
  if (used > MD5_BLOCK_LEN - 8) {
    std::memset(ctx->block + used, 0, MD5_BLOCK_LEN - used);
    transform(ctx->state, ctx->block);
    used = 0;
  }
  std::memset(ctx->block + used, 0, MD5_BLOCK_LEN - 8 - used);
  for (unsigned i = 0; i < 8; ++i) ctx->block[MD5_BLOCK_LEN - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  transform(ctx->state, ctx->block);

  // Section 3.5: the digest is A, B, C, D, each little-endian.
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(ctx->state[i] >> (8 * j));
  }
  secure_wipe(ctx, sizeof *ctx);
}

void md5(const std::uint8_t *in, std::size_t len, std::uint8_t digest[MD5_DIGEST_LEN]) noexcept {
  MD5_CONTEXT ctx;
  md5_init(&ctx);
  md5_update(&ctx, in, len);
  md5_final(&ctx, digest);
}
