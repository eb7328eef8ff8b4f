// SPDX-License-Identifier: Apache-2.0
// Independent oracles of the randomness tests: OpenSSL's MD5 and GMP's
// arithmetic on 128-bit big-endian numbers.
#ifndef ORMVALE_TESTS_RANDOM_ORACLE_H
#define ORMVALE_TESTS_RANDOM_ORACLE_H

#include <gmp.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Block = std::array<std::uint8_t, 16>;

inline Block openssl_md5(const std::uint8_t *in, std::size_t len) {
  Block out{};
  unsigned int out_len = 0;
  static const std::uint8_t empty = 0;
  if (EVP_Digest(len != 0 ? in : &empty, len, out.data(), &out_len, EVP_md5(), nullptr) != 1 || out_len != 16) {
    out.fill(0);  // makes every comparison against it fail
    out[0] = 1;
  }
  return out;
}

inline Block openssl_md5(const Block &b) { return openssl_md5(b.data(), b.size()); }

// (a + b + extra) mod 2^128, all read as 128-bit big-endian numbers.
inline Block add128(const Block &a, const Block &b, unsigned long extra = 0) {
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  mpz_import(x, a.size(), 1, 1, 1, 0, a.data());
  mpz_import(y, b.size(), 1, 1, 1, 0, b.data());
  mpz_add(x, x, y);
  mpz_add_ui(x, x, extra);
  mpz_fdiv_r_2exp(x, x, 128);
  Block out{};
  const std::size_t bytes = (mpz_sizeinbase(x, 2) + 7) / 8;
  std::size_t written = 0;
  mpz_export(out.data() + (out.size() - bytes), &written, 1, 1, 1, 0, x);
  // Zero exports no bytes at all; the block is already zero then.
  mpz_clears(x, y, nullptr);
  return out;
}

inline Block plus(const Block &a, unsigned long n) { return add128(a, Block{}, n); }

inline std::vector<std::uint8_t> test_bytes(std::size_t n, std::uint32_t salt = 0) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 0x9e3779b9u ^ salt;
  for (auto &b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

inline std::string hex(const std::uint8_t *p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string hex(const Block &b) { return hex(b.data(), b.size()); }

#endif
