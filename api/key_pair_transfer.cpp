// SPDX-License-Identifier: Apache-2.0
// key_pair_transfer, the flow of C_Ormvale: re-wraps the private key
// inside a master-key envelope for a recipient.  The key DER is enciphered
// on the device under a fresh session key, and the session key in software
// with the recipient's public key.
#include "api/flows.h"

#include "asn1/key_der.h"
#include "asn1/rsa_keys.h"
#include "common/arguments.h"
#include "common/heap.h"
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/master_envelope.h"
#include "device/session_cipher.h"
#include "qmcsp.h"
#include "random/generator.h"  // RANDOM_BLOCK_LEN
#include "random/os_random.h"
#include "random/session_key.h"
#include "rsa/pkcs1.h"
#include "rsa/rsa_key_check.h"

namespace {

// The smallest recipient modulus a private key is wrapped for.  Below 512
// bits a modulus can be factored with public tools, and the key the block
// protects would be open to anyone.
constexpr std::uint32_t RECIPIENT_MODULUS_BITS_MIN = 512;

std::uint32_t significant_bits(const std::uint8_t *field, std::uint32_t len) noexcept {
  const std::uint32_t bytes = rsa_field_len(field, len);  // skips the leading zeros a word at a time
  if (bytes == 0) return 0;
  std::uint32_t bits = (bytes - 1) * 8;
  for (std::uint32_t b = field[len - bytes]; b != 0; b >>= 1) ++bits;
  return bits;
}

// A recipient key that is fit to wrap a private key for: a modulus of at
// least 512 bits (decode_public_key has already refused a negative one).
bool recipient_is_acceptable(const RSA_PUBLIC_KEY &key) noexcept {
  return significant_bits(key.modulus, RSA_MODULUS_LEN) >= RECIPIENT_MODULUS_BITS_MIN;
}

}  // namespace

FLOW_STATUS key_pair_transfer(const std::uint8_t *recipient_public_der, std::uint32_t recipient_public_der_len,
                              const std::uint8_t *envelope, std::uint32_t envelope_len,
                              std::uint8_t *wrapped_session_key, std::uint32_t *wrapped_session_key_len,
                              std::uint8_t *wrapped_private_key, std::uint32_t *wrapped_private_key_len) noexcept {
  if (!outputs_present(wrapped_session_key, wrapped_session_key_len, wrapped_private_key, wrapped_private_key_len))
    return FLOW_FAILED;
  if (!take_input(recipient_public_der, recipient_public_der_len) || !take_input(envelope, envelope_len))
    return FLOW_FAILED;
  // Only an envelope of whole blocks up to 4096 bytes can open, and no
  // recipient key is longer than ORMVALE_RECIPIENT_KEY_DER_MAX (the decoder
  // ignores elements after the exponent, so a valid key may be longer than
  // its two INTEGERs); both lengths are public and checked before the
  // working buffer is sized or the device is called.
  if (envelope_len == 0 || envelope_len % QMCSP_BLOCK_LEN != 0 || envelope_len > ORMVALE_ENVELOPE_MAX)
    return FLOW_FAILED;
  if (recipient_public_der_len > ORMVALE_RECIPIENT_KEY_DER_MAX) return FLOW_FAILED;

  // The opened envelope is never longer than the envelope itself.
  auto *plain = static_cast<std::uint8_t *>(heap_alloc(envelope_len));
  if (plain == nullptr) return FLOW_FAILED;
  std::uint32_t plain_len = 0;
  std::uint8_t session_key[SESSION_KEY_LEN];
  RSA_PUBLIC_KEY recipient{};
  OS_RANDOM_DRAW draw;
  draw.len = draw.used = 0;
  auto release = on_scope_exit([&]() noexcept {
    secure_wipe(plain, envelope_len);
    heap_free(plain);
    secure_wipe_object(session_key);
    os_random_draw_end(&draw);
  });

  // The envelope is opened and the key enciphered before the recipient's
  // key is looked at: a recipient key that does not decode, or that is
  // refused, is found only after the enciphered key has been written.  The
  // session key block is written only for an acceptable recipient.
  if (master_decrypt(plain, &plain_len, envelope, envelope_len) != MASTER_OK) return FLOW_FAILED;
  // The session key's and the filler's operating-system bytes in one
  // request: the recipient's modulus is shorter than its DER, which bounds
  // the filler before the key is decoded.
  const std::uint32_t passes = (SESSION_KEY_LEN + RANDOM_BLOCK_LEN - 1) / RANDOM_BLOCK_LEN;
  const std::uint32_t random_len =
      passes * SESSION_OS_BYTES_LEN + rsa_public_encrypt_random_len(recipient_public_der_len, SESSION_KEY_LEN);
  if (os_random_draw_start(&draw, random_len) != RANDOM_OK) return FLOW_FAILED;
  if (make_session_key(SESSION_KEY_LEN, session_key, &draw) != RANDOM_OK) return FLOW_FAILED;
  if (session_encrypt(session_key, wrapped_private_key, wrapped_private_key_len, plain, plain_len) != SESSION_OK)
    return FLOW_FAILED;
  if (decode_public_key(recipient_public_der, recipient_public_der_len, &recipient) != DER_OK) return FLOW_FAILED;
  if (!recipient_is_acceptable(recipient)) return FLOW_FAILED;
  if (rsa_public_encrypt(wrapped_session_key, wrapped_session_key_len, session_key, SESSION_KEY_LEN, &recipient,
                         &draw) != RSA_OK)
    return FLOW_FAILED;
  return FLOW_OK;
}
