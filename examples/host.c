// SPDX-License-Identifier: Apache-2.0
/*
 * A small host of libormvale, in plain C11: it links the library the
 * ordinary way (the CMake package or pkg-config, see CMakeLists.txt and
 * Makefile beside it) and runs the whole road once:
 *
 *   1. C_InitDevice             open the device session
 *   2. C_GenKeyPair             a 1024-bit key pair; the private key comes
 *                               back inside a master-key envelope
 *   3. C_Ormvale                re-wrap that private key for a recipient,
 *                               given by its public key file
 *   4. C_GetPriKey              the recipient's side: recover the private
 *                               key with the recipient's private key file
 *   5. C_DecMsgAppMasterKeyCur  open the envelope of step 2 and compare
 *   6. C_EndDevice              close the session
 *
 * Usage: ormvale-host RECIPIENT_PUBLIC.der RECIPIENT_PRIVATE.der
 * Both files are PKCS#1 DER (RSAPublicKey and RSAPrivateKey), e.g. made by
 *   openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out r.pem
 *   openssl rsa -in r.pem -traditional -outform DER -out r-private.der
 *   openssl rsa -in r.pem -RSAPublicKey_out -outform DER -out r-public.der
 *
 * The library reads its settings from the environment: ORMVALE_PIN_FILE
 * (a mode-0600 file with the 8-character PIN) and, for the device library
 * stand-in, QMCSP_CONF (and SOFTHSM2_CONF for a SoftHSM2 token).
 *
 * Exit status: 0 the road ran and the keys matched; 1 a call failed or the
 * keys differ; 2 bad command line or unreadable key file.
 */
#include <ormvale.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The longest key file read. */
enum { kMaxKeyFile = 8192 };

/* Overwrites a secret through a volatile pointer, so that the compiler
 * keeps the stores although the buffer is not read again. */
static void wipe(void *p, size_t n) {
  volatile unsigned char *v = (volatile unsigned char *)p;
  while (n-- > 0) *v++ = 0;
}

/* Reads a whole file of at most kMaxKeyFile bytes into buf. */
static int read_key_file(const char *path, uint8_t *buf, uint32_t *len) {
  FILE *f = fopen(path, "rb");
  size_t n;
  if (f == NULL) {
    fprintf(stderr, "ormvale-host: cannot open %s\n", path);
    return 1;
  }
  n = fread(buf, 1, kMaxKeyFile, f);
  if (ferror(f) || !feof(f) || n == 0) {
    fprintf(stderr, "ormvale-host: %s is unreadable, empty or over %d bytes\n", path, kMaxKeyFile);
    fclose(f);
    return 1;
  }
  fclose(f);
  *len = (uint32_t)n;
  return 0;
}

static void print_hex_start(const char *what, const uint8_t *p, uint32_t len) {
  uint32_t i;
  printf("      %s (%u bytes):", what, (unsigned)len);
  for (i = 0; i < len && i < 16; ++i) printf(" %02x", p[i]);
  printf("%s\n", len > 16 ? " ..." : "");
}

static int fail(const char *call, int32_t status) {
  printf("FAILED: %s returned %d\n", call, (int)status);
  return 1;
}

int main(int argc, char **argv) {
  static uint8_t recipient_public[kMaxKeyFile];
  static uint8_t recipient_private[kMaxKeyFile];
  static uint8_t public_der[ORMVALE_PUBLIC_DER_LEN];
  static uint8_t envelope[ORMVALE_KEY_ENVELOPE_MAX];
  static uint8_t wrapped_session_key[ORMVALE_WRAPPED_SESSION_KEY_MAX];
  static uint8_t wrapped_private_key[ORMVALE_WRAPPED_PRIVATE_KEY_MAX];
  static uint8_t recovered[ORMVALE_WRAPPED_PRIVATE_KEY_MAX];
  static uint8_t opened[ORMVALE_ENVELOPE_MAX];
  uint32_t recipient_public_len = 0, recipient_private_len = 0;
  uint32_t public_der_len = 0, envelope_len = 0;
  uint32_t wrapped_session_key_len = 0, wrapped_private_key_len = 0;
  uint32_t recovered_len = 0, opened_len = 0;
  int32_t status;
  int result = 1;

  if (argc != 3) {
    fprintf(stderr, "usage: %s RECIPIENT_PUBLIC.der RECIPIENT_PRIVATE.der\n", argc > 0 ? argv[0] : "ormvale-host");
    return 2;
  }
  if (read_key_file(argv[1], recipient_public, &recipient_public_len) != 0 ||
      read_key_file(argv[2], recipient_private, &recipient_private_len) != 0) {
    wipe(recipient_private, sizeof recipient_private);
    return 2;
  }
  printf("ormvale-host: built against ormvale.h %s\n", ORMVALE_VERSION_STRING);

  status = C_InitDevice();
  if (status != 0) {
    printf(
        "FAILED: C_InitDevice returned %d: no device session (ORMVALE_PIN_FILE is %s; "
        "check it, QMCSP_CONF and SOFTHSM2_CONF)\n",
        (int)status, getenv("ORMVALE_PIN_FILE") != NULL ? "set" : "not set");
    wipe(recipient_private, sizeof recipient_private);
    return 1;
  }
  printf("[1/6] C_InitDevice: device session open\n");

  status = C_GenKeyPair(0, 0, 1024, public_der, &public_der_len, envelope, &envelope_len);
  if (status != 0) {
    fail("C_GenKeyPair", status);
    goto end;
  }
  printf("[2/6] C_GenKeyPair: a 1024-bit key pair\n");
  print_hex_start("public key, RSAPublicKey DER", public_der, public_der_len);
  print_hex_start("private key in its master-key envelope", envelope, envelope_len);

  status = C_Ormvale(0, recipient_public, recipient_public_len, envelope, envelope_len, wrapped_session_key,
                     &wrapped_session_key_len, wrapped_private_key, &wrapped_private_key_len);
  if (status != 0) {
    fail("C_Ormvale", status);
    goto end;
  }
  printf("[3/6] C_Ormvale: the private key re-wrapped for the recipient (%s)\n", argv[1]);
  print_hex_start("session key under the recipient's public key", wrapped_session_key, wrapped_session_key_len);
  print_hex_start("private key under the session key", wrapped_private_key, wrapped_private_key_len);

  status = C_GetPriKey(0, recipient_private, recipient_private_len, wrapped_session_key, wrapped_session_key_len,
                       wrapped_private_key, wrapped_private_key_len, recovered, &recovered_len);
  if (status != ORMVALE_RECOVER_OK) {
    /* ORMVALE_RECOVER_ERR_KEY: the recipient's key did not decode;
     * ORMVALE_RECOVER_ERR_SESSION_KEY and _ERR_CIPHERTEXT: the wrapped
     * inputs did not decipher (a host tells no one which). */
    fail("C_GetPriKey", status);
    goto end;
  }
  printf("[4/6] C_GetPriKey: the recipient recovered the private key with %s: %u bytes of DER\n", argv[2],
         (unsigned)recovered_len);

  status = C_DecMsgAppMasterKeyCur(opened, &opened_len, envelope, envelope_len);
  if (status != 0) {
    fail("C_DecMsgAppMasterKeyCur", status);
    goto end;
  }
  if (opened_len != recovered_len || memcmp(opened, recovered, recovered_len) != 0) {
    printf("FAILED: the recovered private key (%u bytes) differs from the envelope's (%u bytes)\n",
           (unsigned)recovered_len, (unsigned)opened_len);
    goto end;
  }
  printf("[5/6] C_DecMsgAppMasterKeyCur: the envelope holds the same %u bytes: keys match\n", (unsigned)opened_len);
  result = 0;

end:
  status = C_EndDevice();
  if (status != 0) {
    fail("C_EndDevice", status);
    result = 1;
  } else {
    printf("[6/6] C_EndDevice: device session closed\n");
  }
  wipe(recovered, sizeof recovered);
  wipe(opened, sizeof opened);
  wipe(recipient_private, sizeof recipient_private);
  printf("%s\n", result == 0 ? "whole road: ok" : "whole road: FAILED");
  return result;
}
