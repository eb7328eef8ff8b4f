// SPDX-License-Identifier: Apache-2.0
#include "records.h"

#include <cstring>

#include "wipe.h"

namespace {

// Skips leading zero bytes: what is left is the number's significant part.
BE_NUMBER significant(BE_NUMBER n) {
  // The length test comes first because an all-zero number shrinks to length 0, with data then one
  // past its end.
  while (n.len > 0 && n.data[0] == 0) {
    ++n.data;
    --n.len;
  }
  return n;
}

bool same_number(BE_NUMBER a, BE_NUMBER b) {
  a = significant(a);
  b = significant(b);
  // Two zeros of different lengths are equal here, and memcmp is not called for them, as their
  // pointers may be null.
  return a.len == b.len && (a.len == 0 || std::memcmp(a.data, b.data, a.len) == 0);
}

}  // namespace

bool exponent_is_f4_le(const std::uint8_t *le, std::uint32_t len) noexcept {
  return le != nullptr && len == QMCSP_EXPONENT_LEN && le[0] == 0x01 && le[1] == 0x00 && le[2] == 0x01 && le[3] == 0x00;
}

std::size_t be_bit_length(const std::uint8_t *be, std::size_t len) noexcept {
  BE_NUMBER n = significant(BE_NUMBER{be, len});
  if (n.len == 0) return 0;
  // Full bytes below the top one count 8 bits each: 01 00 01 gives 16, and the top byte 0x01 adds
  // one more, 17 in all.
  std::size_t bits = (n.len - 1) * 8;
  for (unsigned top = n.data[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

std::int32_t fill_number_field(std::uint8_t *field, std::size_t field_len, const std::uint8_t *be,
                               std::size_t len) noexcept {
  // Cleared before the fit check, so a number that is too long leaves zeros and no old bytes.
  std::memset(field, 0, field_len);
  BE_NUMBER n = significant(BE_NUMBER{be, len});
  if (n.len > field_len) return 1;
  // In an 8-byte field, 01 00 01 is copied to offset 5, after five zero bytes.
  if (n.len > 0) std::memcpy(field + (field_len - n.len), n.data, n.len);
  return 0;
}

std::int32_t fill_key_records(const RSA_COMPONENTS &c, RSA_PUBLIC_KEY *pub, RSA_PRIVATE_KEY *priv) noexcept {
  std::memset(pub, 0, sizeof *pub);
  std::memset(priv, 0, sizeof *priv);

  // These checks look at public values only (modulus, exponent).
  static constexpr std::uint8_t F4[] = {0x01, 0x00, 0x01};
  // A 128-byte modulus whose top byte is 0x7f has only 1023 bits and is refused.
  bool ok = be_bit_length(c.modulus.data, c.modulus.len) == QMCSP_MODULUS_BITS &&
            same_number(c.pub_modulus, c.modulus) && same_number(c.pub_exponent, c.public_exponent) &&
            same_number(c.public_exponent, BE_NUMBER{F4, sizeof F4});

  pub->bits = QMCSP_MODULUS_BITS;
  priv->bits = QMCSP_MODULUS_BITS;
  struct FIELD {
    std::uint8_t *dst;
    std::size_t size;
    BE_NUMBER src;
  };
  const FIELD fields[] = {
      {pub->modulus, sizeof pub->modulus, c.pub_modulus},
      {pub->publicExponent, sizeof pub->publicExponent, c.pub_exponent},
      {priv->modulus, sizeof priv->modulus, c.modulus},
      {priv->publicExponent, sizeof priv->publicExponent, c.public_exponent},
      {priv->privateExponent, sizeof priv->privateExponent, c.private_exponent},
      {priv->prime1, sizeof priv->prime1, c.prime1},
      {priv->prime2, sizeof priv->prime2, c.prime2},
      {priv->exponent1, sizeof priv->exponent1, c.exponent1},
      {priv->exponent2, sizeof priv->exponent2, c.exponent2},
      {priv->coefficient, sizeof priv->coefficient, c.coefficient},
  };
  for (const FIELD &f : fields) {
    // After a failed check or copy, no further component reaches the records.
    if (!ok) break;
    // A null pointer passes only with length 0, which leaves its field zero.
    if (f.src.data == nullptr && f.src.len != 0) ok = false;
    if (ok && fill_number_field(f.dst, f.size, f.src.data, f.src.len) != 0) ok = false;
  }
  // Fields filled before the failure may already hold private numbers, so both records are wiped
  // whole, bits included.
  if (!ok) {
    secure_wipe_object(*pub);
    secure_wipe_object(*priv);
    return 1;
  }
  return 0;
}
