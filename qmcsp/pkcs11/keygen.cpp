// SPDX-License-Identifier: Apache-2.0
#include "keygen.h"

#include "records.h"
#include "scope_guard.h"
#include "status.h"
#include "wipe.h"

// Has the token generate an RSA key pair, reads the components of both objects into one stack
// buffer and passes them to fill_key_records, which gets the caller's records. Two scope guards
// clean up on every return after they are set: the buffer is wiped first, then the objects are
// destroyed, the reverse of their order here. QMCSP_GenerateRSAKeyPair calls this with g_lock
// held.
std::int32_t generate_rsa_key_pair(const SESSION &s, RSA_PUBLIC_KEY *pub, RSA_PRIVATE_KEY *priv) {
  CK_FUNCTION_LIST_PTR fl = s.token->module->p11.fl;
  CK_ULONG bits = QMCSP_MODULUS_BITS;
  // 65537 (0x010001) as a big-endian number, the form PKCS#11 uses for big integers.
  CK_BYTE f4[] = {0x01, 0x00, 0x01};
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  // Session objects only, and the private one readable: its components are
  // copied into the caller's record and then the objects are destroyed.
  CK_ATTRIBUTE pub_tmpl[] = {
      {CKA_TOKEN, &no, sizeof no},          {CKA_PRIVATE, &no, sizeof no},   {CKA_MODULUS_BITS, &bits, sizeof bits},
      {CKA_PUBLIC_EXPONENT, f4, sizeof f4}, {CKA_ENCRYPT, &yes, sizeof yes}, {CKA_VERIFY, &yes, sizeof yes},
  };
  // Both CKA_SENSITIVE false and CKA_EXTRACTABLE true are needed: with either one reversed the
  // token refuses to reveal the private components below.
  CK_ATTRIBUTE priv_tmpl[] = {
      {CKA_TOKEN, &no, sizeof no},         {CKA_PRIVATE, &yes, sizeof yes}, {CKA_SENSITIVE, &no, sizeof no},
      {CKA_EXTRACTABLE, &yes, sizeof yes}, {CKA_DECRYPT, &yes, sizeof yes}, {CKA_SIGN, &yes, sizeof yes},
  };
  CK_MECHANISM mech = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pub_obj = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE priv_obj = CK_INVALID_HANDLE;
  // Captures the handles by reference, so it sees what C_GenerateKeyPair stores later; a handle
  // still invalid is skipped.
  auto destroy = on_scope_exit([&] {
    if (pub_obj != CK_INVALID_HANDLE) fl->C_DestroyObject(s.p11, pub_obj);
    if (priv_obj != CK_INVALID_HANDLE) fl->C_DestroyObject(s.p11, priv_obj);
  });
  CK_RV rv = fl->C_GenerateKeyPair(s.p11, &mech, pub_tmpl, sizeof pub_tmpl / sizeof pub_tmpl[0], priv_tmpl,
                                   sizeof priv_tmpl / sizeof priv_tmpl[0], &pub_obj, &priv_obj);
  if (rv != CKR_OK) return QMCSP_DEVICE_FAILED;

  // Room for every component with leading zero bytes to spare; the private
  // ones are wiped on every path.
  struct BUFFERS {
    // 512 bytes hold a 4096-bit number, 256 bytes a 2048-bit one. A longer value makes
    // C_GetAttributeValue fail.
    CK_BYTE pub_n[512], pub_e[512];
    CK_BYTE n[512], e[512], d[512], p[256], q[256], dp[256], dq[256], qinv[256];
  } b;
  // Set before the first read, since a failed C_GetAttributeValue may already have filled some of
  // the buffers.
  auto wipe = on_scope_exit([&] { secure_wipe_object(b); });
  CK_ATTRIBUTE pub_attrs[] = {
      {CKA_MODULUS, b.pub_n, sizeof b.pub_n},
      {CKA_PUBLIC_EXPONENT, b.pub_e, sizeof b.pub_e},
  };
  CK_ATTRIBUTE priv_attrs[] = {
      {CKA_MODULUS, b.n, sizeof b.n},          {CKA_PUBLIC_EXPONENT, b.e, sizeof b.e},
      {CKA_PRIVATE_EXPONENT, b.d, sizeof b.d}, {CKA_PRIME_1, b.p, sizeof b.p},
      {CKA_PRIME_2, b.q, sizeof b.q},          {CKA_EXPONENT_1, b.dp, sizeof b.dp},
      {CKA_EXPONENT_2, b.dq, sizeof b.dq},     {CKA_COEFFICIENT, b.qinv, sizeof b.qinv},
  };
  if (fl->C_GetAttributeValue(s.p11, pub_obj, pub_attrs, 2) != CKR_OK) return QMCSP_DEVICE_FAILED;
  if (fl->C_GetAttributeValue(s.p11, priv_obj, priv_attrs, 8) != CKR_OK) return QMCSP_DEVICE_FAILED;

  // ulValueLen went in as the buffer's size and now holds the value's actual length. The numbers
  // point into b, so they are good only until it is wiped.
  auto num = [](const CK_ATTRIBUTE &a) {
    return BE_NUMBER{static_cast<const std::uint8_t *>(a.pValue), static_cast<std::size_t>(a.ulValueLen)};
  };
  // Filled by position: the order must match both attribute arrays and the fields of
  // RSA_COMPONENTS.
  RSA_COMPONENTS c = {num(pub_attrs[0]),  num(pub_attrs[1]),  num(priv_attrs[0]), num(priv_attrs[1]),
                      num(priv_attrs[2]), num(priv_attrs[3]), num(priv_attrs[4]), num(priv_attrs[5]),
                      num(priv_attrs[6]), num(priv_attrs[7])};
  return fill_key_records(c, pub, priv) == 0 ? QMCSP_OK : QMCSP_DEVICE_FAILED;
}
