// private_key_recover, the flow of C_GetPriKey: the recipient's side of a
// transfer.  The session key is recovered in software with the recipient's
// private key, then the transferred private key DER is deciphered on the
// device.
#include "api/flows.h"

#include "api/arguments.h"
#include "asn1/key_der.h"
#include "asn1/rsa_keys.h"
#include "common/heap.h"
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/session_cipher.h"
#include "rsa/pkcs1.h"

namespace {
// The working buffer takes any message that an RSA block of the largest
// modulus (256 bytes) can carry, whatever the length of the enciphered
// session key that the caller passes.
constexpr std::uint32_t MESSAGE_AREA_LEN = RSA_MODULUS_LEN;
static_assert(MESSAGE_AREA_LEN == ORMVALE_WRAPPED_SESSION_KEY_MAX);

// The longest recipient key the decoder is handed: an RSAPrivateKey whose
// INTEGERs fill their fields (a version octet, three of 256 bytes and five
// of 128 bytes, each with a sign octet), every header in the longest length
// form the decoder reads (tag, 0x84 and four length octets).  No valid key
// is longer, and nothing is allocated for a length beyond it.
constexpr std::uint32_t DER_HEADER_MAX = 6;
constexpr std::uint32_t RECIPIENT_PRIVATE_DER_MAX =
    DER_HEADER_MAX + (DER_HEADER_MAX + 1) + 3 * (DER_HEADER_MAX + RSA_MODULUS_LEN + 1) +
    5 * (DER_HEADER_MAX + RSA_PRIME_LEN + 1);
}  // namespace

std::int32_t private_key_recover(const std::uint8_t *recipient_private_der,
                                 std::uint32_t recipient_private_der_len,
                                 const std::uint8_t *wrapped_session_key, std::uint32_t wrapped_session_key_len,
                                 const std::uint8_t *wrapped_private_key, std::uint32_t wrapped_private_key_len,
                                 std::uint8_t *private_der, std::uint32_t *private_der_len) noexcept {
  if (!outputs_present(private_der, private_der_len)) return ORMVALE_RECOVER_ERR_KEY;
  if (!take_input(recipient_private_der, recipient_private_der_len) ||
      !take_input(wrapped_session_key, wrapped_session_key_len) ||
      !take_input(wrapped_private_key, wrapped_private_key_len))
    return ORMVALE_RECOVER_ERR_KEY;
  if (recipient_private_der_len > RECIPIENT_PRIVATE_DER_MAX) return ORMVALE_RECOVER_ERR_KEY;

  auto *message = static_cast<std::uint8_t *>(heap_alloc(MESSAGE_AREA_LEN));
  if (message == nullptr) return ORMVALE_RECOVER_ERR_KEY;
  std::uint32_t message_len = 0;
  RSA_PRIVATE_KEY recipient{};
  auto release = on_scope_exit([&]() noexcept {
    secure_wipe(message, MESSAGE_AREA_LEN);
    heap_free(message);
    secure_wipe_object(recipient);
  });

  if (decode_private_key(recipient_private_der, recipient_private_der_len, &recipient) != 0)
    return ORMVALE_RECOVER_ERR_KEY;
  // A block longer than the largest modulus is refused by the RSA layer
  // too; it is never read.
  if (wrapped_session_key_len > ORMVALE_WRAPPED_SESSION_KEY_MAX) return ORMVALE_RECOVER_ERR_SESSION_KEY;
  if (rsa_private_decrypt(message, &message_len, wrapped_session_key, wrapped_session_key_len, &recipient) != 0)
    return ORMVALE_RECOVER_ERR_SESSION_KEY;
  // The session key is the first 16 bytes of the message; a shorter message
  // cannot be one.
  if (message_len < SESSION_KEY_LEN) return ORMVALE_RECOVER_ERR_SESSION_KEY;
  // A wrapped key longer than C_Ormvale ever writes is refused before the
  // device reads it.  The bulk cipher wipes what it deciphered into
  // private_der when it fails.
  if (wrapped_private_key_len > ORMVALE_WRAPPED_PRIVATE_KEY_MAX) return ORMVALE_RECOVER_ERR_CIPHERTEXT;
  if (session_decrypt(message, private_der, private_der_len, wrapped_private_key, wrapped_private_key_len) != 0)
    return ORMVALE_RECOVER_ERR_CIPHERTEXT;
  return ORMVALE_RECOVER_OK;
}
