// SPDX-License-Identifier: Apache-2.0
// The blinded constant-time private operation against OpenSSL's raw RSA
// (c^d mod n) and against the CRT formula for records that are not
// consistent keys.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "random/os_random.h"
#include "rsa/ct_unpad.h"
#include "rsa/pkcs1.h"
#include "rsa/rsa_private_ct.h"
#include "status_print.h"
#include "support/openssl_keys.h"

namespace {

struct CASE {
  int bits;
  unsigned long e;
};
constexpr CASE KEYS[] = {{512, 3},      {512, 65537},  {768, 65537}, {1024, 3},
                         {1024, 65537}, {1536, 65537}, {2048, 3},    {2048, 65537}};

std::vector<std::uint8_t> run(const RSA_PRIVATE_KEY &rec, const std::vector<std::uint8_t> &in, RSA_CT_STATUS *status) {
  std::vector<std::uint8_t> out(RSA_MODULUS_LEN, 0xAA);
  std::uint32_t outLen = 0xFFFFFFFFu;
  *status = rsa_private_ct(out.data(), &outLen, in.data(), static_cast<std::uint32_t>(in.size()), &rec);
  if (*status != RSA_CT_OK) {
    EXPECT_EQ(outLen, 0xFFFFFFFFu);  // nothing written on failure
    for (std::uint8_t b : out) EXPECT_EQ(b, 0xAA);
    return {};
  }
  out.resize(outLen);
  return out;
}

std::vector<std::uint8_t> raw_rsa(const TEST_KEY &k, const BIGNUM *c) {
  BN_CTX *ctx = BN_CTX_new();
  bn_ptr m = bn();
  BN_mod_exp(m.get(), c, k.d.get(), k.n.get(), ctx);
  BN_CTX_free(ctx);
  return bn_bytes(m.get(), BN_num_bytes(k.n.get()));
}

// Inputs: random below n, 0, 1, n - 1.
std::vector<bn_ptr> inputs(const TEST_KEY &k, int random_count) {
  std::vector<bn_ptr> v;
  for (int i = 0; i < random_count; ++i) {
    v.push_back(bn());
    BN_rand_range(v.back().get(), k.n.get());
  }
  v.push_back(bn());
  BN_zero(v.back().get());
  v.push_back(bn());
  BN_one(v.back().get());
  v.push_back(bn_copy(k.n.get()));
  BN_sub_word(v.back().get(), 1);
  return v;
}

TEST(RsaPrivateCt, MatchesRawRsaForEverySizeExponentAndPrimeOrder) {
  for (const CASE &kc : KEYS) {
    const TEST_KEY &k = test_key(kc.bits, kc.e);
    const int len = BN_num_bytes(k.n.get());
    for (bool larger_first : {true, false}) {
      const RSA_PRIVATE_KEY rec = private_record(k, larger_first);
      for (const bn_ptr &c : inputs(k, 3)) {
        auto st = static_cast<RSA_CT_STATUS>(-1);
        EXPECT_EQ(run(rec, bn_bytes(c.get(), len), &st), raw_rsa(k, c.get()))
            << kc.bits << " bits, e " << kc.e << (larger_first ? "" : ", smaller prime first");
        EXPECT_EQ(st, RSA_CT_OK);
      }
    }
  }
}

TEST(RsaPrivateCt, ShortInputIsTheSameNumber) {
  const TEST_KEY &k = test_key(1024, 65537);
  const RSA_PRIVATE_KEY rec = private_record(k, true);
  bn_ptr c = bn();
  BN_rand(c.get(), 1000, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  auto st = static_cast<RSA_CT_STATUS>(-1);
  EXPECT_EQ(run(rec, bn_bytes(c.get(), BN_num_bytes(c.get())), &st), raw_rsa(k, c.get()));
  EXPECT_EQ(st, RSA_CT_OK);
}

TEST(RsaPrivateCt, OpenSslPkcs1BlocksOpen) {
  for (const CASE &kc : KEYS) {
    const TEST_KEY &k = test_key(kc.bits, kc.e);
    const RSA_PRIVATE_KEY rec = private_record(k, kc.bits % 1024 == 0);
    const std::uint8_t msg[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::vector<std::uint8_t> ct = openssl_encrypt(k, std::vector<std::uint8_t>(msg, msg + sizeof msg));
    auto st = static_cast<RSA_CT_STATUS>(-1);
    std::vector<std::uint8_t> block = run(rec, ct, &st);
    ASSERT_EQ(st, RSA_CT_OK);
    std::uint32_t off = 0, len = 0;
    ASSERT_EQ(pkcs1_type2_check_ct(block.data(), static_cast<std::uint32_t>(block.size()), &off, &len), 0);
    ASSERT_EQ(len, sizeof msg);
    EXPECT_EQ(std::memcmp(block.data() + off, msg, sizeof msg), 0);
  }
}

// A publicExponent that does not belong to the primes cannot undo the
// blinding; the result is still the CRT result (c^d mod n here, the CRT
// fields being right).
TEST(RsaPrivateCt, InconsistentPublicExponentGivesTheCrtResult) {
  const TEST_KEY &k = test_key(1024, 65537);
  const int len = BN_num_bytes(k.n.get());
  for (bool larger_first : {true, false}) {
    for (unsigned long e : {0ul, 1ul, 2ul, 3ul, 65536ul, 65539ul, ~0ul}) {
      RSA_PRIVATE_KEY rec = private_record(k, larger_first);
      std::memset(rec.publicExponent, 0, sizeof rec.publicExponent);
      if (e == ~0ul) {
        std::memset(rec.publicExponent, 0xFF, sizeof rec.publicExponent);  // 2^2048 - 1
      } else {
        bn_ptr eb = bn();
        BN_set_word(eb.get(), e);
        put_field(rec.publicExponent, sizeof rec.publicExponent, eb.get());
      }
      for (const bn_ptr &c : inputs(k, 2)) {
        auto st = static_cast<RSA_CT_STATUS>(-1);
        EXPECT_EQ(run(rec, bn_bytes(c.get(), len), &st), raw_rsa(k, c.get())) << "e " << e;
        EXPECT_EQ(st, RSA_CT_OK);
      }
    }
  }
}

// Records whose CRT fields are not those of a key: the output is what the
// formula gives, not c^d.
TEST(RsaPrivateCt, InconsistentCrtFieldsGiveTheFormula) {
  const TEST_KEY &k = test_key(1024, 65537);
  const int len = BN_num_bytes(k.n.get());
  for (int corrupt = 0; corrupt < 4; ++corrupt) {
    RSA_PRIVATE_KEY rec = private_record(k, corrupt % 2 == 0);
    std::uint8_t *f = corrupt < 2 ? rec.coefficient : rec.exponent1;
    f[RSA_PRIME_LEN - 1] ^= 0x02;
    bn_ptr c = bn();
    BN_rand_range(c.get(), k.n.get());
    auto st = static_cast<RSA_CT_STATUS>(-1);
    EXPECT_EQ(run(rec, bn_bytes(c.get(), len), &st), crt_formula(rec, c.get())) << corrupt;
    EXPECT_NE(crt_formula(rec, c.get()), raw_rsa(k, c.get()));
  }
  // The coefficient and the CRT exponents have digits above the primes'
  // digit counts: they count, the powers then run over the whole fields.
  for (int longer = 0; longer < 3; ++longer) {
    RSA_PRIVATE_KEY rec = private_record(test_key(512, 65537), longer != 1);
    if (longer == 0) rec.coefficient[0] = 0x5A;
    if (longer == 1) rec.exponent1[3] = 0x77;
    if (longer == 2) rec.exponent2[90] = 0x01;  // bytes 96 to 127 hold the prime's digits
    bn_ptr c = bn();
    BN_rand_range(c.get(), test_key(512, 65537).n.get());
    auto st = static_cast<RSA_CT_STATUS>(-1);
    EXPECT_EQ(run(rec, bn_bytes(c.get(), 64), &st), crt_formula(rec, c.get())) << longer;
    EXPECT_NE(crt_formula(rec, c.get()), raw_rsa(test_key(512, 65537), c.get())) << longer;
  }
}

// A fault on the blinded path (a flipped bit in the blinding factor's p
// half, in the blinded input's p half before its power, or in r^-1) must
// fail the check, so that the formula's value is given out instead of one
// that is right mod q only, from which the factors would follow.  Without
// a fault the blinded result is the one given out.  Every size, both
// orders of the primes.
TEST(RsaPrivateCt, FaultsOnTheBlindedPathGiveTheFormula) {
  struct CASE {
    RSA_CT_FAULT fault;
    RSA_CT_PATH path;
  };
  const CASE cases[] = {{RSA_CT_FAULT_NONE, RSA_CT_PATH_BLINDED},
                        {RSA_CT_FAULT_BLINDING, RSA_CT_PATH_FORMULA},
                        {RSA_CT_FAULT_HALF, RSA_CT_PATH_FORMULA},
                        {RSA_CT_FAULT_UNBLINDING, RSA_CT_PATH_FORMULA}};
  for (int bits : {512, 768, 1024, 2048}) {
    const TEST_KEY &k = test_key(bits, 65537);
    const int len = BN_num_bytes(k.n.get());
    for (bool larger_first : {true, false}) {
      const RSA_PRIVATE_KEY rec = private_record(k, larger_first);
      for (const CASE &t : cases) {
        bn_ptr c = bn();
        BN_rand_range(c.get(), k.n.get());
        rsa_private_ct_set_fault(t.fault);
        auto st = static_cast<RSA_CT_STATUS>(-1);
        const std::vector<std::uint8_t> got = run(rec, bn_bytes(c.get(), len), &st);
        rsa_private_ct_set_fault(RSA_CT_FAULT_NONE);
        EXPECT_EQ(st, RSA_CT_OK);
        EXPECT_EQ(got, raw_rsa(k, c.get())) << bits << " bits, fault " << static_cast<std::int32_t>(t.fault);
        EXPECT_EQ(rsa_private_ct_last_path(), t.path) << bits << " bits, fault " << static_cast<std::int32_t>(t.fault);
      }
    }
  }
}

std::uint32_t g_calls = 0;
std::uint32_t g_state = 0x12345678u;

std::int32_t failing_source(std::uint8_t *, std::uint32_t) { return 1; }
std::int32_t zero_source(std::uint8_t *out, std::uint32_t len) {
  std::memset(out, 0, len);
  ++g_calls;
  return 0;
}
std::int32_t counting_source(std::uint8_t *out, std::uint32_t len) {
  for (std::uint32_t i = 0; i < len; ++i) {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 17;
    g_state ^= g_state << 5;
    out[i] = static_cast<std::uint8_t>(g_state);
  }
  ++g_calls;
  return 0;
}

TEST(RsaPrivateCt, RandomSource) {
  const TEST_KEY &k = test_key(1024, 65537);
  const RSA_PRIVATE_KEY rec = private_record(k, true);
  bn_ptr c = bn();
  BN_rand_range(c.get(), k.n.get());
  const std::vector<std::uint8_t> in = bn_bytes(c.get(), 128);
  auto st = static_cast<RSA_CT_STATUS>(-1);

  os_random_set_source(failing_source);  // a failure, and no output
  EXPECT_TRUE(run(rec, in, &st).empty());
  EXPECT_EQ(st, RSA_CT_ERR_NOT_SEEDED);

  os_random_set_source(counting_source);  // fresh randomness for every call
  g_calls = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(rec, in, &st), raw_rsa(k, c.get()));
  EXPECT_EQ(g_calls, 3u);

  os_random_set_source(zero_source);  // r = 0 cannot blind: still exact
  EXPECT_EQ(run(rec, in, &st), raw_rsa(k, c.get()));
  EXPECT_EQ(st, RSA_CT_OK);
  os_random_set_source(nullptr);
}

TEST(RsaPrivateCt, RefusesInputsAndRecords) {
  const TEST_KEY &k = test_key(512, 65537);
  const RSA_PRIVATE_KEY good = private_record(k, true);
  const std::vector<std::uint8_t> n = bn_bytes(k.n.get(), 64);
  std::vector<std::uint8_t> small(64, 0);
  small[63] = 5;
  struct BAD {
    const char *what;
    std::vector<std::uint8_t> in;
    void (*edit)(RSA_PRIVATE_KEY *);
    RSA_CT_STATUS status;
  };
  auto nplus = n;  // n + 1, with the carry (n may end in 0xFF)
  for (std::size_t i = nplus.size(); i-- > 0 && ++nplus[i] == 0;) {
  }
  std::vector<std::uint8_t> longer(65, 0);
  longer[0] = 1;
  const BAD cases[] = {
      {"c = n", n, nullptr, RSA_CT_ERR_DATA},
      {"c = n + 1", nplus, nullptr, RSA_CT_ERR_DATA},
      {"c all ones", std::vector<std::uint8_t>(64, 0xFF), nullptr, RSA_CT_ERR_DATA},
      {"more than k bytes", longer, nullptr, RSA_CT_ERR_DATA},
      {"zero modulus", small, [](RSA_PRIVATE_KEY *r) { std::memset(r->modulus, 0, sizeof r->modulus); },
       RSA_CT_ERR_DATA},
      {"even modulus", small, [](RSA_PRIVATE_KEY *r) { r->modulus[RSA_MODULUS_LEN - 1] &= 0xFE; }, RSA_CT_ERR_DATA},
      {"zero prime1", small, [](RSA_PRIVATE_KEY *r) { std::memset(r->prime1, 0, sizeof r->prime1); }, RSA_CT_ERR_DATA},
      {"zero prime2", small, [](RSA_PRIVATE_KEY *r) { std::memset(r->prime2, 0, sizeof r->prime2); }, RSA_CT_ERR_DATA},
      {"modulus longer than the primes", small,
       [](RSA_PRIVATE_KEY *r) {
         std::memset(r->prime1 + RSA_PRIME_LEN - 32, 0, 8);  // 6 + 6 digits < 16
         std::memset(r->prime2 + RSA_PRIME_LEN - 32, 0, 8);
       },
       RSA_CT_ERR_DATA},
      {"even prime1", small, [](RSA_PRIVATE_KEY *r) { r->prime1[RSA_PRIME_LEN - 1] &= 0xFE; }, RSA_CT_ERR_PRIMES},
      {"prime2 = 1", small,
       [](RSA_PRIVATE_KEY *r) {
         std::memcpy(r->prime1 + RSA_PRIME_LEN - 64, r->modulus + RSA_MODULUS_LEN - 64, 64);
         std::memset(r->prime2, 0, sizeof r->prime2);
         r->prime2[RSA_PRIME_LEN - 1] = 1;
       },
       RSA_CT_ERR_PRIMES},
  };
  for (const BAD &b : cases) {
    RSA_PRIVATE_KEY rec = good;
    if (b.edit) b.edit(&rec);
    auto st = static_cast<RSA_CT_STATUS>(-1);
    EXPECT_TRUE(run(rec, b.in, &st).empty()) << b.what;
    EXPECT_EQ(st, b.status) << b.what;
  }
  // More than k bytes is refused, even with leading zero bytes.
  std::vector<std::uint8_t> padded(65, 0);
  padded[64] = 7;
  auto st = static_cast<RSA_CT_STATUS>(-1);
  EXPECT_TRUE(run(good, padded, &st).empty());
  EXPECT_EQ(st, RSA_CT_ERR_DATA);
}

// Through the block operation: a failing source gives 1032 and writes
// nothing; a working one deciphers.
TEST(RsaPrivateCt, DecryptMapsARandomFailureTo1032) {
  const TEST_KEY &k = test_key(1024, 65537);
  const RSA_PRIVATE_KEY rec = private_record(k, false);
  const std::uint8_t msg[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const std::vector<std::uint8_t> ct = openssl_encrypt(k, std::vector<std::uint8_t>(msg, msg + sizeof msg));
  ASSERT_EQ(ct.size(), 128u);
  std::vector<std::uint8_t> out(128, 0xAA);
  std::uint32_t outLen = 77;
  os_random_set_source(failing_source);
  EXPECT_EQ(rsa_private_decrypt(out.data(), &outLen, ct.data(), 128, &rec), RSA_ERR_NOT_SEEDED);
  os_random_set_source(nullptr);
  EXPECT_EQ(outLen, 77u);
  for (std::uint8_t b : out) EXPECT_EQ(b, 0xAA);
  ASSERT_EQ(rsa_private_decrypt(out.data(), &outLen, ct.data(), 128, &rec), RSA_OK);
  ASSERT_EQ(outLen, 16u);
  EXPECT_EQ(std::memcmp(out.data(), msg, 16), 0);
}

// A record with an even prime is no RSA key and cannot go through
// Montgomery arithmetic; rsa_raw_private still gives the formula's value.
TEST(RsaPrivateCt, EvenPrimeRecordsKeepTheFormula) {
  const TEST_KEY &k = test_key(512, 65537);
  for (int which = 0; which < 2; ++which) {
    RSA_PRIVATE_KEY rec = private_record(k, true);
    (which == 0 ? rec.prime1 : rec.prime2)[RSA_PRIME_LEN - 1] ^= 0x01;
    bn_ptr c = bn();
    BN_rand_range(c.get(), k.n.get());
    const std::vector<std::uint8_t> in = bn_bytes(c.get(), 64);
    std::vector<std::uint8_t> out(64);
    std::uint32_t outLen = 0;
    ASSERT_EQ(rsa_raw_private(out.data(), &outLen, in.data(), 64, &rec), RSA_OK);
    EXPECT_EQ(out, crt_formula(rec, c.get())) << which;
  }
}

}  // namespace
