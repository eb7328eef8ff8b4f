// SPDX-License-Identifier: Apache-2.0
// RSA keys from OpenSSL for the suites that use it as the independent
// oracle or peer, on OpenSSL 3's EVP_PKEY and OSSL_PARAM interfaces: keys
// generated once per process for each size and exponent, keys built from
// given numbers, the device's key records filled from them, OpenSSL's
// PKCS#1 DER forms and operations, and its full check of a record.
//
// Every number goes into a record right-aligned in its field.  Where a
// refusal by OpenSSL is what a test asks about, the function answers it (a
// null key or number, false), as its comment says; any other failing
// OpenSSL call throws std::runtime_error naming the step (a test failure
// under GoogleTest).
#ifndef ORMVALE_TESTS_SUPPORT_OPENSSL_KEYS_H
#define ORMVALE_TESTS_SUPPORT_OPENSSL_KEYS_H

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/rsa_keys.h"

struct BN_DELETER {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using bn_ptr = std::unique_ptr<BIGNUM, BN_DELETER>;

struct PKEY_DELETER {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, PKEY_DELETER>;

// An RSA key and its numbers.  `pkey` is null for keys made from given
// primes (key_from_primes).
struct TEST_KEY {
  pkey_ptr pkey;
  bn_ptr n, e, d;
  bn_ptr big, small;    // the two primes, the larger first
  std::uint32_t k = 0;  // modulus length in bytes
};

// A key of `bits` bits with public exponent e from OpenSSL's generator,
// made once per process when a test first asks for it, and kept.
const TEST_KEY &test_key(int bits, unsigned long e);

// A key from two random primes of the given (possibly different) sizes.
TEST_KEY key_from_primes(int p_bits, int q_bits, unsigned long e);

// A fresh key from OpenSSL's generator (exponent 65537), of `primes`
// primes.
pkey_ptr generate_rsa(int bits, int primes = 2);

// The numbers of an RSA key, borrowed.  With d null it is a public key
// (n and e only); otherwise every field is set.
struct RSA_NUMBERS {
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  const BIGNUM *p = nullptr, *q = nullptr;  // OpenSSL's factor1 and factor2
  const BIGNUM *dp = nullptr, *dq = nullptr, *qinv = nullptr;
};

// The key OpenSSL builds from exactly these numbers (EVP_PKEY_fromdata,
// which checks none of them); null when it refuses them.
pkey_ptr pkey_from_numbers(const RSA_NUMBERS &num);

// The key of a private record's numbers, each field read whole.
pkey_ptr pkey_from_record(const RSA_PRIVATE_KEY &r);

// One of the key's numbers by its OSSL_PKEY_PARAM_RSA_* name; null when
// the key has no such number.
bn_ptr pkey_bn(const EVP_PKEY *pkey, const char *name);

// The size class that the key decoders write into `bits` (512, 1024 or
// 2048 by the modulus's length); the RSA operations do not read it.
std::uint32_t size_class(std::uint32_t k);

RSA_PUBLIC_KEY public_record(const TEST_KEY &key);
// prime1 = the larger prime when larger_first, else the smaller; exponent1,
// exponent2 and coefficient (prime2^-1 mod prime1) follow that order.
RSA_PRIVATE_KEY private_record(const TEST_KEY &key, bool larger_first);

// The same key as OpenSSL's, with the primes in the record's order.
pkey_ptr private_pkey(const TEST_KEY &key, bool larger_first);

// OpenSSL's PKCS#1 RSAPublicKey and RSAPrivateKey DER of a key
// (i2d_PublicKey, i2d_PrivateKey); OpenSSL's copy of the private one is
// wiped when freed.
std::vector<std::uint8_t> public_der(const EVP_PKEY *pkey);
std::vector<std::uint8_t> private_der(const EVP_PKEY *pkey);

// The key that OpenSSL reads from PKCS#1 RSAPublicKey or RSAPrivateKey DER
// (d2i_PublicKey, d2i_PrivateKey); null when it refuses the bytes.  *used,
// when given, is the number of bytes it read.
pkey_ptr public_key_of_der(const std::uint8_t *der, std::size_t len, std::size_t *used = nullptr);
pkey_ptr private_key_of_der(const std::uint8_t *der, std::size_t len, std::size_t *used = nullptr);

// OpenSSL's full check of a key pair (EVP_PKEY_check: the primes, d and
// the CRT values).
bool openssl_checks_key(const EVP_PKEY *pkey);

// OpenSSL's encryption and decryption with `padding` (RSA_PKCS1_PADDING,
// RSA_NO_PADDING; random filler); decrypt returns false when OpenSSL
// refuses the ciphertext.
std::vector<std::uint8_t> pkey_encrypt(const EVP_PKEY *pkey, const std::vector<std::uint8_t> &msg, int padding);
bool pkey_decrypt(const EVP_PKEY *pkey, const std::vector<std::uint8_t> &ct, std::vector<std::uint8_t> *msg,
                  int padding);
// The same with PKCS#1 v1.5 padding on a generated key.
std::vector<std::uint8_t> openssl_encrypt(const TEST_KEY &key, const std::vector<std::uint8_t> &msg);
bool openssl_decrypt(const TEST_KEY &key, const std::vector<std::uint8_t> &ct, std::vector<std::uint8_t> *msg);

// x^e mod n and x^d mod n as k bytes: a ciphertext for any block, and the
// block inside any ciphertext.
std::vector<std::uint8_t> raw_public(const TEST_KEY &key, const std::vector<std::uint8_t> &x);
std::vector<std::uint8_t> raw_private(const TEST_KEY &key, const std::vector<std::uint8_t> &x);

// What the CRT formula gives for this record and input, as k bytes:
// mQ + q ((mP - mQ) mod p * qInv mod p) mod 2^(8k), every field read whole.
std::vector<std::uint8_t> crt_formula(const RSA_PRIVATE_KEY &r, const BIGNUM *c);

// True when OpenSSL accepts a private record that a device generated as a
// key of a 1024-bit modulus, two 512-bit primes, exponent 65537, and
// numbers that its full check (EVP_PKEY_check: the primes, d and the CRT
// values) accepts; else false with *why naming the check that failed.
bool openssl_checks_1024_bit_key(const RSA_PRIVATE_KEY &k, std::string *why);

// Numbers and bytes.
bn_ptr bn();
bn_ptr bn_copy(const BIGNUM *b);
bn_ptr bn_from(const std::vector<std::uint8_t> &b);
bn_ptr bn_of_field(const std::uint8_t *field, std::size_t len);
std::vector<std::uint8_t> bn_bytes(const BIGNUM *b, std::size_t len);   // right-aligned in len bytes
void put_field(std::uint8_t *field, std::size_t len, const BIGNUM *b);  // the same into a record field
std::vector<std::uint8_t> random_bytes(std::size_t n);                  // from OpenSSL's generator

// DER built with OpenSSL's ASN.1 layer.  with_element_appended: the DER
// SEQUENCE `der` with `element` appended after its last element (an
// RSAPublicKey with a third element, or an RSAPrivateKey with a tenth, a
// multi-prime key's otherPrimeInfos).  der_element: `tag`, the length,
// then `content` bytes of `fill`.  other_prime_infos: SEQUENCE OF one
// OtherPrimeInfo (prime, exponent, coefficient), each INTEGER of
// `integer_len` bytes.
std::vector<std::uint8_t> with_element_appended(const std::vector<std::uint8_t> &der,
                                                const std::vector<std::uint8_t> &element);
std::vector<std::uint8_t> der_element(int tag, std::size_t content, std::uint8_t fill);
std::vector<std::uint8_t> other_prime_infos(std::size_t integer_len);

#endif
