// SPDX-License-Identifier: Apache-2.0
// PKCS#1 v1.5 encryption blocks, block type 2 (RFC 8017, 7.2.1 and 7.2.2).
#include "rsa/pkcs1.h"

#include "common/scope_guard.h"
#include "random/os_random.h"
#include "rsa/ct_unpad.h"
#include "rsa/mp.h"
#include "rsa/rsa_key_check.h"
#include "rsa/rsa_private.h"

namespace {
constexpr std::uint32_t BLOCK_LEN = RSA_MODULUS_LEN;  // the largest k
constexpr std::uint32_t OVERHEAD = PKCS1_TYPE2_OVERHEAD;

// A source that keeps answering zero bytes is broken; after this many
// spare draws the filler is given up on as a failure of the source.  A
// working source needs more than one draw with a probability below 2^-60.
constexpr std::uint32_t SPARE_LEN = PKCS1_FILLER_SPARE_LEN;
constexpr std::uint32_t MAX_SPARE_DRAWS = 16;

// Fills len bytes with random nonzero bytes from the operating system
// (taken from the call's draw while it lasts): one take for the whole
// filler, then each zero byte is replaced by the next nonzero byte of a
// spare take.  RANDOM_OK, or RANDOM_ERR_SOURCE when
// the source fails (or keeps answering zero bytes).
RANDOM_STATUS random_nonzero(std::uint8_t *out, std::uint32_t len, OS_RANDOM_DRAW *draw) noexcept {
  if (const RANDOM_STATUS st = os_random_take(draw, out, len); st != RANDOM_OK) return st;
  std::uint8_t spare[SPARE_LEN];
  auto wipe = on_scope_exit([&] { mem_fill(spare, 0, sizeof spare); });
  std::uint32_t used = SPARE_LEN, draws = 0;
  for (std::uint32_t i = 0; i < len; ++i) {
    while (out[i] == 0) {
      if (used == SPARE_LEN) {
        if (++draws > MAX_SPARE_DRAWS || os_random_take(draw, spare, SPARE_LEN) != RANDOM_OK) return RANDOM_ERR_SOURCE;
        used = 0;
      }
      out[i] = spare[used++];
    }
  }
  return RANDOM_OK;
}

}  // namespace

RSA_STATUS rsa_public_encrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len,
                              const RSA_PUBLIC_KEY *key, OS_RANDOM_DRAW *draw) noexcept {
  std::uint32_t k = 0;
  if (rsa_check_public_key(key, &k) != RSA_OK) return RSA_ERR_DATA;
  if (k < OVERHEAD || in_len > k - OVERHEAD) return RSA_ERR_LEN;

  // EM = 0x00 || 0x02 || PS || 0x00 || M, PS of k - mLen - 3 >= 8 random
  // nonzero bytes (RFC 8017, 7.2.1, step 2).
  std::uint8_t block[BLOCK_LEN];
  auto wipe = on_scope_exit([&] { mem_fill(block, 0, sizeof block); });
  const std::uint32_t ps_len = k - in_len - 3;
  block[0] = 0x00;
  block[1] = 0x02;
  if (const RSA_STATUS st = rsa_status_of(random_nonzero(&block[2], ps_len, draw)); st != RSA_OK) return st;
  block[2 + ps_len] = 0x00;
  mem_copy(&block[3 + ps_len], in, in_len);

  // The block starts with 0x00 and the modulus takes all k bytes, so the
  // block is below it and the raw operation cannot refuse it.
  return rsa_raw_public(out, out_len, block, k, key);
}

RSA_STATUS rsa_private_decrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in, std::uint32_t in_len,
                               const RSA_PRIVATE_KEY *key) noexcept {
  RSA_PRIVATE_SHAPE shape;
  if (rsa_private_shape(key, &shape) != RSA_OK) return RSA_ERR_DATA;
  const std::uint32_t k = shape.k;
  if (in_len > k) return RSA_ERR_LEN;

  std::uint8_t block[BLOCK_LEN];
  auto wipe = on_scope_exit([&] { mem_fill(block, 0, sizeof block); });
  std::uint32_t block_len = 0;
  if (const RSA_STATUS st = rsa_private_checked(block, &block_len, in, in_len, key, &shape); st != RSA_OK) return st;

  // RFC 8017, 7.2.2, step 3: 0x00, 0x02, at least 8 nonzero bytes, the
  // first 0x00, then the message (possibly empty).  The block is secret:
  // the check reads all k bytes into one mask and answers once; only the
  // verdict and the message's length, given out anyway, become public.
  std::uint32_t msg_off = 0, msg_len = 0;
  if (pkcs1_type2_check_ct(block, k, &msg_off, &msg_len) != 0) return RSA_ERR_DATA;
  mem_copy(out, &block[msg_off], msg_len);
  *out_len = msg_len;
  return RSA_OK;
}
