// SPDX-License-Identifier: Apache-2.0
// Our arithmetic and key DER forms against results that GMP and OpenSSL
// produced on the build host (tests/data/oracle/).  Needs neither library,
// so the same vectors check every target, the 32-bit Windows build too.

// The variable-time family as a second implementation (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asn1/key_der.h"
#include "asn1/rsa_keys.h"
#include "oracle/vectors.h"
#include "rsa/mp.h"

namespace {

// Room for the largest count of any operation: a 130-digit product or
// dividend (plus one digit of slack that no operation may touch).
constexpr std::uint32_t NUM_DIGITS = 2 * MP_MAX_DIGITS + 1;
// Wrapping the array in a struct lets decode return it by value. The capacity is fixed, so the
// digit count in use is passed separately to every call.
struct NUM {
  mp_digit d[NUM_DIGITS];
};

// Parses field number `field` of the vector as a big-endian number filling the low `digits`
// digits.
NUM decode(const ORACLE_VECTOR &v, std::size_t field, std::uint32_t digits) {
  NUM n;
  std::memset(&n, 0xA5, sizeof n);  // digits beyond the count must not matter
  std::vector<std::uint8_t> b = v.bytes(field);
  mp_decode(n.d, digits, b.data(), static_cast<std::uint32_t>(b.size()));
  return n;
}

// Writes exactly 4 * digits bytes, leading zeros included, because the oracle pads its results the
// same way and the hex strings are compared as text. A value of 1 in 2 digits gives 16 hex
// characters.
std::string encode(const NUM &n, std::uint32_t digits) {
  std::vector<std::uint8_t> b(4u * digits);
  mp_encode(b.data(), static_cast<std::uint32_t>(b.size()), n.d, digits);
  return to_hex(b.data(), b.size());
}

// Keeps file order. An operation absent from the file gives an empty vector, so callers assert on
// that first: their loops would otherwise pass without checking anything.
std::vector<ORACLE_VECTOR> vectors_of(const char *file, const std::string &op) {
  std::vector<ORACLE_VECTOR> out;
  for (ORACLE_VECTOR &v : read_oracle_vectors(oracle_data_path(file)))
    if (v.op == op) out.push_back(std::move(v));
  return out;
}

// Expands to an unparenthesised chain that starts with a string literal, so it works only to the
// right of a `<<`.
#define AT(v) "line " << (v).line << " (" << (v).op << ")"

}  // namespace

// Fields are digits, b, c, result, flag. With one digit, FFFFFFFF + 1 gives 00000000 and carry 1,
// and 0 - 1 gives FFFFFFFF and borrow 1.
TEST(OracleReplay, AddAndSubCarryAndBorrow) {
  for (const char *op : {"add", "sub"}) {
    auto vs = vectors_of("mp_vectors.txt", op);
    ASSERT_FALSE(vs.empty()) << op;
    for (const ORACLE_VECTOR &v : vs) {
      const std::uint32_t n = v.count(0);
      NUM b = decode(v, 1, n), c = decode(v, 2, n), a;
      mp_digit flag = op[0] == 'a' ? mp_add(a.d, b.d, c.d, n) : mp_sub(a.d, b.d, c.d, n);
      EXPECT_EQ(encode(a, n), v.fields[3]) << AT(v);
      EXPECT_EQ(std::to_string(flag), v.fields[4]) << AT(v);
      // In place: the destination is the first operand.
      flag = op[0] == 'a' ? mp_add(b.d, b.d, c.d, n) : mp_sub(b.d, b.d, c.d, n);
      // This run comes second because it overwrites b, which the separate-destination call still
      // needed.
      EXPECT_EQ(encode(b, n), v.fields[3]) << AT(v) << " in place";
    }
  }
}

TEST(OracleReplay, MulWritesTheWholeDoubleLengthProduct) {
  auto vs = vectors_of("mp_vectors.txt", "mul");
  ASSERT_FALSE(vs.empty());
  for (const ORACLE_VECTOR &v : vs) {
    const std::uint32_t n = v.count(0);
    NUM b = decode(v, 1, n), c = decode(v, 2, n), a;
    // Prefilled so that a high digit mp_mul fails to write shows up in the comparison, even where
    // the product is short and its upper digits should be zero.
    std::memset(&a, 0x5A, sizeof a);
    mp_mul(a.d, b.d, c.d, n);
    EXPECT_EQ(encode(a, 2 * n), v.fields[3]) << AT(v);
  }
}

// The dividend and quotient have cd digits, the divisor and remainder dd, so each result is
// encoded at its own width. For example, 7 / 2 must give quotient 3 and remainder 1.
TEST(OracleReplay, DivGivesQuotientAndRemainder) {
  auto vs = vectors_of("mp_vectors.txt", "div");
  ASSERT_FALSE(vs.empty());
  for (const ORACLE_VECTOR &v : vs) {
    const std::uint32_t cd = v.count(0), dd = v.count(1);
    NUM c = decode(v, 2, cd), d = decode(v, 3, dd), q, r;
    std::memset(&q, 0x5A, sizeof q);
    std::memset(&r, 0x5A, sizeof r);
    mp_div(q.d, r.d, c.d, cd, d.d, dd);
    EXPECT_EQ(encode(q, cd), v.fields[4]) << AT(v);
    EXPECT_EQ(encode(r, dd), v.fields[5]) << AT(v);
    // mp_mod must agree with the same remainder field that mp_div was checked against.
    NUM m;
    mp_mod(m.d, c.d, cd, d.d, dd);
    EXPECT_EQ(encode(m, dd), v.fields[5]) << AT(v) << " mp_mod";
  }
}

TEST(OracleReplay, ModMulAndModExp) {
  auto muls = vectors_of("mp_vectors.txt", "mod_mul");
  auto exps = vectors_of("mp_vectors.txt", "mod_exp");
  ASSERT_FALSE(muls.empty());
  ASSERT_FALSE(exps.empty());
  for (const ORACLE_VECTOR &v : muls) {
    const std::uint32_t n = v.count(0);
    NUM b = decode(v, 1, n), c = decode(v, 2, n), d = decode(v, 3, n), a;
    mp_mod_mul(a.d, b.d, c.d, d.d, n);
    EXPECT_EQ(encode(a, n), v.fields[4]) << AT(v);
    mp_mod_mul(b.d, b.d, c.d, d.d, n);  // in place
    EXPECT_EQ(encode(b, n), v.fields[4]) << AT(v) << " in place";
  }
  for (const ORACLE_VECTOR &v : exps) {
    // The exponent has its own length, cd; base, modulus and result all share dd.
    const std::uint32_t cd = v.count(0), dd = v.count(1);
    NUM b = decode(v, 2, dd), c = decode(v, 3, cd), d = decode(v, 4, dd), a;
    mp_mod_exp(a.d, b.d, c.d, cd, d.d, dd);
    EXPECT_EQ(encode(a, dd), v.fields[5]) << AT(v);
  }
}

namespace {

// A field value right-aligned in its record field.
void put(std::uint8_t *field, std::size_t size, const std::vector<std::uint8_t> &value) {
  std::memset(field, 0, size);
  // Leading zeros are dropped only while the value is too long for the field: 129 bytes starting
  // with 00 fit a 128-byte field after skip reaches 1.
  std::size_t skip = 0;
  while (skip < value.size() && value[skip] == 0 && value.size() - skip > size) ++skip;
  // A fatal assertion returns from this helper only, not from the calling test, and needs a void
  // function. The field then stays all zero.
  ASSERT_LE(value.size() - skip, size);
  // The value ends at the field's last byte: 3 bytes in a field of 8 start at offset 5.
  std::memcpy(field + size - (value.size() - skip), value.data() + skip, value.size() - skip);
}

// Drops leading zero bytes but keeps the last byte, so 00 01 00 01 gives "010001" and an all-zero
// field gives "00".
std::string field_hex(const std::uint8_t *field, std::size_t size) {
  std::size_t i = 0;
  while (i + 1 < size && field[i] == 0) ++i;
  return to_hex(field + i, size - i);
}

}  // namespace

TEST(OracleReplay, PublicKeyDerAsOpenSslWritesIt) {
  auto vs = vectors_of("der_vectors.txt", "pub");
  ASSERT_FALSE(vs.empty());
  for (const ORACLE_VECTOR &v : vs) {
    std::vector<std::uint8_t> der = v.bytes(3);
    RSA_PUBLIC_KEY key;
    // Nonzero fill exposes padding the decoder leaves unwritten, since field_hex strips only
    // zeros.
    std::memset(&key, 0xEE, sizeof key);
    ASSERT_EQ(decode_public_key(der.data(), static_cast<std::uint32_t>(der.size()), &key), DER_OK) << AT(v);
    EXPECT_EQ(key.bits, v.count(0)) << AT(v);
    EXPECT_EQ(field_hex(key.modulus, RSA_MODULUS_LEN), v.fields[1]) << AT(v);
    EXPECT_EQ(field_hex(key.publicExponent, RSA_MODULUS_LEN), v.fields[2]) << AT(v);

    // Built from the vector's numbers rather than from the decoded key, so a decoding error cannot
    // cancel out a matching encoding error.
    RSA_PUBLIC_KEY rec{};
    rec.bits = v.count(0);
    put(rec.modulus, RSA_MODULUS_LEN, v.bytes(1));
    put(rec.publicExponent, RSA_MODULUS_LEN, v.bytes(2));
    std::vector<std::uint8_t> out(KEY_DER_PUBLIC_MAX);
    std::uint32_t out_len = 0;
    ASSERT_EQ(encode_public_key(&rec, out.data(), &out_len), DER_OK) << AT(v);
    EXPECT_EQ(to_hex(out.data(), out_len), v.fields[3]) << AT(v);
  }
}

TEST(OracleReplay, PrivateKeyDerAsOpenSslWritesIt) {
  auto vs = vectors_of("der_vectors.txt", "priv");
  ASSERT_FALSE(vs.empty());
  for (const ORACLE_VECTOR &v : vs) {
    std::vector<std::uint8_t> der = v.bytes(9);
    const bool accepted = v.count(0) != 0;  // else a modulus length our decoder refuses
    RSA_PRIVATE_KEY key, before;
    std::memset(&key, 0xEE, sizeof key);
    // Snapshot of the filled record, to prove below that a refused key leaves every byte
    // unchanged.
    std::memcpy(&before, &key, sizeof key);
    const DER_STATUS st = decode_private_key(der.data(), static_cast<std::uint32_t>(der.size()), &key);
    if (!accepted) {
      EXPECT_EQ(st, DER_FAILED) << AT(v);
      EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0) << AT(v) << ": record written on failure";
    } else {
      ASSERT_EQ(st, DER_OK) << AT(v);
      EXPECT_EQ(key.bits, v.count(0)) << AT(v);
    }

    RSA_PRIVATE_KEY rec{};
    // This is 0 for a vector the decoder refuses, yet encoding below must still succeed and
    // reproduce field 9.
    rec.bits = v.count(0);
    // Rows follow the order of vector fields 1 to 8, so row i pairs with field 1 + i; reordering
    // them breaks the comparison.
    struct Field {
      std::uint8_t *in_rec;
      const std::uint8_t *decoded;
      std::size_t size;
    } fields[] = {
        {rec.modulus, key.modulus, RSA_MODULUS_LEN},
        {rec.publicExponent, key.publicExponent, RSA_MODULUS_LEN},
        {rec.privateExponent, key.privateExponent, RSA_MODULUS_LEN},
        {rec.prime1, key.prime1, RSA_PRIME_LEN},
        {rec.prime2, key.prime2, RSA_PRIME_LEN},
        {rec.exponent1, key.exponent1, RSA_PRIME_LEN},
        {rec.exponent2, key.exponent2, RSA_PRIME_LEN},
        {rec.coefficient, key.coefficient, RSA_PRIME_LEN},
    };
    for (std::size_t i = 0; i < 8; ++i) {
      // After a refusal, key still holds only the fill bytes, so there is nothing to compare.
      if (accepted) {
        EXPECT_EQ(field_hex(fields[i].decoded, fields[i].size), v.fields[1 + i]) << AT(v) << " field " << i;
      }
      put(fields[i].in_rec, fields[i].size, v.bytes(1 + i));
    }
    std::vector<std::uint8_t> out(KEY_DER_PRIVATE_MAX);
    std::uint32_t out_len = 0;
    ASSERT_EQ(encode_private_key(&rec, out.data(), &out_len), DER_OK) << AT(v);
    EXPECT_EQ(to_hex(out.data(), out_len), v.fields[9]) << AT(v);
  }
}
