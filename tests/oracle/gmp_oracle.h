// SPDX-License-Identifier: Apache-2.0
// The arithmetic oracle: computes the result fields of an arithmetic
// vector from its input fields with GMP.  Shared by the generator and by
// the test that re-checks the committed vectors.
#ifndef ORMVALE_TESTS_ORACLE_GMP_ORACLE_H
#define ORMVALE_TESTS_ORACLE_GMP_ORACLE_H

#include <gmp.h>

#include <string>
#include <vector>

#include "oracle/vectors.h"

// Numbers are written as exactly 4 * digits bytes, big-endian.
inline std::string gmp_to_hex(const mpz_t x, std::uint32_t digits) {
  std::vector<std::uint8_t> b(4u * digits, 0);
  std::size_t n = (mpz_sizeinbase(x, 2) + 7) / 8;
  if (mpz_sgn(x) != 0 && n <= b.size()) mpz_export(b.data() + b.size() - n, nullptr, 1, 1, 1, 0, x);
  return to_hex(b.data(), b.size());
}

inline void gmp_from_hex(mpz_t x, const std::string &hex) { mpz_set_str(x, hex.c_str(), 16); }

// Input fields per operation (the rest of the line is the results):
//   add|sub digits b c          -> a carry|borrow
//   mul digits b c              -> a (2 * digits digits)
//   div cDigits dDigits c d     -> q (cDigits) r (dDigits)
//   mod_mul digits b c d        -> a
//   mod_exp cDigits dDigits b c d -> a (dDigits)
inline std::size_t oracle_input_count(const std::string &op) {
  if (op == "add" || op == "sub" || op == "mul") return 3;
  if (op == "div" || op == "mod_mul") return 4;
  if (op == "mod_exp") return 5;
  return 0;
}

inline std::vector<std::string> gmp_results(const std::string &op, const std::vector<std::string> &in) {
  std::vector<std::string> out;
  mpz_t b, c, d, r, q, m;
  mpz_inits(b, c, d, r, q, m, nullptr);
  if (op == "add" || op == "sub" || op == "mul") {
    std::uint32_t digits = static_cast<std::uint32_t>(std::stoul(in[0]));
    gmp_from_hex(b, in[1]);
    gmp_from_hex(c, in[2]);
    mpz_ui_pow_ui(m, 2, 32u * digits);
    if (op == "mul") {
      mpz_mul(r, b, c);
      out.push_back(gmp_to_hex(r, 2 * digits));
    } else {
      if (op == "add") mpz_add(r, b, c);
      else mpz_sub(r, b, c);
      int flag = op == "add" ? mpz_cmp(r, m) >= 0 : mpz_sgn(r) < 0;
      mpz_mod(r, r, m);
      out.push_back(gmp_to_hex(r, digits));
      out.push_back(flag ? "1" : "0");
    }
  } else if (op == "div") {
    std::uint32_t cd = static_cast<std::uint32_t>(std::stoul(in[0]));
    std::uint32_t dd = static_cast<std::uint32_t>(std::stoul(in[1]));
    gmp_from_hex(c, in[2]);
    gmp_from_hex(d, in[3]);
    mpz_fdiv_qr(q, r, c, d);
    out.push_back(gmp_to_hex(q, cd));
    out.push_back(gmp_to_hex(r, dd));
  } else if (op == "mod_mul") {
    std::uint32_t digits = static_cast<std::uint32_t>(std::stoul(in[0]));
    gmp_from_hex(b, in[1]);
    gmp_from_hex(c, in[2]);
    gmp_from_hex(d, in[3]);
    mpz_mul(r, b, c);
    mpz_mod(r, r, d);
    out.push_back(gmp_to_hex(r, digits));
  } else if (op == "mod_exp") {
    std::uint32_t dd = static_cast<std::uint32_t>(std::stoul(in[1]));
    gmp_from_hex(b, in[2]);
    gmp_from_hex(c, in[3]);
    gmp_from_hex(d, in[4]);
    mpz_powm(r, b, c, d);
    out.push_back(gmp_to_hex(r, dd));
  }
  mpz_clears(b, c, d, r, q, m, nullptr);
  return out;
}

#endif
