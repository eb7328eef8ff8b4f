// SPDX-License-Identifier: Apache-2.0
// Filling the key records from the components a PKCS#11 module returns,
// and the stand-in's length rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool all_zero(const std::uint8_t *p, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(FillNumberField, RightAlignsAndSkipsLeadingZeros) {
  std::uint8_t field[8];
  std::memset(field, 0xAA, sizeof field);
  const std::uint8_t v[] = {0x00, 0x00, 0x12, 0x34, 0x56};  // leading zeros, as a module may give them
  ASSERT_EQ(fill_number_field(field, sizeof field, v, sizeof v), 0);
  const std::uint8_t want[] = {0, 0, 0, 0, 0, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(field, want, sizeof want));

  // Exactly the field's size, and zero (no bytes at all).
  const std::uint8_t full[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(fill_number_field(field, sizeof field, full, sizeof full), 0);
  EXPECT_EQ(0, std::memcmp(field, full, sizeof full));
  ASSERT_EQ(fill_number_field(field, sizeof field, nullptr, 0), 0);
  EXPECT_TRUE(all_zero(field, 0, sizeof field));

  // One significant byte too many: refused, the field left all zero.
  const std::uint8_t big[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::memset(field, 0xAA, sizeof field);
  EXPECT_EQ(fill_number_field(field, sizeof field, big, sizeof big), 1);
  EXPECT_TRUE(all_zero(field, 0, sizeof field));
}

TEST(BeBitLength, CountsSignificantBits) {
  const std::uint8_t a[] = {0x00, 0x01, 0x00};
  const std::uint8_t b[] = {0x80, 0x00};
  const std::uint8_t z[] = {0x00, 0x00};
  EXPECT_EQ(be_bit_length(a, sizeof a), 9u);
  EXPECT_EQ(be_bit_length(b, sizeof b), 16u);
  EXPECT_EQ(be_bit_length(z, sizeof z), 0u);
}

TEST(RequestRules, ExponentAndLengths) {
  const std::uint8_t f4[] = {0x01, 0x00, 0x01, 0x00};
  const std::uint8_t f4_be[] = {0x00, 0x01, 0x00, 0x01};
  const std::uint8_t three[] = {0x03, 0x00, 0x00, 0x00};
  EXPECT_TRUE(exponent_is_f4_le(f4, 4));
  EXPECT_FALSE(exponent_is_f4_le(f4, 3));
  EXPECT_FALSE(exponent_is_f4_le(f4_be, 4));  // big-endian is not what the library sends
  EXPECT_FALSE(exponent_is_f4_le(three, 4));
  EXPECT_FALSE(exponent_is_f4_le(nullptr, 4));

  struct LEN {
    std::uint32_t len;
    bool master;
    bool ssf33;
  };
  const LEN lens[] = {
      {0, false, true},  // an envelope is never empty; a final SSF33 piece may be
      {15, false, false},  {16, true, true},     {17, false, false},    {4096, true, true},
      {4112, false, true}, {15040, false, true}, {15056, false, false}, {0xFFFFFFF0u, false, false},
  };
  for (const LEN &l : lens) {
    EXPECT_EQ(master_length_ok(l.len), l.master) << l.len;
    EXPECT_EQ(ssf33_length_ok(l.len), l.ssf33) << l.len;
  }
}

// Components of a made-up 1024-bit key: each number is a run of one byte
// value, so a misplaced copy shows.
struct FAKE_KEY {
  Bytes n = Bytes(128, 0xC1);
  Bytes e = {0x01, 0x00, 0x01};
  Bytes d = Bytes(128, 0xD2);
  Bytes p = Bytes(64, 0xE3);
  Bytes q = Bytes(64, 0xE4);
  Bytes dp = Bytes(64, 0xE5);
  Bytes dq = Bytes(63, 0xE6);  // shorter: right-aligned with one more zero byte
  Bytes qinv = Bytes(64, 0xE7);

  RSA_COMPONENTS components() const {
    auto v = [](const Bytes &b) { return BE_NUMBER{b.data(), b.size()}; };
    return {v(n), v(e), v(n), v(e), v(d), v(p), v(q), v(dp), v(dq), v(qinv)};
  }
};

TEST(FillKeyRecords, LaysOutEveryComponentRightAligned) {
  FAKE_KEY k;
  // A module may prefix numbers with zero bytes.
  k.e.insert(k.e.begin(), {0x00, 0x00});
  RSA_PUBLIC_KEY pub;
  RSA_PRIVATE_KEY priv;
  std::memset(&pub, 0xAA, sizeof pub);
  std::memset(&priv, 0xAA, sizeof priv);
  ASSERT_EQ(fill_key_records(k.components(), &pub, &priv), 0);

  const auto *pb = reinterpret_cast<const std::uint8_t *>(&pub);
  EXPECT_EQ(pub.bits, 1024u);
  EXPECT_TRUE(all_zero(pb, 4, 132));  // above a 1024-bit modulus
  for (std::size_t i = 132; i < 260; ++i) EXPECT_EQ(pb[i], 0xC1) << i;
  EXPECT_TRUE(all_zero(pb, 260, 513));  // 65537 takes the last three bytes
  EXPECT_EQ(pb[513], 0x01);
  EXPECT_EQ(pb[514], 0x00);
  EXPECT_EQ(pb[515], 0x01);

  const auto *vb = reinterpret_cast<const std::uint8_t *>(&priv);
  EXPECT_EQ(priv.bits, 1024u);
  EXPECT_EQ(0, std::memcmp(vb + 4, pb + 4, 512));  // the first fields as in the public record
  EXPECT_TRUE(all_zero(vb, 516, 644));
  for (std::size_t i = 644; i < 772; ++i) EXPECT_EQ(vb[i], 0xD2) << i;
  struct PRIME {
    std::size_t offset;
    std::uint8_t value;
    std::size_t len;
  };
  const PRIME primes[] = {{772, 0xE3, 64}, {900, 0xE4, 64}, {1028, 0xE5, 64}, {1156, 0xE6, 63}, {1284, 0xE7, 64}};
  for (const PRIME &f : primes) {
    EXPECT_TRUE(all_zero(vb, f.offset, f.offset + 128 - f.len)) << f.offset;
    for (std::size_t i = f.offset + 128 - f.len; i < f.offset + 128; ++i) EXPECT_EQ(vb[i], f.value) << i;
  }
}

TEST(FillKeyRecords, RefusesWhatTheLibraryCannotUse) {
  struct CASE {
    const char *what;
    void (*spoil)(FAKE_KEY *);
  };
  const CASE cases[] = {
      {"1023-bit modulus", [](FAKE_KEY *k) { k->n[0] = 0x7F; }},
      {"1032-bit modulus", [](FAKE_KEY *k) { k->n.insert(k->n.begin(), 0x01); }},
      {"exponent 3", [](FAKE_KEY *k) { k->e = {0x03}; }},
      {"prime over its field", [](FAKE_KEY *k) { k->p = Bytes(129, 0x01); }},
      {"coefficient over its field", [](FAKE_KEY *k) { k->qinv = Bytes(129, 0x01); }},
  };
  for (const CASE &c : cases) {
    FAKE_KEY k;
    c.spoil(&k);
    RSA_PUBLIC_KEY pub;
    RSA_PRIVATE_KEY priv;
    std::memset(&pub, 0xAA, sizeof pub);
    std::memset(&priv, 0xAA, sizeof priv);
    EXPECT_EQ(fill_key_records(k.components(), &pub, &priv), 1) << c.what;
    // Nothing of the private key stays behind in either record.
    EXPECT_TRUE(all_zero(reinterpret_cast<const std::uint8_t *>(&pub), 0, sizeof pub)) << c.what;
    EXPECT_TRUE(all_zero(reinterpret_cast<const std::uint8_t *>(&priv), 0, sizeof priv)) << c.what;
  }

  // The public and the private object disagree on the modulus.
  FAKE_KEY k;
  Bytes other(128, 0xC2);
  RSA_COMPONENTS c = k.components();
  c.pub_modulus = BE_NUMBER{other.data(), other.size()};
  RSA_PUBLIC_KEY pub;
  RSA_PRIVATE_KEY priv;
  EXPECT_EQ(fill_key_records(c, &pub, &priv), 1);
}

}  // namespace
