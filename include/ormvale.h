// SPDX-License-Identifier: Apache-2.0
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
 *   have written its output before a later stage failed.  The one output
 *   that holds a secret, C_GetPriKey's private_der, is written only on
 *   status 0: after any other status it holds nothing of the key.
 * - Null pointers: a null output buffer, a null length pointer, or a null
 *   input with a nonzero length gives the function's failure status (1,
 *   for C_GetPriKey too) with nothing written and no device call.  A null
 *   input with length 0 is the empty input.
 * - Lengths: a length that no valid input of its argument can have (an
 *   envelope that is empty, not whole 16-byte blocks or over
 *   ORMVALE_ENVELOPE_MAX; a session key block over
 *   ORMVALE_WRAPPED_SESSION_KEY_MAX; a wrapped private key over
 *   ORMVALE_WRAPPED_PRIVATE_KEY_MAX; a recipient key DER over
 *   ORMVALE_RECIPIENT_KEY_DER_MAX) is refused before anything is allocated
 *   or read for it.
 * - Reserved parameters are never read; any value may be passed.
 * - Threads: every function may be called from any thread, and calls from
 *   several threads run at the same time.  The library serialises only the
 *   device: its calls into the device library take turns, so a slow device
 *   call delays the calls that need the device, and no other (the RSA
 *   operations and every check run in parallel; a call refused on its
 *   arguments returns at once).  No function may be called from a DllMain
 *   or a signal handler.
 * - One device session per process, shared by all threads: C_InitDevice
 *   must open it before any other call that uses the device; C_EndDevice,
 *   from whichever thread, closes it for all of them.
 * - Calling convention: the platform's C default (cdecl on 32-bit Windows;
 *   the DLL exports the undecorated names at ordinals 1 to 7).
 * - Every length and reserved parameter is a uint32_t; the only signed
 *   parameter is C_GenKeyPair's modulus_bits (int32_t).
 * - The sizes to provide and the statuses of C_GetPriKey are named below
 *   (ORMVALE_*_LEN, ORMVALE_*_MAX, ORMVALE_RECOVER_*).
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

/* ---- Version -------------------------------------------------------- */

/* The release these declarations belong to.  The major number names the
 * ABI: for major 1 the shared object is libormvale.so.1 and its functions
 * carry the symbol version ORMVALE_1.  A minor release only adds; a patch
 * release changes no declaration.  ORMVALE_VERSION_NUMBER is
 * MAJOR * 10000 + MINOR * 100 + PATCH, for #if tests.  The build refuses to
 * configure when these differ from the project's version. */
#define ORMVALE_VERSION_MAJOR 1
#define ORMVALE_VERSION_MINOR 0
#define ORMVALE_VERSION_PATCH 0
#define ORMVALE_VERSION_STRING "1.0.0"
#define ORMVALE_VERSION_NUMBER (ORMVALE_VERSION_MAJOR * 10000 + ORMVALE_VERSION_MINOR * 100 + ORMVALE_VERSION_PATCH)

/* ---- Sizes and statuses --------------------------------------------- */

/* The public key DER of C_GenKeyPair: a 1024-bit modulus with the exponent
 * 65537 as PKCS#1 RSAPublicKey, always this long. */
#define ORMVALE_PUBLIC_DER_LEN 140
/* The envelope of C_GenKeyPair: the private key DER of a 1024-bit key (at
 * most 611 bytes) padded to whole 16-byte blocks, at most this long. */
#define ORMVALE_KEY_ENVELOPE_MAX 624
/* The enciphered session key of C_Ormvale: one RSA block as long as the
 * recipient's modulus, at most this long (2048 bits). */
#define ORMVALE_WRAPPED_SESSION_KEY_MAX 256
/* The wrapped private key of C_Ormvale: an envelope's content padded to
 * whole 16-byte blocks, at most this long (ORMVALE_ENVELOPE_MAX + 16). */
#define ORMVALE_WRAPPED_PRIVATE_KEY_MAX 4112
/* The longest plaintext that C_EncMsgAppMasterKeyCur seals ... */
#define ORMVALE_PLAINTEXT_MAX 4095
/* ... and the longest envelope, of C_EncMsgAppMasterKeyCur and as the
 * input of C_Ormvale and C_DecMsgAppMasterKeyCur. */
#define ORMVALE_ENVELOPE_MAX 4096
/* The longest recipient key DER that C_Ormvale and C_GetPriKey read, far
 * above any key they take: the decoders read the elements they need and
 * ignore any after them (a third element of an RSAPublicKey, the
 * otherPrimeInfos of a multi-prime RSAPrivateKey), so a valid key may be
 * longer than its numbers alone.  A longer length is refused before
 * anything is allocated for it.  (Before this limit, a public key DER over
 * 532 bytes and a private key DER over 1477 bytes were refused, with
 * status 1, however well-formed.) */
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

/* C_InitDevice (ordinal 1): opens the device session that every call using
 * the device goes through.
 *
 * The session PIN is a setting: the environment variable ORMVALE_PIN_FILE
 * names a file holding exactly 8 printable ASCII characters (0x20 to
 * 0x7E), optionally followed by one line end ("\n" or "\r\n").  On POSIX
 * systems it must be a regular file (not a symbolic link) owned by the
 * process's effective user, that neither its group nor others may read or
 * write (mode 0600 or 0400).  The device library is opened with its
 * configuration path "C:\WINNT\system32\qmcrypt.ini" and that PIN.
 *
 * A session that is open already is replaced: once the new session is
 * open, the old one is handed to the device library to close (whatever
 * that answers), so a host may call C_InitDevice again after an error
 * without leaving sessions open.  When the new session does not open, the
 * old one stays open and in use.  In a child process after fork(), the
 * parent's session is not the child's: the stand-in device library answers
 * every call with the inherited session with a failure (status 1) until the
 * child calls C_InitDevice, and the parent's session is left untouched.
 * Returns 0 when the session is open; 1 when the PIN setting is missing or
 * invalid (the device library is not called) or the device library
 * refused. */
ORMVALE_API int32_t C_InitDevice(void);

/* C_EndDevice (ordinal 2): hands the session handle back to the device
 * library to close the session.  Called before any C_InitDevice, it hands
 * over a zero handle.  Returns 0 when the session is closed; 1 when the
 * device library refused. */
ORMVALE_API int32_t C_EndDevice(void);

/* ---- Key pairs ------------------------------------------------------ */

/* C_GenKeyPair (ordinal 3): has the device generate an RSA key pair of 1024
 * bits with public exponent 65537.  The public key leaves in the clear; the
 * private key leaves only inside a master-key envelope.
 *   reserved1, reserved2  never read.
 *   modulus_bits          in: must be 1024.
 *   public_der            out: the public key, PKCS#1 RSAPublicKey DER;
 *                         provide ORMVALE_PUBLIC_DER_LEN (140) bytes.
 *   public_der_len        out: its length (140).
 *   envelope              out: the master-key envelope of the private key,
 *                         PKCS#1 RSAPrivateKey DER (version 0) padded as
 *                         above; provide ORMVALE_KEY_ENVELOPE_MAX (624)
 *                         bytes.
 *   envelope_len          out: its length, a multiple of 16.
 * Returns 0 on success; 1 on any failure: modulus_bits other than 1024
 * (nothing is written, the device is not called), the device refused, its
 * key was not a 1024-bit key with exponent 65537 and two nonzero primes,
 * its private key DER would exceed 611 bytes (no envelope is written), or
 * sealing failed. */
ORMVALE_API int32_t C_GenKeyPair(uint32_t reserved1, uint32_t reserved2, int32_t modulus_bits, uint8_t *public_der,
                                 uint32_t *public_der_len, uint8_t *envelope, uint32_t *envelope_len);

/* C_Ormvale (ordinal 4): re-wraps the private key inside an envelope from
 * C_GenKeyPair for a recipient.  The device opens the envelope and
 * enciphers the private key DER under a fresh 16-byte session key; the
 * session key is enciphered with the recipient's RSA public key as one
 * PKCS#1 v1.5 type-2 block, whose filler is random nonzero bytes drawn from
 * the operating system's random source for every block.
 *   reserved                  never read.
 *   recipient_public_der      in: the recipient's PKCS#1 RSAPublicKey DER
 *                             (a modulus of up to 2048 bits); elements
 *                             after the exponent are ignored.
 *   recipient_public_der_len  in: its length, at most
 *                             ORMVALE_RECIPIENT_KEY_DER_MAX.
 *   envelope, envelope_len    in: the envelope (a multiple of 16, at most
 *                             4096 bytes).
 *   wrapped_session_key       out: the enciphered session key, as long as
 *                             the recipient's modulus; provide
 *                             ORMVALE_WRAPPED_SESSION_KEY_MAX (256) bytes.
 *   wrapped_session_key_len   out: its length.
 *   wrapped_private_key       out: the private key DER enciphered under the
 *                             session key, padded as above; provide
 *                             envelope_len + 16 bytes (at most
 *                             ORMVALE_WRAPPED_PRIVATE_KEY_MAX, 4112).
 *   wrapped_private_key_len   out: its length.
 * Returns 0 on success; 1 on any failure, among them a recipient modulus
 * that is zero, even, not positive or has fewer than 512 bits, and a public
 * exponent that is even or below 3 (wrapped_session_key then stays
 * untouched), and a random source that fails.  The private key is enciphered before the
 * recipient's key is decoded: after a failure the wrapped private key may
 * already be written. */
ORMVALE_API int32_t C_Ormvale(uint32_t reserved, const uint8_t *recipient_public_der, uint32_t recipient_public_der_len,
                              const uint8_t *envelope, uint32_t envelope_len, uint8_t *wrapped_session_key,
                              uint32_t *wrapped_session_key_len, uint8_t *wrapped_private_key,
                              uint32_t *wrapped_private_key_len);

/* C_GetPriKey (ordinal 5): the recipient's side of C_Ormvale.  The session
 * key is deciphered with the recipient's RSA private key, then the private
 * key DER on the device.
 *   reserved                   never read.
 *   recipient_private_der      in: the recipient's PKCS#1 RSAPrivateKey DER
 *                              (a modulus of 512, 768, 1024 or 2048 bits);
 *                              elements after the coefficient, as a
 *                              multi-prime key's otherPrimeInfos, are
 *                              ignored.
 *   recipient_private_der_len  in: its length, at most
 *                              ORMVALE_RECIPIENT_KEY_DER_MAX.
 *   wrapped_session_key        in: the enciphered session key.
 *   wrapped_session_key_len    in: its length.
 *   wrapped_private_key        in: the enciphered private key.
 *   wrapped_private_key_len    in: its length, a multiple of 16.
 *   private_der                out: the private key DER; provide
 *                              wrapped_private_key_len bytes (the whole
 *                              deciphered text is written, padding
 *                              included).
 *   private_der_len            out: its length, padding excluded.
 * Returns, by the stage that failed (ORMVALE_RECOVER_*):
 *   0  success (ORMVALE_RECOVER_OK);
 *   1  no working memory, or the recipient's private key did not decode
 *      (ORMVALE_RECOVER_ERR_KEY);
 *   2  the session key was not recovered from its block: it is no
 *      well-formed block holding at least 16 bytes, or the decoded key has
 *      a modulus that is zero or even, a zero prime, or a modulus longer
 *      than its two primes together (ORMVALE_RECOVER_ERR_SESSION_KEY);
 *   3  the private key was not deciphered (ORMVALE_RECOVER_ERR_CIPHERTEXT).
 * private_der and private_der_len are written only on status 0.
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

/* Padding of an envelope: the plaintext is followed by f = 16 - (n mod 16)
 * bytes of value f (1 to 16), so the envelope's length is n rounded up to
 * the next multiple of 16, plus a whole block of 16 when n already is
 * one: 0 -> 16, 15 -> 16, 16 -> 32, 4095 -> 4096. */

/* C_EncMsgAppMasterKeyCur (ordinal 6): seals a plaintext in an envelope
 * enciphered by the device under its system master key.
 *   envelope       out: the envelope; provide the padded length of
 *                  plaintext_len (at most ORMVALE_ENVELOPE_MAX, 4096).
 *   envelope_len   out: the envelope's length.
 *   plaintext      in: the bytes to seal.
 *   plaintext_len  in: their count, 0 to ORMVALE_PLAINTEXT_MAX (4095).
 * Returns 0 on success; 1 when plaintext_len is 4096 or more (nothing is
 * written), when the device library fails, or when it reports an envelope
 * length other than the padded length (envelope and envelope_len then hold
 * what the device library wrote). */
ORMVALE_API int32_t C_EncMsgAppMasterKeyCur(uint8_t *envelope, uint32_t *envelope_len, const uint8_t *plaintext,
                                            uint32_t plaintext_len);

/* C_DecMsgAppMasterKeyCur (ordinal 7): opens an envelope made by
 * C_EncMsgAppMasterKeyCur.
 *   plaintext      out: the plaintext; provide envelope_len bytes (at most
 *                  ORMVALE_ENVELOPE_MAX, 4096).
 *   plaintext_len  out: the plaintext's length, the envelope's length less
 *                  its padding.
 *   envelope       in: the envelope.
 *   envelope_len   in: its length, a multiple of 16 from 16 to 4096.
 * Returns 0 on success; 1 on any failure, with plaintext and plaintext_len
 * untouched: a length that is 0, not a multiple of 16 or above 4096 (the
 * device library is not called), a device failure, or padding whose last
 * byte exceeds 16.  Only the last byte of the padding is examined. */
ORMVALE_API int32_t C_DecMsgAppMasterKeyCur(uint8_t *plaintext, uint32_t *plaintext_len, const uint8_t *envelope,
                                            uint32_t envelope_len);

#ifdef __cplusplus
}
#endif

#endif
