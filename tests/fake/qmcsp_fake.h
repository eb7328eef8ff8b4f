// SPDX-License-Identifier: Apache-2.0
/*
 * The programmable fake device library, for tests only (never installed).
 *
 * It implements the seven QMCSP_* functions of qmcsp/include/qmcsp.h in
 * memory and adds a control API (prefix fake_) through which a test
 * scripts failures, makes the device misreport output lengths, reads a log
 * of every call, and sets what QMCSP_Init expects and what key pair
 * QMCSP_GenerateRSAKeyPair hands out.
 *
 * Behaviour of the device functions:
 * - Sessions.  QMCSP_Init stores a fresh nonzero handle through its first
 *   argument when the configuration path and the PIN equal the expected
 *   values (fake_expect_init).  Handles are never reused, not even across
 *   fake_reset, so a stale handle never becomes valid again.  QMCSP_End
 *   closes the session that *session names and zeroes *session; every other
 *   call needs the handle of an open session.  Any call with a handle that
 *   QMCSP_Init did not hand out, or that QMCSP_End closed, fails.
 * - Cipher.  The master-key and SSF33 calls apply a reversible byte-wise
 *   cipher to each 16-byte block independently (the same keystream in every
 *   block, derived from the key; the master-key calls use a fixed built-in
 *   key).  Enciphering adds the keystream modulo 256, deciphering subtracts
 *   it, so enciphering and deciphering are not interchangeable.  A test
 *   crafts a ciphertext with chosen deciphered bytes with
 *   fake_master_encipher / fake_ssf33_encipher.
 * - Lengths.  The master-key calls refuse an input length that is not a
 *   multiple of 16 or exceeds 4096; the SSF33 calls refuse mode != 1, a key
 *   length other than 16, an input length that is not a multiple of 16 or
 *   exceeds 15040.  A call that succeeds writes exactly in_len bytes and
 *   reports in_len (plus the scripted delta, if any).
 * - Key pairs.  QMCSP_GenerateRSAKeyPair fills both records from the
 *   fixture key pair (fake_set_keypair; a built-in 1024-bit key by default)
 *   when modulus_bits equals the fixture's bits and the little-endian
 *   exponent bytes (1 to 8 of them) equal the fixture's public exponent;
 *   else it fails and writes nothing.  The reserved argument is only logged.
 * - A failing call returns the failure code (fake_set_failure_code, 5 by
 *   default), writes no output and leaves every out length untouched.
 * - Threads.  The device functions may be called from several threads as
 *   long as the caller serialises them (the library's device lock does);
 *   the control API is for the test's own thread, but fake_hold_calls and
 *   fake_held_calls, which may be called from any thread at any time.
 */
#ifndef QMCSP_FAKE_H
#define QMCSP_FAKE_H

#include <stdint.h>

#include "qmcsp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum fake_function {
  FAKE_INIT = 0,
  FAKE_END,
  FAKE_GENERATE_RSA_KEY_PAIR,
  FAKE_ENC_MASTER,
  FAKE_DEC_MASTER,
  FAKE_SSF33_ENCRYPT,
  FAKE_SSF33_DECRYPT,
  FAKE_FUNCTION_COUNT
} fake_function;

#define FAKE_LOG_CAPACITY 256   /* calls kept in the log; later ones are only counted */
#define FAKE_LOG_INPUT_BYTES 64 /* leading input bytes copied into a log entry */
#define FAKE_LOG_TEXT_BYTES 64  /* bytes of the config path and PIN kept */
#define FAKE_DEFAULT_FAILURE_CODE 5
#define FAKE_DEFAULT_CONFIG_PATH "C:\\WINNT\\system32\\qmcrypt.ini"
#define FAKE_DEFAULT_PIN "QmPin#42"

/* One call into the device.  Fields that a function does not take stay 0. */
typedef struct FAKE_CALL {
  fake_function function;
  int32_t result;              /* what the call returned */
  uint32_t session;            /* the handle passed; for Init/End the value of *session on entry */
  const void *session_address; /* Init/End: the address passed */
  uint32_t session_after;      /* Init/End: the value of *session on return */
  /* QMCSP_Init: the texts passed (truncated to FAKE_LOG_TEXT_BYTES - 1) and their lengths. */
  char config_path[FAKE_LOG_TEXT_BYTES];
  char pin[FAKE_LOG_TEXT_BYTES];
  uint32_t config_path_len;
  uint32_t pin_len;
  /* QMCSP_GenerateRSAKeyPair */
  uint32_t reserved;
  uint32_t modulus_bits;
  uint32_t exponent_len;
  uint8_t exponent[8]; /* the first exponent bytes (at most 8) */
  const void *public_key;
  const void *private_key;
  /* SSF33 */
  uint32_t mode;
  uint32_t key_len;
  uint8_t key[16]; /* the first key bytes (at most 16) */
  /* cipher calls */
  const uint8_t *in;
  uint32_t in_len;
  uint8_t input[FAKE_LOG_INPUT_BYTES]; /* the first min(in_len, FAKE_LOG_INPUT_BYTES) input bytes */
  const uint8_t *out;
  const uint32_t *out_len;   /* the address passed */
  uint32_t out_len_on_entry; /* *out_len when the call began */
  uint32_t out_len_reported; /* *out_len when the call returned */
} FAKE_CALL;

/* Everything back to the start: no open session, no scripted failure or
 * misreport, an empty log, the default expected path and PIN, the default
 * failure code and the built-in fixture key pair. */
void fake_reset(void);

/* Empties the call log only (sessions and scripts stay). */
void fake_clear_log(void);

/* Scripted failures.  fake_fail_call makes the nth call of f from now on
 * fail (1 = the next one); 0 switches it off.  fake_fail_every_call makes
 * every call of f fail (on = 1) or none (on = 0).  A scripted failure
 * takes effect before any check and still logs the call. */
void fake_fail_call(fake_function f, uint32_t nth);
void fake_fail_every_call(fake_function f, int on);
void fake_set_failure_code(int32_t code);

/* Misreported lengths: the nth call of f from now on (nth = 0: every call)
 * succeeds and writes its output but reports in_len + delta.  Only the
 * four cipher functions report lengths.  delta 0 switches it off. */
void fake_misreport_length(fake_function f, uint32_t nth, int32_t delta);

/* Unreported lengths: the nth call of f from now on (nth = 0: every call;
 * on = 0 switches it off) succeeds and writes its output but leaves
 * *out_len as it found it.  Only the four cipher functions report
 * lengths. */
void fake_leave_length_unreported(fake_function f, uint32_t nth, int on);

/* Hanging calls.  While fake_hold_calls(f, 1) is in force, every call of f
 * waits as it begins (before it is logged or looks at anything) until
 * fake_hold_calls(f, 0) or fake_reset lets it, and every other waiting
 * call, go on; it then runs as usual.  fake_held_calls tells how many calls
 * are waiting now. */
void fake_hold_calls(fake_function f, int on);
uint32_t fake_held_calls(void);

/* What QMCSP_Init accepts (NUL-terminated texts, copied). */
void fake_expect_init(const char *config_path, const char *pin);

/* The key pair that QMCSP_GenerateRSAKeyPair hands out (copied):
 * an RSA_PUBLIC_KEY (516 bytes) and an RSA_PRIVATE_KEY (1412 bytes).
 * The public exponent that the call must be asked for is read from the
 * public record's publicExponent field, the bits from its bits field. */
void fake_set_keypair(const void *public_key, const void *private_key);
/* Copies the built-in 1024-bit fixture (public exponent 65537). */
void fake_default_keypair(void *public_key, void *private_key);

/* The call log, oldest first. */
uint32_t fake_call_count(void);                /* calls made since the log was emptied */
const FAKE_CALL *fake_call_at(uint32_t index); /* NULL beyond the kept entries */
uint32_t fake_calls_of(fake_function f);       /* calls of f since the log was emptied */
uint32_t fake_open_sessions(void);

/* The device cipher, without a session: out receives len bytes (len a
 * multiple of 16; out may equal in). */
void fake_master_encipher(uint8_t *out, const uint8_t *in, uint32_t len);
void fake_master_decipher(uint8_t *out, const uint8_t *in, uint32_t len);
void fake_ssf33_encipher(const uint8_t key[16], uint8_t *out, const uint8_t *in, uint32_t len);
void fake_ssf33_decipher(const uint8_t key[16], uint8_t *out, const uint8_t *in, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
