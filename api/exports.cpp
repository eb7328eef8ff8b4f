// SPDX-License-Identifier: Apache-2.0
// The seven exported functions (ordinals 1 to 7, api/ormvale.def).  Each
// calls one flow (api/flows.h) and maps its status with abi_status: every
// export but C_GetPriKey answers 0 or 1, whatever code the flow gave;
// C_GetPriKey passes its flow's stage code 0 to 3 through.
//
// No export holds a lock of its own.  The only process-wide state below
// them that changes is the device session handle, which the device layer
// guards with its lock together with every device call
// (device/device_handle.h); the DER codec's error log is per thread, and
// the Montgomery kernel is chosen once, thread-safely.  So the software RSA,
// the DER codec and every check run in parallel on as many threads as the
// host calls from, and only the device calls take turns.  C_InitDevice and
// C_EndDevice hold the device lock around their whole flow.  No export
// calls another.
#include "api/flows.h"
#include "device/device_handle.h"
#include "device/master_envelope.h"
#include "ormvale.h"

#include "device/block_padding.h"

// The sizes that the header names are the device layer's limits.
static_assert(ORMVALE_ENVELOPE_MAX == MASTER_AREA_LEN);
static_assert(ORMVALE_PLAINTEXT_MAX == MASTER_MAX_PLAINTEXT_LEN);
static_assert(ORMVALE_WRAPPED_PRIVATE_KEY_MAX == ORMVALE_ENVELOPE_MAX + QMCSP_BLOCK_LEN);
static_assert(ORMVALE_KEY_ENVELOPE_MAX == KEYPAIR_PRIVATE_DER_MAX + pad_fill(KEYPAIR_PRIVATE_DER_MAX));

extern "C" {

ORMVALE_API int32_t C_InitDevice(void) {
  const auto device = hold_device_lock();
  return abi_status(device_open());
}

ORMVALE_API int32_t C_EndDevice(void) {
  const auto device = hold_device_lock();
  return abi_status(device_close());
}

ORMVALE_API int32_t C_GenKeyPair(uint32_t /*reserved1*/, uint32_t /*reserved2*/, int32_t modulus_bits,
                                 uint8_t *public_der, uint32_t *public_der_len, uint8_t *envelope,
                                 uint32_t *envelope_len) {
  return abi_status(key_pair_generate(modulus_bits, public_der, public_der_len, envelope, envelope_len));
}

ORMVALE_API int32_t C_Ormvale(uint32_t /*reserved*/, const uint8_t *recipient_public_der,
                              uint32_t recipient_public_der_len, const uint8_t *envelope, uint32_t envelope_len,
                              uint8_t *wrapped_session_key, uint32_t *wrapped_session_key_len,
                              uint8_t *wrapped_private_key, uint32_t *wrapped_private_key_len) {
  return abi_status(key_pair_transfer(recipient_public_der, recipient_public_der_len, envelope, envelope_len,
                                      wrapped_session_key, wrapped_session_key_len, wrapped_private_key,
                                      wrapped_private_key_len));
}

ORMVALE_API int32_t C_GetPriKey(uint32_t /*reserved*/, const uint8_t *recipient_private_der,
                                uint32_t recipient_private_der_len, const uint8_t *wrapped_session_key,
                                uint32_t wrapped_session_key_len, const uint8_t *wrapped_private_key,
                                uint32_t wrapped_private_key_len, uint8_t *private_der, uint32_t *private_der_len) {
  return abi_status(private_key_recover(recipient_private_der, recipient_private_der_len, wrapped_session_key,
                                        wrapped_session_key_len, wrapped_private_key, wrapped_private_key_len,
                                        private_der, private_der_len));
}

ORMVALE_API int32_t C_EncMsgAppMasterKeyCur(uint8_t *envelope, uint32_t *envelope_len, const uint8_t *plaintext,
                                            uint32_t plaintext_len) {
  return abi_status(master_encrypt(envelope, envelope_len, plaintext, plaintext_len));
}

ORMVALE_API int32_t C_DecMsgAppMasterKeyCur(uint8_t *plaintext, uint32_t *plaintext_len, const uint8_t *envelope,
                                            uint32_t envelope_len) {
  return abi_status(master_decrypt(plaintext, plaintext_len, envelope, envelope_len));
}

}  // extern "C"
