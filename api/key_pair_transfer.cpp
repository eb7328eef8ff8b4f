// key_pair_transfer, the flow of C_Ormvale: re-wraps the private key
// inside a master-key envelope for a recipient.  The key DER is enciphered
// on the device under a fresh session key, and the session key in software
// with the recipient's public key.
#include "api/flows.h"

#include "asn1/key_der.h"
#include "asn1/rsa_keys.h"
#include "common/heap.h"
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/master_envelope.h"
#include "device/session_cipher.h"
#include "random/session_key.h"
#include "rsa/pkcs1.h"

std::int32_t key_pair_transfer(const std::uint8_t *recipient_public_der,
                               std::uint32_t recipient_public_der_len, const std::uint8_t *envelope,
                               std::uint32_t envelope_len, std::uint8_t *wrapped_session_key,
                               std::uint32_t *wrapped_session_key_len, std::uint8_t *wrapped_private_key,
                               std::uint32_t *wrapped_private_key_len) noexcept {
  // The opened envelope is never longer than the envelope itself.
  auto *plain = static_cast<std::uint8_t *>(heap_alloc(envelope_len));
  if (plain == nullptr) return FLOW_FAILED;
  std::uint32_t plain_len = 0;
  std::uint8_t session_key[SESSION_KEY_LEN];
  RSA_PUBLIC_KEY recipient{};
  auto release = on_scope_exit([&]() noexcept {
    secure_wipe(plain, envelope_len);
    heap_free(plain);
    secure_wipe_object(session_key);
  });

  // The envelope is opened and the key enciphered before the recipient's
  // key is looked at: a recipient key that does not decode is found only
  // after the enciphered key has been written.
  if (master_decrypt(plain, &plain_len, envelope, envelope_len) != 0) return FLOW_FAILED;
  if (make_session_key(SESSION_KEY_LEN, session_key) != 0) return FLOW_FAILED;
  if (session_encrypt(session_key, wrapped_private_key, wrapped_private_key_len, plain, plain_len) != 0)
    return FLOW_FAILED;
  if (decode_public_key(recipient_public_der, recipient_public_der_len, &recipient) != 0) return FLOW_FAILED;
  if (rsa_public_encrypt(wrapped_session_key, wrapped_session_key_len, session_key, SESSION_KEY_LEN,
                         &recipient) != 0)
    return FLOW_FAILED;
  return FLOW_OK;
}
