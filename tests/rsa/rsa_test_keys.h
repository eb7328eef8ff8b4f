// SPDX-License-Identifier: Apache-2.0
// RSA keys for the tests, made by OpenSSL, and the records built from them
// (each number right-aligned in its field with BN_bn2binpad).  OpenSSL is
// the oracle: its PKCS#1 v1.5 encryption and decryption, and BN_mod_exp
// for raw blocks.
#ifndef ORMVALE_TESTS_RSA_TEST_KEYS_H
#define ORMVALE_TESTS_RSA_TEST_KEYS_H

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "asn1/rsa_keys.h"

using Bytes = std::vector<std::uint8_t>;

struct BnFree {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};

struct TestKey {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey;  // null for keys made from given primes
  Bn n, e, d;
  Bn big, small;        // the two primes, the larger first
  std::uint32_t k = 0;  // modulus length in bytes
};

// A key of `bits` bits with public exponent e from OpenSSL's generator,
// made once per process and kept.
const TestKey &test_key(int bits, unsigned long e);

// A key from two random primes of the given (possibly different) sizes.
TestKey key_from_primes(int p_bits, int q_bits, unsigned long e);

// The size class that the key decoders write into `bits` (512, 1024 or
// 2048 by the modulus's length); the RSA operations do not read it.
std::uint32_t size_class(std::uint32_t k);

RSA_PUBLIC_KEY public_record(const TestKey &key);
// prime1 = the larger prime when larger_first, else the smaller; exponent1,
// exponent2 and coefficient (prime2^-1 mod prime1) follow that order.
RSA_PRIVATE_KEY private_record(const TestKey &key, bool larger_first);

// OpenSSL's PKCS#1 v1.5 operations (random filler); decrypt returns false
// when OpenSSL refuses the ciphertext.
Bytes openssl_encrypt(const TestKey &key, const Bytes &msg);
bool openssl_decrypt(const TestKey &key, const Bytes &ct, Bytes *msg);

// x^e mod n and x^d mod n as k bytes: a ciphertext for any block, and the
// block inside any ciphertext.
Bytes raw_public(const TestKey &key, const Bytes &x);
Bytes raw_private(const TestKey &key, const Bytes &x);

Bytes bn_bytes(const BIGNUM *b, std::size_t len);
Bn bn_from(const Bytes &b);
Bytes random_bytes(std::size_t n);  // from OpenSSL's generator

#endif
