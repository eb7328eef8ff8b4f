// SPDX-License-Identifier: Apache-2.0
// The 52-bit-digit dual exponentiation (rsa/mont_ifma_body.h) with the
// AVX-512 IFMA instructions: vpmadd52luq/vpmadd52huq on eight digits at a
// time.  Only the functions marked IFMA_FN use the instructions, and they
// are called only on a processor that has them (rsa/mont_dispatch.cpp);
// the rest of this file, and every inline function it shares with the
// library, is compiled for the baseline.
#include "rsa/mp_mont.h"

#if ORMVALE_CT_IFMA

// GCC 12's AVX-512 headers start some intrinsics from a self-initialised
// "undefined" vector, which -Wuninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define IFMA_FN __attribute__((target("avx512f,avx512ifma,bmi2")))
#define IFMA_OP __attribute__((target("avx512f,avx512ifma,bmi2"), always_inline)) static inline

#include "rsa/mont_ifma_body.h"

namespace {

struct NATIVE_OPS {
  using vec = __m512i;
  IFMA_OP vec zero() noexcept { return _mm512_setzero_si512(); }
  IFMA_OP vec set1(u64 x) noexcept { return _mm512_set1_epi64(static_cast<long long>(x)); }
  IFMA_OP vec low(u64 x) noexcept { return _mm512_maskz_set1_epi64(1, static_cast<long long>(x)); }
  IFMA_OP vec load(const u64 *p) noexcept { return _mm512_load_si512(p); }
  IFMA_OP void store(u64 *p, vec v) noexcept { _mm512_store_si512(p, v); }
  IFMA_OP vec madd_lo(vec c, vec a, vec b) noexcept { return _mm512_madd52lo_epu64(c, a, b); }
  IFMA_OP vec madd_hi(vec c, vec a, vec b) noexcept { return _mm512_madd52hi_epu64(c, a, b); }
  IFMA_OP vec add(vec a, vec b) noexcept { return _mm512_add_epi64(a, b); }
  IFMA_OP vec bit_and(vec a, vec b) noexcept { return _mm512_and_si512(a, b); }
  IFMA_OP vec bit_or(vec a, vec b) noexcept { return _mm512_or_si512(a, b); }
  IFMA_OP vec srl52(vec a) noexcept { return _mm512_srli_epi64(a, 52); }
  IFMA_OP vec down1(vec lo, vec hi) noexcept { return _mm512_alignr_epi64(hi, lo, 1); }
  IFMA_OP vec up1(vec cur, vec prev) noexcept { return _mm512_alignr_epi64(cur, prev, 7); }
  IFMA_OP u64 lane1(vec v) noexcept { return static_cast<u64>(_mm_extract_epi64(_mm512_castsi512_si128(v), 1)); }
  IFMA_OP std::uint32_t over_mask(vec v) noexcept { return _mm512_cmpgt_epu64_mask(v, set1(IFMA_DIGIT_MASK)); }
  IFMA_OP std::uint32_t full_mask(vec v) noexcept { return _mm512_cmpeq_epu64_mask(v, set1(IFMA_DIGIT_MASK)); }
  // A comparison of two vectors of the values: a mask register, no branch.
  using Pick = __mmask8;
  IFMA_OP Pick pick_if_equal(std::uint32_t i, ct_limb x) noexcept { return _mm512_cmpeq_epu64_mask(set1(i), set1(x)); }
  IFMA_OP vec pick(vec r, vec v, Pick p) noexcept { return _mm512_mask_mov_epi64(r, p, v); }
  IFMA_OP vec add1(vec v, std::uint32_t mask) noexcept {
    return _mm512_mask_add_epi64(v, static_cast<__mmask8>(mask), v, set1(1));
  }
};

}  // namespace

IFMA_ENTRY_POINTS(NATIVE_OPS, mont_ifma_paths, mont_ifma_normalise)

#endif
