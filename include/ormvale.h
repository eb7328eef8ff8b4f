// SPDX-License-Identifier: Apache-2.0
/*
 * Ormvale: RSA key pairs managed with a cryptographic device.  The seven
 * functions, the sizes to provide and the statuses; docs/api.md and
 * libormvale(3) explain them at length.
 *
 * - Every function returns an int32_t status, 0 for success; all but
 *   C_GetPriKey return only 0 or 1, C_GetPriKey 0 to 3 by the stage that
 *   failed (ORMVALE_RECOVER_*).
 * - A byte string is a pointer followed by a uint32_t length.  Every length
 *   and reserved parameter is a uint32_t; C_GenKeyPair's modulus_bits is
 *   the only signed parameter.  Reserved parameters are never read: any
 *   value may be passed.
 * - An output goes to a caller buffer, its length to a caller's uint32_t.
 *   No buffer carries a capacity: provide the size each parameter names.
 *   The caller owns every buffer; the library keeps no pointer after a
 *   call returns.
 * - Outputs are meaningful only after status 0: a stage that succeeded may
 *   have written its output before a later stage failed.  The one output
 *   that holds a secret, C_GetPriKey's private_der, is written only on
 *   status 0: after any other status it holds nothing of the key.
 * - A null output buffer or length pointer, or a null input with a nonzero
 *   length, gives the failure status 1 (C_GetPriKey's too) with nothing
 *   written and no device call.  A null input with length 0 is the empty
 *   input.
 * - A length that no valid input of its argument can have (an envelope
 *   that is empty, not whole 16-byte blocks or over ORMVALE_ENVELOPE_MAX; a
 *   session key block over ORMVALE_WRAPPED_SESSION_KEY_MAX; a wrapped
 *   private key over ORMVALE_WRAPPED_PRIVATE_KEY_MAX; a recipient key DER
 *   over ORMVALE_RECIPIENT_KEY_DER_MAX) is refused before anything is
 *   allocated or read for it.
 * - Padding (envelopes and the wrapped private key): n bytes are followed
 *   by f = 16 - (n mod 16) bytes of value f (1 to 16), so the padded length
 *   is n rounded up to a multiple of 16, plus a whole block when n already
 *   is one: 0 -> 16, 15 -> 16, 16 -> 32, 4095 -> 4096.
 * - Threads: every function may be called from any thread, and calls from
 *   several threads run at the same time.  Only calls into the device
 *   library take turns: a slow device call delays the calls that need the
 *   device and no other, and a call refused on its arguments returns at
 *   once.  No function may be called from a DllMain or a signal handler.
 * - Calling convention: the platform's C default (cdecl on 32-bit Windows;
 *   the DLL exports the undecorated names at ordinals 1 to 7).
 */
#ifndef ORMVALE_H
#define ORMVALE_H

#include <stdint.h>

#if defined(_WIN32)
/* No dllimport: a plain declaration links against the DLL's import library
 * and against a static build of the same code (the unit tests). */
#if defined(ORMVALE_BUILDING)
#define ORMVALE_API __declspec(dllexport)
#else
#define ORMVALE_API
#endif
#else
#define ORMVALE_API __attribute__((visibility("default")))
#endif

/* ---- Version -------------------------------------------------------- */

/* The release of these declarations.  The major number names the ABI: for
 * 1, libormvale.so.1 with the symbol version ORMVALE_1.  A minor release
 * only adds; a patch release changes no declaration.  ORMVALE_VERSION_NUMBER
 * is for #if tests.  The build refuses to configure when these differ from
 * the project's version. */
#define ORMVALE_VERSION_MAJOR 1
#define ORMVALE_VERSION_MINOR 0
#define ORMVALE_VERSION_PATCH 0
#define ORMVALE_VERSION_STRING "1.0.0"
#define ORMVALE_VERSION_NUMBER (ORMVALE_VERSION_MAJOR * 10000 + ORMVALE_VERSION_MINOR * 100 + ORMVALE_VERSION_PATCH)

/* ---- Sizes and statuses --------------------------------------------- */

/* C_GenKeyPair's public key: a 1024-bit modulus with the exponent 65537 as
 * PKCS#1 RSAPublicKey DER, always this long. */
#define ORMVALE_PUBLIC_DER_LEN 140
/* C_GenKeyPair's envelope: the private key DER of a 1024-bit key (at most
 * 611 bytes), padded. */
#define ORMVALE_KEY_ENVELOPE_MAX 624
/* C_Ormvale's enciphered session key: one RSA block as long as the
 * recipient's modulus (at most 2048 bits). */
#define ORMVALE_WRAPPED_SESSION_KEY_MAX 256
/* C_Ormvale's wrapped private key: an envelope's content, padded
 * (ORMVALE_ENVELOPE_MAX + 16). */
#define ORMVALE_WRAPPED_PRIVATE_KEY_MAX 4112
/* The longest plaintext that C_EncMsgAppMasterKeyCur seals ... */
#define ORMVALE_PLAINTEXT_MAX 4095
/* ... and the longest envelope, its output and the input of C_Ormvale and
 * C_DecMsgAppMasterKeyCur. */
#define ORMVALE_ENVELOPE_MAX 4096
/* The longest recipient key DER that C_Ormvale and C_GetPriKey read, far
 * above any key they take: the decoders read the elements they need and
 * ignore any after them (a third element of an RSAPublicKey, the
 * otherPrimeInfos of a multi-prime RSAPrivateKey), so a valid key may be
 * longer than its numbers alone. */
#define ORMVALE_RECIPIENT_KEY_DER_MAX 16384

/* The statuses of C_GetPriKey, by the stage that failed. */
#define ORMVALE_RECOVER_OK 0              /* success */
#define ORMVALE_RECOVER_ERR_KEY 1         /* no working memory, or the recipient's key did not decode */
#define ORMVALE_RECOVER_ERR_SESSION_KEY 2 /* the session key was not recovered from its block */
#define ORMVALE_RECOVER_ERR_CIPHERTEXT 3  /* the private key was not deciphered */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device session ------------------------------------------------- */

/* C_InitDevice (ordinal 1): opens the process's one device session, shared
 * by all threads; it must be open before any other call that uses the
 * device.
 *
 * The PIN is a setting: the environment variable ORMVALE_PIN_FILE names a
 * file holding exactly 8 printable ASCII characters (0x20 to 0x7E),
 * optionally followed by one line end ("\n" or "\r\n").  On POSIX systems
 * it must be a regular file (not a symbolic link) owned by the process's
 * effective user, that neither its group nor others may read or write
 * (mode 0600 or 0400).  The device library is opened with its
 * configuration path "C:\WINNT\system32\qmcrypt.ini" and that PIN.
 *
 * An open session is replaced: once the new one is open, the old one is
 * handed to the device library to close (whatever that answers); when the
 * new one does not open, the old one stays open and in use.  So a host may
 * call C_InitDevice again after an error without leaving sessions open.
 * After fork(), the parent's session is not the child's: the stand-in
 * device library fails (status 1) every call with the inherited session
 * until the child calls C_InitDevice, and leaves the parent's session
 * untouched.
 * Status 1: the PIN setting is missing or invalid (the device library is
 * not called), or the device library refused. */
ORMVALE_API int32_t C_InitDevice(void);

/* C_EndDevice (ordinal 2): hands the session handle to the device library
 * to close the session; called from any thread, it closes it for all of
 * them, and before any C_InitDevice it hands over a zero handle.
 * Status 1: the device library refused. */
ORMVALE_API int32_t C_EndDevice(void);

/* ---- Key pairs ------------------------------------------------------ */

/* C_GenKeyPair (ordinal 3): has the device generate an RSA key pair of 1024
 * bits with public exponent 65537.  The public key leaves in the clear; the
 * private key only inside a master-key envelope.
 *   modulus_bits    in: 1024; any other value fails with nothing written
 *                   and no device call.
 *   public_der      out: the public key, PKCS#1 RSAPublicKey DER; provide
 *                   ORMVALE_PUBLIC_DER_LEN bytes.
 *   envelope        out: the private key, PKCS#1 RSAPrivateKey DER
 *                   (version 0) padded and sealed; provide
 *                   ORMVALE_KEY_ENVELOPE_MAX bytes.
 * Status 1 also when the device refused, its key was not a 1024-bit key
 * with exponent 65537 and two nonzero primes, its private key DER would
 * exceed 611 bytes (no envelope is written), or sealing failed. */
ORMVALE_API int32_t C_GenKeyPair(uint32_t reserved1, uint32_t reserved2, int32_t modulus_bits, uint8_t *public_der,
                                 uint32_t *public_der_len, uint8_t *envelope, uint32_t *envelope_len);

/* C_Ormvale (ordinal 4): re-wraps the private key inside an envelope from
 * C_GenKeyPair for a recipient.  The device opens the envelope and
 * enciphers the private key DER, padded, under a fresh 16-byte session key;
 * the session key is enciphered with the recipient's RSA public key as one
 * PKCS#1 v1.5 type-2 block, whose filler is random nonzero bytes drawn from
 * the operating system's random source for every block.
 *   recipient_public_der  in: the recipient's PKCS#1 RSAPublicKey DER (a
 *                         modulus of up to 2048 bits).
 *   envelope              in: the envelope.
 *   wrapped_session_key   out: the enciphered session key, as long as the
 *                         recipient's modulus; provide
 *                         ORMVALE_WRAPPED_SESSION_KEY_MAX bytes.
 *   wrapped_private_key   out: the enciphered private key; provide
 *                         envelope_len + 16 bytes (at most
 *                         ORMVALE_WRAPPED_PRIVATE_KEY_MAX).
 * Status 1 on any failure, among them a recipient modulus that is zero,
 * even, not positive or has fewer than 512 bits, and a public exponent that
 * is even or below 3 (wrapped_session_key then stays untouched), and a
 * random source that fails.  The private key is enciphered before the
 * recipient's key is decoded: after a failure the wrapped private key may
 * already be written. */
ORMVALE_API int32_t C_Ormvale(uint32_t reserved, const uint8_t *recipient_public_der, uint32_t recipient_public_der_len,
                              const uint8_t *envelope, uint32_t envelope_len, uint8_t *wrapped_session_key,
                              uint32_t *wrapped_session_key_len, uint8_t *wrapped_private_key,
                              uint32_t *wrapped_private_key_len);

/* C_GetPriKey (ordinal 5): the recipient's side of C_Ormvale.  The session
 * key is deciphered with the recipient's RSA private key, then the private
 * key DER on the device.
 *   recipient_private_der  in: the recipient's PKCS#1 RSAPrivateKey DER (a
 *                          modulus of 512, 768, 1024 or 2048 bits).
 *   wrapped_session_key    in: the enciphered session key.
 *   wrapped_private_key    in: the enciphered private key, a multiple of
 *                          16 bytes.
 *   private_der            out: the whole deciphered text, padding
 *                          included; provide wrapped_private_key_len bytes.
 *   private_der_len        out: the private key DER's length, padding
 *                          excluded.
 * Returns the ORMVALE_RECOVER_* status of the stage that failed;
 * ORMVALE_RECOVER_ERR_SESSION_KEY covers a block that is not well-formed or
 * holds fewer than 16 bytes, and a decoded key with a modulus that is zero
 * or even, a zero prime, or a modulus longer than its two primes together.
 * Statuses 2 and 3 tell a well-formed session-key block from a bad one: a
 * host must not hand them to whoever supplied the inputs.  Their timing
 * does not tell them apart: a refused block still has the device decipher
 * the wrapped key once, under a random key, into a scratch area that is
 * discarded. */
ORMVALE_API int32_t C_GetPriKey(uint32_t reserved, const uint8_t *recipient_private_der,
                                uint32_t recipient_private_der_len, const uint8_t *wrapped_session_key,
                                uint32_t wrapped_session_key_len, const uint8_t *wrapped_private_key,
                                uint32_t wrapped_private_key_len, uint8_t *private_der, uint32_t *private_der_len);

/* ---- Message envelopes ---------------------------------------------- */

/* C_EncMsgAppMasterKeyCur (ordinal 6): seals plaintext_len bytes (at most
 * ORMVALE_PLAINTEXT_MAX) in an envelope: padded and enciphered by the
 * device under its system master key.
 *   envelope  out: provide the padded length of plaintext_len.
 * Status 1 for a longer plaintext (nothing is written), a failing device
 * library, or one that reports an envelope length other than the padded
 * length (envelope and envelope_len then hold what it wrote). */
ORMVALE_API int32_t C_EncMsgAppMasterKeyCur(uint8_t *envelope, uint32_t *envelope_len, const uint8_t *plaintext,
                                            uint32_t plaintext_len);

/* C_DecMsgAppMasterKeyCur (ordinal 7): opens an envelope made by
 * C_EncMsgAppMasterKeyCur.
 *   plaintext      out: provide envelope_len bytes.
 *   plaintext_len  out: the envelope's length less its padding.
 * Status 1, with plaintext and plaintext_len untouched, for a refused
 * envelope length (the device library is not called), a device failure, or
 * padding whose last byte exceeds 16.  Only that last byte is examined. */
ORMVALE_API int32_t C_DecMsgAppMasterKeyCur(uint8_t *plaintext, uint32_t *plaintext_len, const uint8_t *envelope,
                                            uint32_t envelope_len);

#ifdef __cplusplus
}
#endif

#endif
