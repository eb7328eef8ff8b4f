// SPDX-License-Identifier: Apache-2.0
// Software RSA against its peers, on the same inputs in the same run:
// rsa_private_decrypt and rsa_public_encrypt at 512 to 2048 bits beside
// OpenSSL's EVP_PKEY PKCS#1 v1.5 decryption and encryption and beside GMP
// (mpz_powm: the CRT pair for decryption, one power for encryption), and
// mp_mod_exp with a 1024-bit modulus and exponent beside BN_mod_exp and
// mpz_powm; one Montgomery square and product of the kernel that runs
// (ORMVALE_CPU chooses it) for the primes' limb counts beside OpenSSL's
// BN_mod_mul_montgomery; the constant-time power of a 512-bit modulus
// (the primes of 1024-bit keys) with a 512-bit exponent beside
// BN_mod_exp_mont_consttime (mont_exp/512); and the blinding's inverse
// mont_inverse_public of a random value mod n at 1024 and 2048 bits beside
// BN_mod_inverse and mpz_invert.  After the runs a table gives our time
// over each peer's.

// The variable-time family as a second implementation (rsa/mp.h).
#define ORMVALE_MP_VARTIME_CALLER
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "rsa/mont_kernel.h"
#include "rsa/mp.h"
#include "rsa/mp_mont.h"
#include "rsa/pkcs1.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// Ends the whole process with status 1 when a step fails, so a failing call inside a timed loop
// stops the run instead of entering the table as a fast result. The name of the failed step goes
// to stderr.
void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "bench_rsa: %s failed\n", what);
    std::exit(1);
  }
}

// EVP_PKEY_get_bn_param allocates the number because b starts as null, so the caller owns the
// result. make_key frees all eight of them after the last conversion.
BIGNUM *param(EVP_PKEY *pkey, const char *name) {
  BIGNUM *b = nullptr;
  check(EVP_PKEY_get_bn_param(pkey, name, &b) == 1, name);
  return b;
}

// Writes b big-endian and right-aligned, with zero bytes in front, as the key records expect. A
// 512-bit modulus in a 256-byte field gets 192 zero bytes and then its 64 bytes. BN_bn2binpad
// returns -1 for a value longer than the field, which ends the run.
void put(std::uint8_t *field, int size, const BIGNUM *b) { check(BN_bn2binpad(b, field, size) == size, "field"); }

void to_mpz(mpz_t z, const BIGNUM *b) {
  Bytes buf(static_cast<std::size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, buf.data());
  // The arguments after the count mean most significant byte first, one byte per word, native
  // order within the word and no unused bits, which matches what BN_bn2bin wrote.
  mpz_import(z, buf.size(), 1, 1, 0, 0, buf.data());
}

// One key with everything each implementation needs, and a ciphertext.
struct Key {
  // The same key is held three ways: as an OpenSSL object with two contexts already set up, as the
  // fixed records our functions take, and as GMP integers. With all of this prepared once, the
  // timed loops contain no key parsing or conversion. Keys live until the process ends.
  int bits = 0;
  EVP_PKEY *pkey = nullptr;
  EVP_PKEY_CTX *enc = nullptr, *dec = nullptr;
  RSA_PUBLIC_KEY pub = {};
  RSA_PRIVATE_KEY priv = {};
  mpz_t n, e, p, q, dp, dq, qinv;
  Bytes msg, ct, block;  // block: a type-2 block of the message, for mpz_powm
};

// Generates the key with OpenSSL, then copies its components into the records and the GMP
// integers, so that every side works on identical numbers.
Key *make_key(int bits) {
  Key *k = new Key;
  k->bits = bits;
  EVP_PKEY_CTX *g = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  check(g && EVP_PKEY_keygen_init(g) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(g, bits) == 1, "keygen init");
  check(EVP_PKEY_generate(g, &k->pkey) == 1, "keygen");
  EVP_PKEY_CTX_free(g);

  BIGNUM *n = param(k->pkey, OSSL_PKEY_PARAM_RSA_N), *e = param(k->pkey, OSSL_PKEY_PARAM_RSA_E);
  BIGNUM *d = param(k->pkey, OSSL_PKEY_PARAM_RSA_D);
  BIGNUM *p = param(k->pkey, OSSL_PKEY_PARAM_RSA_FACTOR1), *q = param(k->pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
  BIGNUM *dp = param(k->pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1), *dq = param(k->pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  BIGNUM *qinv = param(k->pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  k->pub.bits = k->priv.bits = static_cast<std::uint32_t>(bits);
  // The field widths are those of the records and stay 256 and 128 bytes at every key size; the
  // bits member tells how much of them is in use.
  put(k->pub.modulus, 256, n);
  put(k->pub.publicExponent, 256, e);
  put(k->priv.modulus, 256, n);
  put(k->priv.publicExponent, 256, e);
  put(k->priv.privateExponent, 256, d);
  put(k->priv.prime1, 128, p);
  put(k->priv.prime2, 128, q);
  put(k->priv.exponent1, 128, dp);
  put(k->priv.exponent2, 128, dq);
  put(k->priv.coefficient, 128, qinv);
  mpz_inits(k->n, k->e, k->p, k->q, k->dp, k->dq, k->qinv, nullptr);
  to_mpz(k->n, n);
  to_mpz(k->e, e);
  to_mpz(k->p, p);
  to_mpz(k->q, q);
  to_mpz(k->dp, dp);
  to_mpz(k->dq, dq);
  to_mpz(k->qinv, qinv);
  // The records and the GMP integers hold their own copies by now, so the OpenSSL numbers can be
  // wiped and released.
  for (BIGNUM *b : {n, e, d, p, q, dp, dq, qinv}) BN_clear_free(b);

  // Encryption and decryption each need their own context, since a context is initialised for one
  // operation. Padding is chosen here, once, and stays in force for every call in the timed loops.
  k->enc = EVP_PKEY_CTX_new_from_pkey(nullptr, k->pkey, nullptr);
  k->dec = EVP_PKEY_CTX_new_from_pkey(nullptr, k->pkey, nullptr);
  check(EVP_PKEY_encrypt_init(k->enc) == 1 && EVP_PKEY_CTX_set_rsa_padding(k->enc, RSA_PKCS1_PADDING) == 1, "enc");
  check(EVP_PKEY_decrypt_init(k->dec) == 1 && EVP_PKEY_CTX_set_rsa_padding(k->dec, RSA_PKCS1_PADDING) == 1, "dec");

  // The session key's case: a 16-byte message.
  const std::size_t len = static_cast<std::size_t>(bits / 8);
  k->msg.assign(16, 0x5C);
  k->ct.resize(len);
  std::size_t ct_len = len;
  check(EVP_PKEY_encrypt(k->enc, k->ct.data(), &ct_len, k->msg.data(), k->msg.size()) == 1, "encrypt");
  // Lays out 00 02, nonzero padding, a 00 separator and 16 bytes. For 1024 bits len is 128: the
  // padding is bytes 2 to 110, the separator is byte 111 and bytes 112 to 127 follow it. The
  // leading zero byte keeps the number below the modulus.
  k->block.assign(len, 0x11);
  k->block[0] = 0;
  k->block[1] = 2;
  k->block[len - 17] = 0;
  return k;
}

// Makes a key at its first use and hands out the same one afterwards. The benchmark library may
// enter a function several times while it settles the iteration count, and the peers of one size
// must share a key and ciphertext, so a new key per call would be slow and would spoil the
// comparison. There is no locking: the benchmarks are registered to run on one thread.
Key &key(int bits) {
  static std::map<int, Key *> keys;
  Key *&k = keys[bits];
  if (k == nullptr) k = make_key(bits);
  return *k;
}

void decrypt_ours(benchmark::State &st, int bits) {
  Key &k = key(bits);
  std::uint8_t out[256];
  std::uint32_t out_len = 0;
  for (auto _ : st) {
    check(rsa_private_decrypt(out, &out_len, k.ct.data(), static_cast<std::uint32_t>(k.ct.size()), &k.priv) == RSA_OK,
          "rsa_private_decrypt");
    // Makes the compiler treat the output as used, so it cannot drop the work being timed. The
    // other loops do this for the same reason.
    benchmark::DoNotOptimize(out);
  }
}

void decrypt_openssl(benchmark::State &st, int bits) {
  Key &k = key(bits);
  std::uint8_t out[256];
  for (auto _ : st) {
    // Set again on each pass because EVP_PKEY_decrypt reads it as the buffer size and overwrites
    // it with the message length. Left alone, the second call would be told that the buffer holds
    // 16 bytes.
    std::size_t out_len = sizeof out;
    check(EVP_PKEY_decrypt(k.dec, out, &out_len, k.ct.data(), k.ct.size()) == 1, "EVP_PKEY_decrypt");
    benchmark::DoNotOptimize(out);
  }
}

// The raw CRT decryption with mpz_powm (RFC 8017, 5.1.2), no padding check.
void decrypt_gmp(benchmark::State &st, int bits) {
  Key &k = key(bits);
  mpz_t c, mp, mq, h;
  mpz_inits(c, mp, mq, h, nullptr);
  mpz_import(c, k.ct.size(), 1, 1, 0, 0, k.ct.data());
  for (auto _ : st) {
    // Computes one half modulo each prime and joins them as mq + q * ((mp - mq) * qinv mod p).
    // With p = 5, q = 3, qinv = 2 and the message 11, mp is 1 and mq is 2; h goes from -1 to -2
    // and then to 3, and 2 + 3 * 3 gives 11.
    mpz_powm(mp, c, k.dp, k.p);
    mpz_powm(mq, c, k.dq, k.q);
    mpz_sub(h, mp, mq);
    mpz_mul(h, h, k.qinv);
    // The difference mp - mq may be negative; mpz_mod returns a result from 0 to p - 1 whatever
    // the sign, so no separate correction is needed.
    mpz_mod(h, h, k.p);
    mpz_addmul(mq, h, k.q);
    benchmark::DoNotOptimize(mq);
  }
  mpz_clears(c, mp, mq, h, nullptr);
}

void encrypt_ours(benchmark::State &st, int bits) {
  Key &k = key(bits);
  std::uint8_t out[256];
  std::uint32_t out_len = 0;
  for (auto _ : st) {
    check(rsa_public_encrypt(out, &out_len, k.msg.data(), 16, &k.pub) == RSA_OK, "rsa_public_encrypt");
    benchmark::DoNotOptimize(out);
  }
}

void encrypt_openssl(benchmark::State &st, int bits) {
  Key &k = key(bits);
  std::uint8_t out[256];
  for (auto _ : st) {
    // In and out like the length in decrypt_openssl: it must state the full buffer size before
    // each call.
    std::size_t out_len = sizeof out;
    check(EVP_PKEY_encrypt(k.enc, out, &out_len, k.msg.data(), k.msg.size()) == 1, "EVP_PKEY_encrypt");
    benchmark::DoNotOptimize(out);
  }
}

void encrypt_gmp(benchmark::State &st, int bits) {
  Key &k = key(bits);
  mpz_t m, c;
  mpz_inits(m, c, nullptr);
  // The padded block is fixed and converted before the loop, so this times the public power alone,
  // while the OpenSSL run also builds fresh padding in each call.
  mpz_import(m, k.block.size(), 1, 1, 0, 0, k.block.data());
  for (auto _ : st) {
    mpz_powm(c, m, k.e, k.n);
    benchmark::DoNotOptimize(c);
  }
  mpz_clears(m, c, nullptr);
}

// mod_exp inputs: an odd 1024-bit modulus, a base below it and a 1024-bit
// exponent, from OpenSSL's generator.
struct EXP_INPUTS {
  // The bytes are big-endian, so index 0 holds the top bits and index 127 the lowest.
  Bytes mod, base, exp;
  EXP_INPUTS() : mod(128), base(128), exp(128) {
    check(RAND_bytes(mod.data(), 128) == 1 && RAND_bytes(base.data(), 128) == 1 && RAND_bytes(exp.data(), 128) == 1,
          "RAND_bytes");
    // A modulus with its top bit set is at least 2^1023 and a base with that bit clear is below
    // 2^1023, so the base is below the modulus without a comparison. The exponent's top bit makes
    // it a full 1024 bits long.
    mod[0] |= 0x80;
    mod[127] |= 1;
    base[0] &= 0x7F;
    exp[0] |= 0x80;
  }
};
// The values are drawn once per process, so ours, OpenSSL and GMP raise the same base to the same
// exponent.
const EXP_INPUTS &exp_inputs() {
  static const EXP_INPUTS in;
  return in;
}

void mod_exp_ours(benchmark::State &st) {
  const EXP_INPUTS &in = exp_inputs();
  mp_digit a[MP_MAX_DIGITS], b[MP_MAX_DIGITS], c[MP_MAX_DIGITS], d[MP_MAX_DIGITS];
  mp_decode(b, 32, in.base.data(), 128);
  mp_decode(c, 32, in.exp.data(), 128);
  mp_decode(d, 32, in.mod.data(), 128);
  for (auto _ : st) {
    // The call receives the plain modulus, as do BN_mod_exp and mpz_powm in the matching runs, so
    // whatever each side prepares for a modulus is part of its time. The mont_exp runs differ:
    // they prepare the modulus before the loop.
    mp_mod_exp(a, b, c, 32, d, 32);
    benchmark::DoNotOptimize(a);
  }
}

void mod_exp_openssl(benchmark::State &st) {
  const EXP_INPUTS &in = exp_inputs();
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *r = BN_new(), *b = BN_bin2bn(in.base.data(), 128, nullptr), *c = BN_bin2bn(in.exp.data(), 128, nullptr),
         *d = BN_bin2bn(in.mod.data(), 128, nullptr);
  for (auto _ : st) {
    check(BN_mod_exp(r, b, c, d, ctx) == 1, "BN_mod_exp");
    benchmark::DoNotOptimize(r);
  }
  for (BIGNUM *x : {r, b, c, d}) BN_free(x);
  BN_CTX_free(ctx);
}

void mod_exp_gmp(benchmark::State &st) {
  const EXP_INPUTS &in = exp_inputs();
  mpz_t r, b, c, d;
  mpz_inits(r, b, c, d, nullptr);
  mpz_import(b, 128, 1, 1, 0, 0, in.base.data());
  mpz_import(c, 128, 1, 1, 0, 0, in.exp.data());
  mpz_import(d, 128, 1, 1, 0, 0, in.mod.data());
  for (auto _ : st) {
    mpz_powm(r, b, c, d);
    benchmark::DoNotOptimize(r);
  }
  mpz_clears(r, b, c, d, nullptr);
}

// A 512-bit odd modulus, a base below it in Montgomery form and a full
// 512-bit exponent, as the primes of a 1024-bit key give them.
struct MONT_INPUTS {
  // Holds each number twice: as limbs for our power and as big-endian bytes from which the OpenSSL
  // run builds its own numbers.
  MONT_MODULUS mm{};
  ct_limb base[8] = {}, exp[8] = {};
  Bytes mod, base_bytes, exp_bytes;
  MONT_INPUTS() : mod(64), base_bytes(64), exp_bytes(64) {
    check(RAND_bytes(mod.data(), 64) == 1 && RAND_bytes(base_bytes.data(), 64) == 1 &&
              RAND_bytes(exp_bytes.data(), 64) == 1,
          "RAND_bytes");
    // The same bit settings as in EXP_INPUTS, at 64 bytes: an odd modulus of full length, a base
    // below it and an exponent with its top bit set.
    mod[0] |= 0x80;
    mod[63] |= 1;
    base_bytes[0] &= 0x7F;
    exp_bytes[0] |= 0x80;
    ct_limb m[8];
    ct_decode(m, 8, mod.data(), 64);
    ct_decode(exp, 8, exp_bytes.data(), 64);
    // The modulus must be set up before mont_to, which uses mm to bring the base into Montgomery
    // form.
    mont_setup(&mm, m, 8);
    ct_limb b[8];
    ct_decode(b, 8, base_bytes.data(), 64);
    mont_to(base, b, &mm);
  }
};
const MONT_INPUTS &mont_inputs() {
  static const MONT_INPUTS in;
  return in;
}

void mont_exp_ours(benchmark::State &st) {
  const MONT_INPUTS &in = mont_inputs();
  ct_limb r[8];
  for (auto _ : st) {
    // 512 is the exponent's length in bits, matching its 8 limbs. The base is already in
    // Montgomery form, so that conversion is outside the timing.
    mont_exp(r, in.base, in.exp, 512, &in.mm);
    benchmark::DoNotOptimize(r);
  }
}

void mont_exp_openssl(benchmark::State &st) {
  const MONT_INPUTS &in = mont_inputs();
  BN_CTX *ctx = BN_CTX_new();
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  BIGNUM *r = BN_new(), *b = BN_bin2bn(in.base_bytes.data(), 64, nullptr);
  BIGNUM *e = BN_bin2bn(in.exp_bytes.data(), 64, nullptr), *m = BN_bin2bn(in.mod.data(), 64, nullptr);
  // Prepared before the loop to match mont_setup in MONT_INPUTS. The base is still passed in plain
  // form, so BN_mod_exp_mont_consttime does its conversion within the timed call.
  check(BN_MONT_CTX_set(mont, m, ctx) == 1, "BN_MONT_CTX_set");
  for (auto _ : st) {
    check(BN_mod_exp_mont_consttime(r, b, e, m, ctx, mont) == 1, "BN_mod_exp_mont_consttime");
    benchmark::DoNotOptimize(r);
  }
  for (BIGNUM *x : {r, b, e, m}) BN_free(x);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
}

// Inverse inputs: a key's modulus and values below it, uniformly random
// as the blinding's are, cycled through so that no run sees one value only.
constexpr std::size_t INVERSE_INPUTS = 64;
// Each value is stored at the full length of the modulus, which is the ciphertext's length, with
// leading zeros where needed. BN_rand_range draws from 0 to n - 1. A value sharing a factor with n
// has no inverse and would stop the run at a check, but for primes of this size the chance is
// negligible.
struct INVERSE_INPUTS_OF {
  std::vector<Bytes> values;
  explicit INVERSE_INPUTS_OF(const Key &k) : values(INVERSE_INPUTS, Bytes(k.ct.size())) {
    BIGNUM *n = BN_bin2bn(k.pub.modulus, 256, nullptr), *v = BN_new();
    for (Bytes &b : values) {
      check(BN_rand_range(v, n) == 1 && BN_bn2binpad(v, b.data(), static_cast<int>(b.size())) > 0, "BN_rand_range");
    }
    BN_free(v);
    BN_free(n);
  }
};
// Kept per key size for the life of the process, so all three inverse runs cycle through the same
// 64 values.
const INVERSE_INPUTS_OF &inverse_inputs(int bits) {
  static std::map<int, INVERSE_INPUTS_OF *> all;
  INVERSE_INPUTS_OF *&in = all[bits];
  if (in == nullptr) in = new INVERSE_INPUTS_OF(key(bits));
  return *in;
}

void inverse_ours(benchmark::State &st, int bits) {
  const Key &k = key(bits);
  const std::uint32_t len = static_cast<std::uint32_t>(k.ct.size());
  const std::uint32_t limbs = ct_limbs_for_bytes(len);
  MONT_MODULUS mm;
  ct_limb n[CT_MAX_LIMBS];
  // The modulus sits at the end of its 256-byte field, so its first byte is at 256 - len: offset
  // 128 for a 1024-bit key and 0 for a 2048-bit one.
  ct_decode(n, limbs, k.pub.modulus + (256 - len), len);
  mont_setup_public(&mm, n, limbs);
  std::vector<std::vector<ct_limb>> xs;
  for (const Bytes &b : inverse_inputs(bits).values) {
    xs.emplace_back(limbs);
    ct_decode(xs.back().data(), limbs, b.data(), len);
  }
  ct_limb r[CT_MAX_LIMBS];
  std::size_t i = 0;
  for (auto _ : st) {
    // The index wraps round after 64 calls. The limbs were decoded before the loop, so the time
    // covers the inverse and a small indexing cost that the peers share.
    check(mont_inverse_public(r, xs[i++ % INVERSE_INPUTS].data(), &mm) == 0, "mont_inverse_public");
    benchmark::DoNotOptimize(r);
  }
}

void inverse_openssl(benchmark::State &st, int bits) {
  const Key &k = key(bits);
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *n = BN_bin2bn(k.pub.modulus, 256, nullptr), *r = BN_new();
  std::vector<BIGNUM *> xs;
  for (const Bytes &b : inverse_inputs(bits).values)
    xs.push_back(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
  std::size_t i = 0;
  for (auto _ : st) {
    // BN_mod_inverse returns null when there is no inverse, and r itself otherwise, so r is reused
    // without an allocation per call.
    check(BN_mod_inverse(r, xs[i++ % INVERSE_INPUTS], n, ctx) != nullptr, "BN_mod_inverse");
    benchmark::DoNotOptimize(r);
  }
  for (BIGNUM *x : xs) BN_free(x);
  BN_free(r);
  BN_free(n);
  BN_CTX_free(ctx);
}

void inverse_gmp(benchmark::State &st, int bits) {
  const Key &k = key(bits);
  // Sized once at the start because mpz_t is an array type, which a growing vector could not move.
  // Each element needs mpz_init before the import and mpz_clear at the end.
  std::vector<mpz_t> xs(INVERSE_INPUTS);
  std::size_t j = 0;
  for (const Bytes &b : inverse_inputs(bits).values) {
    mpz_init(xs[j]);
    mpz_import(xs[j++], b.size(), 1, 1, 0, 0, b.data());
  }
  mpz_t r;
  mpz_init(r);
  std::size_t i = 0;
  for (auto _ : st) {
    // mpz_invert returns zero when no inverse exists, the opposite sense to mont_inverse_public,
    // where zero is success.
    check(mpz_invert(r, xs[i++ % INVERSE_INPUTS], k.n) != 0, "mpz_invert");
    benchmark::DoNotOptimize(r);
  }
  mpz_clear(r);
  for (mpz_t &x : xs) mpz_clear(x);
}

// One Montgomery square or product of `limbs` limbs: a random odd modulus
// with its top bit set (a prime's shape) and operands below it, the same
// for ours and OpenSSL's.
struct KERNEL_INPUTS {
  std::uint32_t limbs;
  std::vector<ct_limb> m, a, b;
  explicit KERNEL_INPUTS(std::uint32_t n) : limbs(n), m(n), a(n), b(n) {
    const int size = static_cast<int>(n * sizeof(ct_limb));
    check(RAND_bytes(reinterpret_cast<unsigned char *>(m.data()), size) == 1, "RAND_bytes");
    // Limb 0 is the least significant, so this makes the modulus odd, as Montgomery reduction
    // requires; the next line sets the top bit of the highest limb.
    m[0] |= 1;
    m[n - 1] |= ct_limb{1} << (CT_LIMB_BITS - 1);
    a = m;
    b = m;
    // Since the top limb of m has its high bit set, halving it makes a smaller than m whatever the
    // lower limbs are. With a top limb starting 0xC0, a starts 0x60 and b 0x30, so the two
    // operands also differ from each other.
    a[n - 1] >>= 1;  // below m
    b[n - 1] >>= 2;
  }
  // Reads the limb array as one little-endian byte string, which fits limbs stored lowest first on
  // a little-endian processor. The caller frees the result.
  BIGNUM *bn(const std::vector<ct_limb> &x) const {
    BIGNUM *r = BN_lebin2bn(reinterpret_cast<const unsigned char *>(x.data()),
                            static_cast<int>(limbs * sizeof(ct_limb)), nullptr);
    check(r != nullptr, "BN_lebin2bn");
    return r;
  }
};

void kernel_ours(benchmark::State &st, std::uint32_t limbs, bool square) {
  const KERNEL_INPUTS in(limbs);
  MONT_MODULUS mm;
  mont_setup(&mm, in.m.data(), limbs);
  // The scratch area is allocated once here, so no allocation falls inside the timed loop.
  std::vector<ct_limb> acc = in.a, t(MONT_SCRATCH);
  for (auto _ : st) {
    if (square) {
      // The result overwrites acc and is the next call's input. Each call must therefore wait for
      // the one before, and the figure is the time of a dependent chain, as in a real power, not
      // of overlapping calls.
      mm.ops->sqr(acc.data(), acc.data(), mm.m, mm.m0inv, limbs, t.data());
    } else {
      mm.ops->mul(acc.data(), acc.data(), in.b.data(), mm.m, mm.m0inv, limbs, t.data());
    }
    benchmark::DoNotOptimize(acc.data());
  }
}

void kernel_openssl(benchmark::State &st, std::uint32_t limbs, bool square) {
  const KERNEL_INPUTS in(limbs);
  BN_CTX *ctx = BN_CTX_new();
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  BIGNUM *m = in.bn(in.m), *acc = in.bn(in.a), *b = in.bn(in.b);
  check(ctx != nullptr && mont != nullptr && BN_MONT_CTX_set(mont, m, ctx) == 1, "BN_MONT_CTX_set");
  for (auto _ : st) {
    // Chains through acc just as kernel_ours does. Passing acc as both factors lets OpenSSL take
    // its squaring path.
    check(BN_mod_mul_montgomery(acc, acc, square ? acc : b, mont, ctx) == 1, "BN_mod_mul_montgomery");
    benchmark::DoNotOptimize(acc);
  }
  BN_free(m);
  BN_free(acc);
  BN_free(b);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
}

// The limb counts of the primes of 512- to 2048-bit keys.
constexpr std::uint32_t KERNEL_LIMBS[] = {4, 6, 8, 12, 16};

// The key sizes: the recipients' (512 to 2048 bits), whose primes take
// kernels of 4, 6, 8, 12 and 16 limbs.
constexpr int kBits[] = {512, 768, 1024, 1536, 2048};

// Keeps each run's time per iteration by name, then prints the ratios.
class RATIO_REPORTER : public benchmark::ConsoleReporter {
 public:
  // Called by the library as results arrive. Aggregate rows such as means are passed over, and a
  // run without iterations is skipped to avoid dividing by zero. The accumulated time is in
  // seconds, so 0.5 over 10000 iterations is stored as 0.00005. With repetitions, the last one
  // replaces those before it.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    // Hands the runs on to the base class, which prints the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }

  // Rebuilds the names that main registers, without the side's suffix, and looks up the stored
  // times. The two spellings must stay in step: a name that does not match drops out of the table
  // without a message.
  void print_ratios() const {
    std::printf("\nour time / peer's time (below 1: we are faster)\n");
    std::vector<std::string> ops;
    for (const char *op : {"rsa_private_decrypt", "rsa_public_encrypt"})
      for (int bits : kBits) ops.push_back(std::string(op) + "/" + std::to_string(bits));
    ops.emplace_back("mp_mod_exp/1024");
    for (const char *op : {"mont_sqr", "mont_mul"})
      for (std::uint32_t limbs : KERNEL_LIMBS) ops.push_back(std::string(op) + "/" + std::to_string(limbs));
    ops.emplace_back("mont_exp/512");
    for (int bits : {1024, 2048}) ops.push_back("mont_inverse_public/" + std::to_string(bits));
    for (const std::string &op : ops) {
      const auto ours = seconds_.find(op + "/ours");
      // A benchmark filter may have left this operation out, so its row is omitted. A peer without
      // a time loses just its column, as GMP does for mont_sqr, mont_mul and mont_exp.
      if (ours == seconds_.end()) continue;
      std::printf("  %-26s", op.c_str());
      for (const char *peer : {"openssl", "gmp"}) {
        const auto p = seconds_.find(op + "/" + peer);
        // Our 50 us against a peer's 40 us prints 1.25.
        if (p != seconds_.end()) std::printf("  vs %-7s %7.2f", peer, ours->second / p->second);
      }
      // Below 10 us the time is shown in nanoseconds, so that single kernel calls keep their
      // digits.
      if (ours->second < 1e-5) {
        std::printf("   (ours %.0f ns)\n", ours->second * 1e9);
      } else {
        std::printf("   (ours %.1f us)\n", ours->second * 1e6);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};
}  // namespace

int main(int argc, char **argv) {
  for (int bits : kBits) {
    const std::string b = std::to_string(bits);
    // Registering stores the function with its arguments and runs nothing yet. Keys are made when
    // a benchmark first asks for one, so a filtered run does not pay for sizes it leaves out.
    benchmark::RegisterBenchmark(("rsa_private_decrypt/" + b + "/ours").c_str(), decrypt_ours, bits);
    benchmark::RegisterBenchmark(("rsa_private_decrypt/" + b + "/openssl").c_str(), decrypt_openssl, bits);
    benchmark::RegisterBenchmark(("rsa_private_decrypt/" + b + "/gmp").c_str(), decrypt_gmp, bits);
    benchmark::RegisterBenchmark(("rsa_public_encrypt/" + b + "/ours").c_str(), encrypt_ours, bits);
    benchmark::RegisterBenchmark(("rsa_public_encrypt/" + b + "/openssl").c_str(), encrypt_openssl, bits);
    benchmark::RegisterBenchmark(("rsa_public_encrypt/" + b + "/gmp").c_str(), encrypt_gmp, bits);
  }
  benchmark::RegisterBenchmark("mp_mod_exp/1024/ours", mod_exp_ours);
  benchmark::RegisterBenchmark("mp_mod_exp/1024/openssl", mod_exp_openssl);
  benchmark::RegisterBenchmark("mp_mod_exp/1024/gmp", mod_exp_gmp);
  for (const bool square : {true, false}) {
    for (std::uint32_t limbs : KERNEL_LIMBS) {
      const std::string name = std::string(square ? "mont_sqr/" : "mont_mul/") + std::to_string(limbs);
      benchmark::RegisterBenchmark((name + "/ours").c_str(), kernel_ours, limbs, square);
      benchmark::RegisterBenchmark((name + "/openssl").c_str(), kernel_openssl, limbs, square);
    }
  }
  benchmark::RegisterBenchmark("mont_exp/512/ours", mont_exp_ours);
  benchmark::RegisterBenchmark("mont_exp/512/openssl", mont_exp_openssl);
  for (int bits : {1024, 2048}) {
    const std::string b = std::to_string(bits);
    benchmark::RegisterBenchmark(("mont_inverse_public/" + b + "/ours").c_str(), inverse_ours, bits);
    benchmark::RegisterBenchmark(("mont_inverse_public/" + b + "/openssl").c_str(), inverse_openssl, bits);
    benchmark::RegisterBenchmark(("mont_inverse_public/" + b + "/gmp").c_str(), inverse_gmp, bits);
  }

  // Takes the library's own options out of argv; anything left over is reported on the next line
  // and ends the program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RATIO_REPORTER reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the runs, since the reporter's times are filled in while they execute.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
