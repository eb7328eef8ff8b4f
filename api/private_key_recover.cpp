// SPDX-License-Identifier: Apache-2.0
// private_key_recover, the flow of C_GetPriKey: the recipient's side of a
// transfer.  The session key is recovered in software with the recipient's
// private key, then the transferred private key DER is deciphered on the
// device.
#include "api/flows.h"

#include <cstring>

#include "asn1/key_der.h"
#include "asn1/rsa_keys.h"
#include "common/arguments.h"
#include "common/heap.h"
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/session_cipher.h"
#include "random/os_random.h"
#include "rsa/pkcs1.h"

namespace {
// The working buffer takes any message that an RSA block of the largest
// modulus (256 bytes) can carry, whatever the length of the enciphered
// session key that the caller passes.
constexpr std::uint32_t MESSAGE_AREA_LEN = RSA_MODULUS_LEN;
static_assert(MESSAGE_AREA_LEN == ORMVALE_WRAPPED_SESSION_KEY_MAX);

// The third stage: the wrapped key deciphered under a 16-byte key into
// out.  A wrapped key longer than C_Ormvale ever writes is refused before
// the device reads it.  The bulk cipher wipes what it deciphered into out
// when it fails.
SESSION_STATUS decipher_wrapped_key(const std::uint8_t *key, std::uint8_t *out, std::uint32_t *out_len,
                                    const std::uint8_t *wrapped, std::uint32_t wrapped_len) noexcept {
  if (wrapped_len > ORMVALE_WRAPPED_PRIVATE_KEY_MAX) return SESSION_REFUSED;
  return session_decrypt(key, out, out_len, wrapped, wrapped_len);
}

// out = accepted ? a : b, 16 bytes, without a branch on `accepted`.
void select_key(bool accepted, const std::uint8_t *a, const std::uint8_t *b, std::uint8_t *out) noexcept {
  const auto mask = static_cast<std::uint8_t>(0U - static_cast<unsigned>(accepted));
  for (std::uint32_t i = 0; i < SESSION_KEY_LEN; ++i)
    out[i] = static_cast<std::uint8_t>((a[i] & mask) | (b[i] & static_cast<std::uint8_t>(~mask)));
}

}  // namespace

RECOVER_STATUS private_key_recover(const std::uint8_t *recipient_private_der, std::uint32_t recipient_private_der_len,
                                   const std::uint8_t *wrapped_session_key, std::uint32_t wrapped_session_key_len,
                                   const std::uint8_t *wrapped_private_key, std::uint32_t wrapped_private_key_len,
                                   std::uint8_t *private_der, std::uint32_t *private_der_len) noexcept {
  if (!outputs_present(private_der, private_der_len)) return RECOVER_ERR_KEY;
  if (!take_input(recipient_private_der, recipient_private_der_len) ||
      !take_input(wrapped_session_key, wrapped_session_key_len) ||
      !take_input(wrapped_private_key, wrapped_private_key_len))
    return RECOVER_ERR_KEY;
  // No valid key is longer than ORMVALE_RECIPIENT_KEY_DER_MAX (the decoder
  // ignores elements after the coefficient, as a multi-prime key's
  // otherPrimeInfos); nothing is allocated for a length beyond it.
  if (recipient_private_der_len > ORMVALE_RECIPIENT_KEY_DER_MAX) return RECOVER_ERR_KEY;

  auto *message = static_cast<std::uint8_t *>(heap_alloc(MESSAGE_AREA_LEN));
  if (message == nullptr) return RECOVER_ERR_KEY;
  std::memset(message, 0, MESSAGE_AREA_LEN);  // read (masked) even when no message is recovered
  std::uint32_t message_len = 0;
  RSA_PRIVATE_KEY recipient{};
  std::uint8_t random_key[SESSION_KEY_LEN] = {};
  std::uint8_t stage_key[SESSION_KEY_LEN];
  std::uint8_t scratch[ORMVALE_WRAPPED_PRIVATE_KEY_MAX];
  auto release = on_scope_exit([&]() noexcept {
    secure_wipe(message, MESSAGE_AREA_LEN);
    heap_free(message);
    secure_wipe_object(recipient);
    secure_wipe_object(random_key);
    secure_wipe_object(stage_key);
    secure_wipe_object(scratch);
  });

  if (decode_private_key(recipient_private_der, recipient_private_der_len, &recipient) != DER_OK)
    return RECOVER_ERR_KEY;
  // Status 2 (the block is refused) and status 3 (it is accepted, but
  // the wrapped key does not decipher) must not be told apart by their
  // time: a host that answers both alike would otherwise still hand out the
  // padding verdict on the recipient's key, a padding oracle.  So the third
  // stage runs whatever the verdict: under the recovered session key when
  // the block is accepted, else under a random key, drawn by every call
  // before the verdict.  A failing random source leaves that key zero:
  // still no key the caller chose, and that run's result is discarded.
  // Both runs decipher into the same scratch area, wiped on every path, and
  // private_der is written only on success.
  (void)os_random_bytes(random_key, SESSION_KEY_LEN);

  // The second stage.  A block longer than the largest modulus is refused
  // by the RSA layer too; it is never read.  The session key is the first
  // 16 bytes of the message; a shorter message cannot be one.
  const bool block_accepted =
      wrapped_session_key_len <= ORMVALE_WRAPPED_SESSION_KEY_MAX &&
      rsa_private_decrypt(message, &message_len, wrapped_session_key, wrapped_session_key_len, &recipient) == RSA_OK &&
      message_len >= SESSION_KEY_LEN;
  select_key(block_accepted, message, random_key, stage_key);

  // The third stage.
  std::uint32_t scratch_len = 0;
  const SESSION_STATUS deciphered =
      decipher_wrapped_key(stage_key, scratch, &scratch_len, wrapped_private_key, wrapped_private_key_len);
  if (!block_accepted) return RECOVER_ERR_SESSION_KEY;
  if (deciphered != SESSION_OK) return RECOVER_ERR_CIPHERTEXT;
  // The whole deciphered text, padding included, as the caller's buffer
  // of wrapped_private_key_len bytes expects it.
  std::memcpy(private_der, scratch, wrapped_private_key_len);
  *private_der_len = scratch_len;
  return RECOVER_OK;
}
