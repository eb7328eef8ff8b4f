// private_key_recover, the flow of C_GetPriKey: the recipient's side of a
// transfer.  The session key is recovered in software with the recipient's
// private key, then the transferred private key DER is deciphered on the
// device.
#include "api/flows.h"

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
}  // namespace

std::int32_t private_key_recover(const std::uint8_t *recipient_private_der,
                                 std::uint32_t recipient_private_der_len,
                                 const std::uint8_t *wrapped_session_key, std::uint32_t wrapped_session_key_len,
                                 const std::uint8_t *wrapped_private_key, std::uint32_t wrapped_private_key_len,
                                 std::uint8_t *private_der, std::uint32_t *private_der_len) noexcept {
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
  if (rsa_private_decrypt(message, &message_len, wrapped_session_key, wrapped_session_key_len, &recipient) != 0)
    return ORMVALE_RECOVER_ERR_SESSION_KEY;
  // The session key is the first 16 bytes of the message; a shorter message
  // cannot be one.
  if (message_len < SESSION_KEY_LEN) return ORMVALE_RECOVER_ERR_SESSION_KEY;
  if (session_decrypt(message, private_der, private_der_len, wrapped_private_key, wrapped_private_key_len) != 0)
    return ORMVALE_RECOVER_ERR_CIPHERTEXT;
  return ORMVALE_RECOVER_OK;
}
