/*
 * Ormvale: RSA key pairs managed with a cryptographic device.
 *
 * ABI rules
 * - Every function returns a 32-bit signed status: 0 is success.  Every
 *   function but C_GetPriKey returns only 0 or 1; C_GetPriKey returns 0 to
 *   3 by the stage that failed.
 * - Byte strings are a pointer and a 32-bit unsigned length; the length
 *   follows the bytes it counts.  An output is written to a caller buffer
 *   and its length to a caller-supplied uint32_t.
 * - No output buffer carries a capacity: the caller provides a buffer as
 *   large as the largest output named below.
 * - The caller owns every buffer.  The library keeps no pointer after a
 *   call returns.
 * - Outputs are meaningful only after status 0: a stage that succeeded may
 *   have written its output before a later stage failed.
 * - Reserved parameters are never read; any value may be passed.
 * - The library is not thread-safe: the host serialises its calls.
 * - C_InitDevice must open the device session before any other call that
 *   uses the device; C_EndDevice closes it.
 */
#ifndef ORMVALE_H
#define ORMVALE_H

#include <stdint.h>

#if defined(_WIN32)
/* No dllimport on the user's side: a plain declaration links both against
 * the DLL's import library and against a static build of the same code
 * (the unit tests). */
#if defined(ORMVALE_BUILDING)
#define ORMVALE_API __declspec(dllexport)
#else
#define ORMVALE_API
#endif
#else
#define ORMVALE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the device session.  The session PIN is read from the file named
 * by the environment variable ORMVALE_PIN_FILE.  0: opened; 1: the PIN
 * setting is missing or invalid, or the device library refused. */
ORMVALE_API int32_t C_InitDevice(void);

/* Closes the device session.  0: closed; 1: the device library refused. */
ORMVALE_API int32_t C_EndDevice(void);

/* Seals plaintext (at most 4095 bytes) in a master-key envelope.
 * envelope: at least the plaintext length rounded up to the next multiple
 * of 16, plus 16 when it already is one (at most 4096 bytes).
 * 0: success; 1: failure (too long, or the device failed). */
ORMVALE_API int32_t C_EncMsgAppMasterKeyCur(uint8_t *envelope, uint32_t *envelope_len,
                                            const uint8_t *plaintext, uint32_t plaintext_len);

/* Opens a master-key envelope (a multiple of 16, 16 to 4096 bytes).
 * plaintext: at least 4096 bytes, or the envelope length.
 * 0: success; 1: failure. */
ORMVALE_API int32_t C_DecMsgAppMasterKeyCur(uint8_t *plaintext, uint32_t *plaintext_len,
                                            const uint8_t *envelope, uint32_t envelope_len);

#ifdef __cplusplus
}
#endif

#endif
