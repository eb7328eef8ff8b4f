// SPDX-License-Identifier: Apache-2.0
/* The public header as a strict C11 host sees it: it compiles with
 * -std=c11 -pedantic-errors, its named sizes and statuses have their
 * documented values and size buffers, and the exports have the documented
 * types (checked with _Generic, which does not evaluate its operand, so
 * nothing is linked). */
#include <ormvale.h>

#include <stdint.h>

_Static_assert(ORMVALE_PUBLIC_DER_LEN == 140, "public key DER");
_Static_assert(ORMVALE_KEY_ENVELOPE_MAX == 624, "key envelope");
_Static_assert(ORMVALE_WRAPPED_SESSION_KEY_MAX == 256, "wrapped session key");
_Static_assert(ORMVALE_WRAPPED_PRIVATE_KEY_MAX == 4112, "wrapped private key");
_Static_assert(ORMVALE_WRAPPED_PRIVATE_KEY_MAX == ORMVALE_ENVELOPE_MAX + 16, "an envelope's content, padded");
_Static_assert(ORMVALE_PLAINTEXT_MAX == 4095, "plaintext");
_Static_assert(ORMVALE_ENVELOPE_MAX == 4096, "envelope");
_Static_assert(ORMVALE_RECIPIENT_KEY_DER_MAX == 16384, "recipient key DER");
_Static_assert(ORMVALE_RECOVER_OK == 0 && ORMVALE_RECOVER_ERR_KEY == 1 && ORMVALE_RECOVER_ERR_SESSION_KEY == 2 &&
                   ORMVALE_RECOVER_ERR_CIPHERTEXT == 3,
               "recover statuses");

/* Buffers sized as a host sizes them. */
uint8_t public_der[ORMVALE_PUBLIC_DER_LEN];
uint8_t g_key_envelope[ORMVALE_KEY_ENVELOPE_MAX];
uint8_t wrapped_session_key[ORMVALE_WRAPPED_SESSION_KEY_MAX];
uint8_t wrapped_private_key[ORMVALE_WRAPPED_PRIVATE_KEY_MAX];
uint8_t g_plaintext[ORMVALE_PLAINTEXT_MAX];
uint8_t g_envelope[ORMVALE_ENVELOPE_MAX];

#define HAS_TYPE(f, type) _Generic((f), type : 1, default : 0)

typedef int32_t (*session_fn)(void);
typedef int32_t (*gen_key_pair_fn)(uint32_t, uint32_t, int32_t, uint8_t *, uint32_t *, uint8_t *, uint32_t *);
typedef int32_t (*ormvale_fn)(uint32_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t *,
                              uint8_t *, uint32_t *);
typedef int32_t (*get_pri_key_fn)(uint32_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t, const uint8_t *,
                                  uint32_t, uint8_t *, uint32_t *);
typedef int32_t (*message_fn)(uint8_t *, uint32_t *, const uint8_t *, uint32_t);

int main(void) {
  const int types_ok = HAS_TYPE(C_InitDevice, session_fn) && HAS_TYPE(C_EndDevice, session_fn) &&
                       HAS_TYPE(C_GenKeyPair, gen_key_pair_fn) && HAS_TYPE(C_Ormvale, ormvale_fn) &&
                       HAS_TYPE(C_GetPriKey, get_pri_key_fn) && HAS_TYPE(C_EncMsgAppMasterKeyCur, message_fn) &&
                       HAS_TYPE(C_DecMsgAppMasterKeyCur, message_fn);
  const unsigned long total = sizeof public_der + sizeof g_key_envelope + sizeof wrapped_session_key +
                              sizeof wrapped_private_key + sizeof g_plaintext + sizeof g_envelope;
  return types_ok && total == 140 + 624 + 256 + 4112 + 4095 + 4096 ? 0 : 1;
}
