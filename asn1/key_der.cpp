// SPDX-License-Identifier: Apache-2.0
// PKCS#1 RSAPublicKey / RSAPrivateKey DER to and from the key records,
// built on the DER codec.
//
// The temporaries here (list elements, the encoded SEQUENCE, decoded values,
// the decoders' records) carry private key numbers: the codec's
// free_DATA_BUFFER wipes buffers, and the records are wiped here before
// they are released.
#include "asn1/key_der.h"

#include <cstring>

#include "asn1/der.h"
#include "common/heap.h"
#include "common/scope_guard.h"
#include "common/wipe.h"

namespace {

// One number field of a record.
struct Field {
  const std::uint8_t *bytes;
  std::uint32_t size;
};

// The significant bytes of a right-aligned field: from its first non-zero
// byte on, or its last byte alone (0x00) when the value is zero.
Field significant(Field f) noexcept {
  std::uint32_t skip = 0;
  while (skip + 1 < f.size && f.bytes[skip] == 0x00) ++skip;
  return Field{f.bytes + skip, f.size - skip};
}

// Encodes the fields as a SEQUENCE of INTEGERs into out / *out_len.  Each
// node is created, linked and filled before the next one is created.
std::int32_t encode_fields(const Field *fields, std::uint32_t count, std::uint8_t *out,
                           std::uint32_t *out_len) noexcept {
  ASN1_SEQUENCE *list = nullptr;
  DATA_BUFFER der;
  ini_DATA_BUFFER(&der);
  auto release = on_scope_exit([&] {
    free_ASN1_SEQUENCE(list);
    free_DATA_BUFFER(&der);
  });

  ASN1_SEQUENCE **tail = &list;
  for (std::uint32_t i = 0; i < count; ++i) {
    ASN1_SEQUENCE *node = nullptr;
    if (new_ASN1_SEQUENCE(&node) != 0) return 1;
    *tail = node;
    tail = &node->next;
    const Field value = significant(fields[i]);
    if (enc_ASN1_INTEGER(value.size, value.bytes, &node->element) != 0) return 1;
  }
  if (enc_ASN1_SEQUENCE(list, &der) != 0) return 1;

  std::memcpy(out, der.data, der.len);
  *out_len = der.len;
  return 0;
}

// Decodes the INTEGER in node's element and copies its value right-aligned
// into the field of size bytes (the rest of the field is left as it is, zero
// in the decoders' fresh records).  Fails when the element is no INTEGER
// or its value is longer than the field.  *value_len gets the value's length.
std::int32_t decode_into(const ASN1_SEQUENCE *node, std::uint8_t *field, std::uint32_t size,
                         std::uint32_t *value_len) noexcept {
  DATA_BUFFER value;
  ini_DATA_BUFFER(&value);
  auto release = on_scope_exit([&] { free_DATA_BUFFER(&value); });
  if (dec_ASN1_INTEGER(node->element.len, node->element.data, &value) != 0) return 1;
  if (value.len > size) return 1;
  if (value.len > 0) std::memcpy(field + (size - value.len), value.data, value.len);
  *value_len = value.len;
  return 0;
}

// A zero-filled record from the heap, wiped before it goes back.
template <typename Record>
Record *new_record() noexcept {
  Record *r = static_cast<Record *>(heap_alloc(sizeof(Record)));
  if (r != nullptr) std::memset(r, 0, sizeof(Record));
  return r;
}

template <typename Record>
void free_record(Record *r) noexcept {
  if (r == nullptr) return;
  secure_wipe(r, sizeof(Record));
  heap_free(r);
}

}  // namespace

std::int32_t encode_public_key(const RSA_PUBLIC_KEY *key, std::uint8_t *out, std::uint32_t *out_len) noexcept {
  const Field fields[] = {
      {key->modulus, sizeof key->modulus},
      {key->publicExponent, sizeof key->publicExponent},
  };
  return encode_fields(fields, 2, out, out_len);
}

std::int32_t encode_private_key(const RSA_PRIVATE_KEY *key, std::uint8_t *out, std::uint32_t *out_len) noexcept {
  static const std::uint8_t version[1] = {0x00};
  const Field fields[] = {
      {version, sizeof version},
      {key->modulus, sizeof key->modulus},
      {key->publicExponent, sizeof key->publicExponent},
      {key->privateExponent, sizeof key->privateExponent},
      {key->prime1, sizeof key->prime1},
      {key->prime2, sizeof key->prime2},
      {key->exponent1, sizeof key->exponent1},
      {key->exponent2, sizeof key->exponent2},
      {key->coefficient, sizeof key->coefficient},
  };
  return encode_fields(fields, 9, out, out_len);
}

std::int32_t decode_public_key(const std::uint8_t *der, std::uint32_t len, RSA_PUBLIC_KEY *key) noexcept {
  RSA_PUBLIC_KEY *tmp = new_record<RSA_PUBLIC_KEY>();
  if (tmp == nullptr) return 1;
  ASN1_SEQUENCE *list = nullptr;
  auto release = on_scope_exit([&] {
    free_ASN1_SEQUENCE(list);
    free_record(tmp);
  });

  if (dec_ASN1_SEQUENCE(len, der, &list) != 0) return 1;
  const ASN1_SEQUENCE *node = list;
  if (node == nullptr) return 1;

  // The modulus gives the size class; a value of more than 256 bytes does
  // not fit the field and fails here.
  std::uint32_t m = 0;
  if (decode_into(node, tmp->modulus, sizeof tmp->modulus, &m) != 0) return 1;
  tmp->bits = m <= 64 ? 512u : m <= 128 ? 1024u : 2048u;

  node = node->next;
  if (node == nullptr) return 1;
  std::uint32_t e = 0;
  if (decode_into(node, tmp->publicExponent, sizeof tmp->publicExponent, &e) != 0) return 1;

  copy_public_key(tmp, key);
  return 0;
}

std::int32_t decode_private_key(const std::uint8_t *der, std::uint32_t len, RSA_PRIVATE_KEY *key) noexcept {
  RSA_PRIVATE_KEY *tmp = new_record<RSA_PRIVATE_KEY>();
  if (tmp == nullptr) return 1;
  ASN1_SEQUENCE *list = nullptr;
  auto release = on_scope_exit([&] {
    free_ASN1_SEQUENCE(list);
    free_record(tmp);
  });

  if (dec_ASN1_SEQUENCE(len, der, &list) != 0) return 1;
  const ASN1_SEQUENCE *node = list;
  if (node == nullptr) return 1;

  // The first element is the version; neither its tag nor its value is
  // looked at.
  node = node->next;
  if (node == nullptr) return 1;
  std::uint32_t m = 0;
  if (decode_into(node, tmp->modulus, sizeof tmp->modulus, &m) != 0) return 1;
  switch (m) {
    case 256: tmp->bits = 2048; break;
    case 128: tmp->bits = 1024; break;
    case 64: tmp->bits = 512; break;
    case 96: tmp->bits = 768; break;
    default: return 1;
  }

  struct Slot {
    std::uint8_t *bytes;
    std::uint32_t size;
  };
  const Slot rest[] = {
      {tmp->publicExponent, sizeof tmp->publicExponent},
      {tmp->privateExponent, sizeof tmp->privateExponent},
      {tmp->prime1, sizeof tmp->prime1},
      {tmp->prime2, sizeof tmp->prime2},
      {tmp->exponent1, sizeof tmp->exponent1},
      {tmp->exponent2, sizeof tmp->exponent2},
      {tmp->coefficient, sizeof tmp->coefficient},
  };
  for (const Slot &slot : rest) {
    node = node->next;
    if (node == nullptr) return 1;
    std::uint32_t n = 0;
    if (decode_into(node, slot.bytes, slot.size, &n) != 0) return 1;
  }

  copy_private_key(tmp, key);
  return 0;
}
