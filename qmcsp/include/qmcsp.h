// SPDX-License-Identifier: Apache-2.0
/*
 * The device library interface: the seven functions of the cryptographic
 * device library that Ormvale imports by name (libqmcsp.so, qmcsp.dll).
 *
 * Every function returns 0 on success and any other value on failure.
 * Lengths are 32-bit unsigned; an out length is the address of a 32-bit
 * integer that the device library sets.  Every call but the first two
 * takes the session handle that QMCSP_Init stored.
 */
#ifndef QMCSP_H
#define QMCSP_H

#include <stdint.h>

#if defined(_WIN32)
/* No dllimport on the user's side: a plain declaration links both against
 * the DLL's import library and against a static build of the same code
 * (the unit tests). */
#if defined(QMCSP_BUILDING)
#define QMCSP_API __declspec(dllexport)
#else
#define QMCSP_API
#endif
#else
#define QMCSP_API __attribute__((visibility("default")))
#endif

/* The block of both ciphers: every length they encipher or decipher is a
 * multiple of it. */
#define QMCSP_BLOCK_LEN 16

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a session: reads the configuration file at config_path (a
 * NUL-terminated text), logs in with the NUL-terminated pin and stores a
 * nonzero handle through session. */
QMCSP_API int32_t QMCSP_Init(uint32_t *session, const char *config_path, const char *pin);

/* Closes the session whose handle *session holds and zeroes the handle. */
QMCSP_API int32_t QMCSP_End(uint32_t *session);

/* Generates an RSA key pair of modulus_bits bits with the public exponent
 * given as public_exponent_len little-endian bytes, and fills the two
 * zero-filled records (RSA_PUBLIC_KEY, 516 bytes; RSA_PRIVATE_KEY, 1412
 * bytes) with right-aligned big-endian numbers. */
QMCSP_API int32_t QMCSP_GenerateRSAKeyPair(uint32_t session, uint32_t reserved, uint32_t modulus_bits,
                                           const uint8_t *public_exponent, uint32_t public_exponent_len,
                                           void *public_key, void *private_key);

/* Enciphers / deciphers in_len bytes (a multiple of QMCSP_BLOCK_LEN, at most 4096) under
 * the device's system master key; *out_len is set to the output length. */
QMCSP_API int32_t QMCSP_EncMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len);
QMCSP_API int32_t QMCSP_DecMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len);

/* Enciphers / deciphers in_len bytes (a multiple of QMCSP_BLOCK_LEN, 0
 * allowed) with the block cipher under the key_len-byte key (16); mode 1 is
 * the only mode used. *out_len is set to the output length. */
QMCSP_API int32_t QMCSP_SSF33Encrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
QMCSP_API int32_t QMCSP_SSF33Decrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);

#ifdef __cplusplus
}
#endif

#endif
