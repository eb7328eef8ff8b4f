// SPDX-License-Identifier: Apache-2.0
// Constant-time Montgomery arithmetic for the private-key operation.
//
// Representation: a number is an array of ct_limb, least significant limb
// first, over a limb count that the caller gives.  Limbs are 64-bit with a
// 128-bit product where the compiler has one (64-bit targets) and 32-bit
// with a 64-bit product otherwise (the 32-bit Windows DLL); defining
// ORMVALE_CT_LIMB32 forces the 32-bit path so that it is tested on 64-bit
// hosts too.  Numbers come from and go to the big-endian byte fields of the
// key records through ct_decode / ct_encode.
//
// Timing contract: limb counts, bit counts of exponents and the modulus of
// mont_inverse_public are public.  Every value inside the arrays (primes,
// exponents, bases, results) may be secret: no branch and no memory index
// depends on it, and the running time depends only on the counts.  Three
// functions are exceptions and say so: mont_setup_public (a division on a
// public modulus), mont_exp_public (its exponent's bits steer the squarings
// and products) and mont_inverse_public (variable-time, for values that are
// public or uniformly random and unlinked to a secret).
//
// Montgomery form: for a modulus m of L limbs, R = 2^(W L) with W the limb
// width; x is held as x R mod m.  Every modulus must be odd.
#ifndef ORMVALE_RSA_MP_MONT_H
#define ORMVALE_RSA_MP_MONT_H

#include <cstdint>

#if !defined(ORMVALE_CT_LIMB32) && defined(__SIZEOF_INT128__) && UINTPTR_MAX > 0xFFFFFFFFu
#define ORMVALE_CT_LIMB64 1
typedef std::uint64_t ct_limb;
__extension__ typedef unsigned __int128 ct_wide;
__extension__ typedef __int128 ct_swide;
constexpr std::uint32_t CT_LIMB_BITS = 64;
#else
#define ORMVALE_CT_LIMB64 0
typedef std::uint32_t ct_limb;
typedef std::uint64_t ct_wide;
typedef std::int64_t ct_swide;
constexpr std::uint32_t CT_LIMB_BITS = 32;
#endif

// The Montgomery product in x86-64 assembler (BMI2 mulx, ADX adcx/adox) for
// 4, 6, 8, 12, 16, 24 and 32 limbs (the primes and moduli of 512- to
// 2048-bit keys) and the square of 4, 8 and 16 limbs, built with GCC and Clang on
// 64-bit limbs only and used when the processor has the instructions; not
// for Windows, whose 64-bit DLL takes the portable kernels that its Wine
// stage tests (rsa/mont_kernel_adx.cpp itself would compile there).
#if ORMVALE_CT_LIMB64 && defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define ORMVALE_CT_ADX 1
#else
#define ORMVALE_CT_ADX 0
#endif
// Exponentiations on 52-bit digits with the AVX-512 IFMA instructions, on
// the same targets, used when the processor and the operating system have
// them: the pair of CRT powers and the pairs of public-exponent powers for
// 512- and 1024-bit moduli, the public-exponent power alone for 1024- and
// 2048-bit ones.
#define ORMVALE_CT_IFMA ORMVALE_CT_ADX

constexpr std::uint32_t CT_LIMB_BYTES = CT_LIMB_BITS / 8;
// Capacity: a 2048-bit modulus.  Primes take at most half of it.
constexpr std::uint32_t CT_MAX_LIMBS = 256 / CT_LIMB_BYTES;
constexpr std::uint32_t CT_HALF_LIMBS = CT_MAX_LIMBS / 2;

struct MONT_OPS;

// An odd modulus with its Montgomery constants.
struct MONT_MODULUS {
  ct_limb m[CT_MAX_LIMBS];    // the modulus, zero above `limbs`
  ct_limb rr[CT_MAX_LIMBS];   // R^2 mod m
  ct_limb one[CT_MAX_LIMBS];  // R mod m: 1 in Montgomery form
  ct_limb m0inv;              // -m^-1 mod 2^W
  std::uint32_t limbs;        // L, public; the top limb of m is nonzero
  const MONT_OPS *ops;        // the kernel and paths for L, chosen at set-up
};

// Limb count for a number of `len` bytes.
constexpr std::uint32_t ct_limbs_for_bytes(std::uint32_t len) { return (len + CT_LIMB_BYTES - 1) / CT_LIMB_BYTES; }

// a (limbs) = the big-endian number at b (len bytes); bytes beyond the
// capacity (the most significant ones) are ignored.
void ct_decode(ct_limb *a, std::uint32_t limbs, const std::uint8_t *b, std::uint32_t len) noexcept;
// b (exactly len bytes, big-endian) = a (limbs) mod 2^(8 len), with leading
// zero bytes where the number is shorter.
void ct_encode(std::uint8_t *b, std::uint32_t len, const ct_limb *a, std::uint32_t limbs) noexcept;
// Count of bytes from the first nonzero one to the end (0 for zero).  The
// answer is secret until the caller declassifies it.
std::uint32_t ct_byte_length(const std::uint8_t *b, std::uint32_t len) noexcept;

// Masks (all ones / zero) over `limbs` limbs.
ct_limb ct_is_zero(const ct_limb *a, std::uint32_t limbs) noexcept;
ct_limb ct_equal(const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept;
ct_limb ct_less(const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept;

// r = a + b, r = a - b over `limbs` limbs; return the carry / borrow (0 or 1).
// r may be a or b.
ct_limb ct_add(ct_limb *r, const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept;
ct_limb ct_sub(ct_limb *r, const ct_limb *a, const ct_limb *b, std::uint32_t limbs) noexcept;
// r (a_limbs + b_limbs limbs) = a * b, schoolbook over the full counts.  r must
// not overlap a or b.
void ct_mul(ct_limb *r, const ct_limb *a, std::uint32_t a_limbs, const ct_limb *b, std::uint32_t b_limbs) noexcept;

// Fills mm for the odd modulus m of `limbs` limbs (top limb nonzero), in
// constant time but for one declassified bit, the top bit of m (its bit
// length): R mod m is R - m when that bit is set, else found by doublings
// with masked subtraction; R^2 mod m by more doublings and Montgomery
// squarings, never a division.
void mont_setup(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs) noexcept;
// The same for a PUBLIC modulus, in variable time: R mod m by doublings,
// then R^2 mod m by one step of long division per limb, no product.
void mont_setup_public(MONT_MODULUS *mm, const ct_limb *m, std::uint32_t limbs) noexcept;

// r = a b R^-1 mod m, fully reduced, provided a b < m R (for instance a < R
// and b < m).  r may be a or b.
void mont_mul(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept;
// r = a^2 R^-1 mod m for a < m.  r may be a.
void mont_sqr(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept;
// r = a R mod m for a < R;  r = a R^-1 mod m for a < R (out of Montgomery form).
void mont_to(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept;
void mont_from(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept;

// r = a R mod m for a number a of any length (a_limbs limbs): a value of
// double length (or more) reduced modulo a prime, in Montgomery form.
// Constant time but for the top bit of m, declassified as in mont_setup:
// with it set, one product per block of a after the first, else two.
void mont_reduce(ct_limb *r, const ct_limb *a, std::uint32_t a_limbs, const MONT_MODULUS *mm) noexcept;

// r = a + b mod m, r = a - b mod m for a, b < m.  r may be a or b.
void mont_add(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept;
void mont_subm(ct_limb *r, const ct_limb *a, const ct_limb *b, const MONT_MODULUS *mm) noexcept;

// r = b^e in Montgomery form (b in Montgomery form, b < m), constant time:
// a fixed window (4 bits up to 512-bit moduli, CT_WINDOW bits above) over
// exactly e_bits exponent bits (bits of
// e at and above e_bits must be zero; e holds at least ceil(e_bits / W) limbs).
// The table of powers is read by scanning every entry with masks.
constexpr std::uint32_t CT_WINDOW = 5;
void mont_exp(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t e_bits, const MONT_MODULUS *mm) noexcept;

// Two exponentiations of the same shape (same limb count, e_bits exponent
// bits each) in lockstep, each step of one followed by the same step of the
// other: r1 = b1^e1 mod m1, r2 = b2^e2 mod m2, as mont_exp.  Moduli of
// different counts fall back to two mont_exp calls.
void mont_exp2(ct_limb *r1, const ct_limb *b1, const ct_limb *e1, const MONT_MODULUS *mm1, ct_limb *r2,
               const ct_limb *b2, const ct_limb *e2, const MONT_MODULUS *mm2, std::uint32_t e_bits) noexcept;

// r = b^e in Montgomery form for a PUBLIC exponent e (e_limbs limbs): square
// and multiply over e's significant bits.  Constant time in b and m only.
void mont_exp_public(ct_limb *r, const ct_limb *b, const ct_limb *e, std::uint32_t e_limbs,
                     const MONT_MODULUS *mm) noexcept;

// r = x^e mod m for a plain x < m, a PUBLIC exponent and a PUBLIC modulus
// (set up by mont_setup_public), plain and fully reduced: mont_to,
// mont_exp_public and mont_from (for an odd e of two bits or more, the
// power of e - 1 and a last product with the plain x instead), with the
// conversions folded into the exponentiation where the processor has the
// 52-bit-digit path.  e_limbs is at most CT_MAX_LIMBS.
void mont_exp_public_plain(ct_limb *r, const ct_limb *x, const ct_limb *e, std::uint32_t e_limbs,
                           const MONT_MODULUS *mm) noexcept;

// r1 = b1^e mod m1 and r2 = b2^e mod m2 for one PUBLIC exponent, as two
// mont_exp_public calls (in lockstep where the processor allows it, for
// moduli of one count).  Constant time in the bases and the moduli.
void mont_exp2_public(ct_limb *r1, const ct_limb *b1, const MONT_MODULUS *mm1, ct_limb *r2, const ct_limb *b2,
                      const MONT_MODULUS *mm2, const ct_limb *e, std::uint32_t e_limbs) noexcept;

// r = a^-1 mod m for a < m.  VARIABLE TIME in a and m: only for public values
// or values uniformly random and unlinked to any secret.  Returns 0, or 1
// when a is not invertible (r is then zero).
[[nodiscard]] std::int32_t mont_inverse_public(ct_limb *r, const ct_limb *a, const MONT_MODULUS *mm) noexcept;

// The kernel families, of which the set-up chooses one for its table
// (rsa/mont_kernel.h): MONT_KERNEL_IFMA (the ADX products, and the AVX-512
// IFMA exponentiations for the counts above) when the build has them and
// the processor and the operating system report the instructions, else
// MONT_KERNEL_ADX (the x86-64 BMI2/ADX assembler) when the processor has
// those, else MONT_KERNEL_PORTABLE.  The processor is asked once, and
// ORMVALE_CPU may take features away (rsa/cpu_mask.h).
constexpr std::int32_t MONT_KERNEL_AUTO = 0;
constexpr std::int32_t MONT_KERNEL_PORTABLE = 1;
constexpr std::int32_t MONT_KERNEL_ADX = 2;
constexpr std::int32_t MONT_KERNEL_IFMA = 3;

#if defined(ORMVALE_TEST_SEAMS)
#include "rsa/mont_test_seams.h"
#endif

#endif
