// SPDX-License-Identifier: Apache-2.0
// The seven exported functions (ordinals 1 to 7, api/ormvale.def).  Each
// calls one flow (api/flows.h) and maps its status: every export but
// C_GetPriKey answers 0 or 1, whatever code the flow gave; C_GetPriKey
// passes its flow's stage code 0 to 3 through.
//
// Each export holds the library's one lock for its whole call, so the
// process-wide state below it (the device session handle, the DER codec's
// error log) is only ever used by one call at a time, whichever threads the
// host calls from.  No export calls another, and no flow takes the lock.
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "api/flows.h"
#include "common/scope_guard.h"
#include "device/master_envelope.h"
#include "ormvale.h"

#include "device/block_padding.h"

// The sizes that the header names are the device layer's limits.
static_assert(ORMVALE_ENVELOPE_MAX == MASTER_AREA_LEN);
static_assert(ORMVALE_PLAINTEXT_MAX == MASTER_MAX_PLAINTEXT_LEN);
static_assert(ORMVALE_WRAPPED_PRIVATE_KEY_MAX == ORMVALE_ENVELOPE_MAX + PAD_BLOCK_LEN);
static_assert(ORMVALE_KEY_ENVELOPE_MAX == KEYPAIR_PRIVATE_DER_MAX + pad_fill(KEYPAIR_PRIVATE_DER_MAX));

namespace {

constexpr std::int32_t to_status(std::int32_t flow_status) noexcept { return flow_status == 0 ? 0 : 1; }

// The lock is initialised statically, so it needs no set-up at load time
// and no entry routine (DllMain stays empty).
#if defined(_WIN32)
SRWLOCK g_export_lock = SRWLOCK_INIT;
void lock_exports() noexcept { AcquireSRWLockExclusive(&g_export_lock); }
void unlock_exports() noexcept { ReleaseSRWLockExclusive(&g_export_lock); }
#else
pthread_mutex_t g_export_lock = PTHREAD_MUTEX_INITIALIZER;
// A default mutex cannot fail to lock or unlock here: it is valid, and no
// export takes it twice.
void lock_exports() noexcept { (void)pthread_mutex_lock(&g_export_lock); }
void unlock_exports() noexcept { (void)pthread_mutex_unlock(&g_export_lock); }
#endif

// Takes the lock and hands back the guard that releases it.
[[nodiscard]] auto hold_export_lock() noexcept {
  lock_exports();
  return on_scope_exit([]() noexcept { unlock_exports(); });
}

}  // namespace

extern "C" {

ORMVALE_API int32_t C_InitDevice(void) {
  const auto lock = hold_export_lock();
  return to_status(device_open());
}

ORMVALE_API int32_t C_EndDevice(void) {
  const auto lock = hold_export_lock();
  return to_status(device_close());
}

ORMVALE_API int32_t C_GenKeyPair(uint32_t /*reserved1*/, uint32_t /*reserved2*/, int32_t modulus_bits,
                                 uint8_t *public_der, uint32_t *public_der_len, uint8_t *envelope,
                                 uint32_t *envelope_len) {
  const auto lock = hold_export_lock();
  return to_status(key_pair_generate(modulus_bits, public_der, public_der_len, envelope, envelope_len));
}

ORMVALE_API int32_t C_Ormvale(uint32_t /*reserved*/, const uint8_t *recipient_public_der,
                              uint32_t recipient_public_der_len, const uint8_t *envelope, uint32_t envelope_len,
                              uint8_t *wrapped_session_key, uint32_t *wrapped_session_key_len,
                              uint8_t *wrapped_private_key, uint32_t *wrapped_private_key_len) {
  const auto lock = hold_export_lock();
  return to_status(key_pair_transfer(recipient_public_der, recipient_public_der_len, envelope, envelope_len,
                                     wrapped_session_key, wrapped_session_key_len, wrapped_private_key,
                                     wrapped_private_key_len));
}

ORMVALE_API int32_t C_GetPriKey(uint32_t /*reserved*/, const uint8_t *recipient_private_der,
                                uint32_t recipient_private_der_len, const uint8_t *wrapped_session_key,
                                uint32_t wrapped_session_key_len, const uint8_t *wrapped_private_key,
                                uint32_t wrapped_private_key_len, uint8_t *private_der, uint32_t *private_der_len) {
  const auto lock = hold_export_lock();
  return private_key_recover(recipient_private_der, recipient_private_der_len, wrapped_session_key,
                             wrapped_session_key_len, wrapped_private_key, wrapped_private_key_len, private_der,
                             private_der_len);
}

ORMVALE_API int32_t C_EncMsgAppMasterKeyCur(uint8_t *envelope, uint32_t *envelope_len, const uint8_t *plaintext,
                                            uint32_t plaintext_len) {
  const auto lock = hold_export_lock();
  return to_status(master_encrypt(envelope, envelope_len, plaintext, plaintext_len));
}

ORMVALE_API int32_t C_DecMsgAppMasterKeyCur(uint8_t *plaintext, uint32_t *plaintext_len, const uint8_t *envelope,
                                            uint32_t envelope_len) {
  const auto lock = hold_export_lock();
  return to_status(master_decrypt(plaintext, plaintext_len, envelope, envelope_len));
}

}  // extern "C"
