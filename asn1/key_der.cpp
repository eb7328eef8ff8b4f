// SPDX-License-Identifier: Apache-2.0
// PKCS#1 RSAPublicKey / RSAPrivateKey DER to and from the key records,
// built on the DER codec.
//
// The temporaries here (list elements, the encoded SEQUENCE, decoded values,
// the decoders' records) carry private key numbers: the codec's
// free_DATA_BUFFER wipes buffers, and the records are wiped here before
// they are released.
#include "asn1/key_der.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "asn1/der.h"
#include "common/heap.h"
#include "common/scope_guard.h"
#include "common/wipe.h"

namespace {

// One number field of a record: read by the encoders (FIELD), filled by
// the decoders (SLOT).
template <typename BYTE>
struct NUMBER_FIELD {
  BYTE *bytes;
  std::uint32_t size;
};
using input_field = NUMBER_FIELD<const std::uint8_t>;
using output_slot = NUMBER_FIELD<std::uint8_t>;

// The number fields of each form in DER order, the modulus first, of a
// const record (FIELDs) or a writable one (SLOTs).  The private form's
// version is not in its record.
template <typename KEY>
requires std::is_same_v<std::remove_const_t<KEY>, RSA_PUBLIC_KEY>
auto fields_of(KEY *k) noexcept {
  using byte_type = std::remove_pointer_t<decltype(+k->modulus)>;
  return std::array<NUMBER_FIELD<byte_type>, 2>{{
      {k->modulus, sizeof k->modulus},
      {k->publicExponent, sizeof k->publicExponent},
  }};
}

template <typename KEY>
requires std::is_same_v<std::remove_const_t<KEY>, RSA_PRIVATE_KEY>
auto fields_of(KEY *k) noexcept {
  using byte_type = std::remove_pointer_t<decltype(+k->modulus)>;
  return std::array<NUMBER_FIELD<byte_type>, 8>{{
      {k->modulus, sizeof k->modulus},
      {k->publicExponent, sizeof k->publicExponent},
      {k->privateExponent, sizeof k->privateExponent},
      {k->prime1, sizeof k->prime1},
      {k->prime2, sizeof k->prime2},
      {k->exponent1, sizeof k->exponent1},
      {k->exponent2, sizeof k->exponent2},
      {k->coefficient, sizeof k->coefficient},
  }};
}

// The significant bytes of a right-aligned field: from its first non-zero
// byte on, or its last byte alone (0x00) when the value is zero.
input_field significant(input_field f) noexcept {
  std::uint32_t skip = 0;
  while (skip + 1 < f.size && f.bytes[skip] == 0x00) ++skip;
  return input_field{f.bytes + skip, f.size - skip};
}

// Encodes the version (when not nullptr) and the fields as a SEQUENCE of
// INTEGERs into out / *out_len.  Each node is created, linked and filled
// before the next one is created.
template <std::size_t N>
DER_STATUS encode_fields(const input_field *version, const std::array<input_field, N> &fields, std::uint8_t *out,
                         std::uint32_t *out_len) noexcept {
  ASN1_SEQUENCE *list = nullptr;
  DATA_BUFFER der;
  ini_DATA_BUFFER(&der);
  auto release = on_scope_exit([&] {
    free_ASN1_SEQUENCE(list);
    free_DATA_BUFFER(&der);
  });

  ASN1_SEQUENCE **tail = &list;
  auto append = [&](input_field field) noexcept {
    ASN1_SEQUENCE *node = nullptr;
    if (new_ASN1_SEQUENCE(&node) != DER_OK) return false;
    *tail = node;
    tail = &node->next;
    const input_field value = significant(field);
    return enc_ASN1_INTEGER(value.size, value.bytes, &node->element) == DER_OK;
  };
  if (version != nullptr && !append(*version)) return DER_FAILED;
  for (const input_field &field : fields) {
    if (!append(field)) return DER_FAILED;
  }
  if (enc_ASN1_SEQUENCE(list, &der) != DER_OK) return DER_FAILED;

  std::memcpy(out, der.data, der.len);
  *out_len = der.len;
  return DER_OK;
}

// What decode_into found in an INTEGER: its value's length, and whether
// the INTEGER is negative (its first content octet has the sign bit set,
// X.690 8.3.3), which the magnitude read by dec_ASN1_INTEGER hides.
struct VALUE_READ {
  std::uint32_t len;
  bool negative;
};

// Decodes the INTEGER in node's element and copies its value right-aligned
// into the slot (the rest of the field is left as it is, zero in the
// decoders' fresh records).  Fails when the element is no INTEGER or its
// value is longer than the field.
DER_STATUS decode_into(const ASN1_SEQUENCE *node, output_slot slot, VALUE_READ *read) noexcept {
  DATA_BUFFER value;
  ini_DATA_BUFFER(&value);
  auto release = on_scope_exit([&] { free_DATA_BUFFER(&value); });
  const DATA_BUFFER &element = node->element;
  if (dec_ASN1_INTEGER(element.len, element.data, &value) != DER_OK) return DER_FAILED;
  if (value.len > slot.size) return DER_FAILED;
  if (value.len > 0) std::memcpy(slot.bytes + (slot.size - value.len), value.data, value.len);
  // The element decoded, so its header is the tag, then one length octet
  // below 0x80, or 0x80 + n and n more octets; the content follows it.
  const std::uint32_t header = element.data[1] < 0x80u ? 2u : 2u + (element.data[1] - 0x80u);
  read->len = value.len;
  read->negative = element.len > header && (element.data[header] & 0x80u) != 0;
  return DER_OK;
}

// A zero-filled record from the heap, wiped before it goes back.
template <typename RECORD>
RECORD *new_record() noexcept {
  RECORD *r = static_cast<RECORD *>(heap_alloc(sizeof(RECORD)));
  if (r != nullptr) std::memset(r, 0, sizeof(RECORD));
  return r;
}

template <typename RECORD>
void free_record(RECORD *r) noexcept {
  if (r == nullptr) return;
  secure_wipe(r, sizeof(RECORD));
  heap_free(r);
}

void copy_record(const RSA_PUBLIC_KEY *src, RSA_PUBLIC_KEY *dst) noexcept { (void)copy_public_key(src, dst); }
void copy_record(const RSA_PRIVATE_KEY *src, RSA_PRIVATE_KEY *dst) noexcept { (void)copy_private_key(src, dst); }

// Sets the record's bits from what its modulus INTEGER held, or refuses
// the key (false).
template <typename RECORD>
using modulus_rule = bool (*)(RECORD *record, VALUE_READ modulus) noexcept;

// Decodes a SEQUENCE of len bytes into a fresh record: `skip` elements
// unread, then one element for each of the record's slots, modulus first;
// the rule judges the modulus before the next element is read.  Fills *key
// only on success.
template <typename RECORD>
DER_STATUS decode_fields(const std::uint8_t *der, std::uint32_t len, std::uint32_t skip, modulus_rule<RECORD> rule,
                         RECORD *key) noexcept {
  RECORD *tmp = new_record<RECORD>();
  if (tmp == nullptr) return DER_FAILED;
  ASN1_SEQUENCE *list = nullptr;
  auto release = on_scope_exit([&] {
    free_ASN1_SEQUENCE(list);
    free_record(tmp);
  });

  if (dec_ASN1_SEQUENCE(len, der, &list) != DER_OK) return DER_FAILED;
  const ASN1_SEQUENCE *node = list;
  for (std::uint32_t i = 0; i < skip; ++i) {
    if (node == nullptr) return DER_FAILED;
    node = node->next;
  }
  bool first = true;
  for (const output_slot &slot : fields_of(tmp)) {
    if (node == nullptr) return DER_FAILED;
    VALUE_READ read{};
    if (decode_into(node, slot, &read) != DER_OK) return DER_FAILED;
    if (first && !rule(tmp, read)) return DER_FAILED;
    first = false;
    node = node->next;
  }

  copy_record(tmp, key);
  return DER_OK;
}

// The public form takes any size of modulus that fits (more than 256 bytes
// fails in decode_into) and gives bits its size class.  A negative modulus
// is no RSA modulus: refused, where the magnitude would pass as a large
// positive number.
bool public_modulus(RSA_PUBLIC_KEY *key, VALUE_READ modulus) noexcept {
  if (modulus.negative) return false;
  key->bits = modulus.len <= 64 ? 512u : modulus.len <= 128 ? 1024u : 2048u;
  return true;
}

// The private form takes only the four modulus sizes the device has.
bool private_modulus(RSA_PRIVATE_KEY *key, VALUE_READ modulus) noexcept {
  switch (modulus.len) {
    case 256: key->bits = 2048; return true;
    case 128: key->bits = 1024; return true;
    case 64: key->bits = 512; return true;
    case 96: key->bits = 768; return true;
    default: return false;
  }
}

}  // namespace

DER_STATUS encode_public_key(const RSA_PUBLIC_KEY *key, std::uint8_t *out, std::uint32_t *out_len) noexcept {
  return encode_fields(nullptr, fields_of(key), out, out_len);
}

DER_STATUS encode_private_key(const RSA_PRIVATE_KEY *key, std::uint8_t *out, std::uint32_t *out_len) noexcept {
  static const std::uint8_t version_zero[1] = {0x00};
  const input_field version{version_zero, sizeof version_zero};
  return encode_fields(&version, fields_of(key), out, out_len);
}

DER_STATUS decode_public_key(const std::uint8_t *der, std::uint32_t len, RSA_PUBLIC_KEY *key) noexcept {
  return decode_fields<RSA_PUBLIC_KEY>(der, len, 0, public_modulus, key);
}

// The first element is the version; neither its tag nor its value is
// looked at.
DER_STATUS decode_private_key(const std::uint8_t *der, std::uint32_t len, RSA_PRIVATE_KEY *key) noexcept {
  return decode_fields<RSA_PRIVATE_KEY>(der, len, 1, private_modulus, key);
}
