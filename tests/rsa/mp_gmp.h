// SPDX-License-Identifier: Apache-2.0
// Conversions between our digit arrays and GMP integers, and number shapes
// that reach the arithmetic's corner cases.
#ifndef ORMVALE_TESTS_RSA_MP_GMP_H
#define ORMVALE_TESTS_RSA_MP_GMP_H

#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rsa/mp.h"

// An mpz_t that clears itself.
struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  explicit Z(unsigned long x) { mpz_init_set_ui(v, x); }
  Z(const Z &) = delete;
  Z &operator=(const Z &) = delete;
  ~Z() { mpz_clear(v); }
  operator mpz_ptr() { return v; }
  operator mpz_srcptr() const { return v; }
};

inline void to_z(Z &z, const mp_digit *a, std::uint32_t digits) {
  mpz_import(z, digits, -1, sizeof(mp_digit), 0, 0, a);
}

// The value of z as exactly `digits` digits (z must fit).
inline std::vector<mp_digit> from_z(const Z &z, std::uint32_t digits) {
  std::vector<mp_digit> out(digits > 0 ? digits : 1, 0);
  size_t count = 0;
  if (mpz_sizeinbase(z, 2) <= 32u * digits || mpz_sgn(z.v) == 0) {
    mpz_export(out.data(), &count, -1, sizeof(mp_digit), 0, 0, z);
  } else {
    out.assign(out.size(), 0xBADBAD00u);  // a visible failure, not a crash
  }
  out.resize(digits);
  return out;
}

// Shapes of operands: where carries chain, estimates run short, or a digit
// count changes.
enum class SHAPE { kRandom, kAllOnes, SPARSE, TOP_BIT_ONLY, MIXED };
constexpr SHAPE SHAPES[] = {SHAPE::kRandom, SHAPE::kAllOnes, SHAPE::SPARSE, SHAPE::TOP_BIT_ONLY, SHAPE::MIXED};

inline std::vector<mp_digit> make_number(std::mt19937_64 &rng, std::uint32_t digits, SHAPE shape) {
  std::vector<mp_digit> a(digits, 0);
  for (std::uint32_t i = 0; i < digits; ++i) {
    const std::uint64_t r64 = rng();
    const mp_digit r = static_cast<mp_digit>(r64);
    switch (shape) {
      case SHAPE::kRandom: a[i] = r; break;
      case SHAPE::kAllOnes: a[i] = 0xFFFFFFFFu; break;
      case SHAPE::SPARSE: a[i] = (r & 7) == 0 ? r : 0; break;
      case SHAPE::TOP_BIT_ONLY: a[i] = i + 1 == digits ? 0x80000000u : 0; break;
      case SHAPE::MIXED: {
        static constexpr mp_digit PICK[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFF0000u};
        a[i] = (r64 >> 40) % 2 == 0 ? PICK[(r64 >> 48) % 6] : r;
        break;
      }
    }
  }
  return a;
}

#endif
