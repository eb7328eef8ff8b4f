// SPDX-License-Identifier: Apache-2.0
// Constant-time check of the private-key operation, run under valgrind
// memcheck as the CTest test rsa_ct.ct_check_valgrind (plainly, as
// rsa_ct.ct_check_plain, where valgrind's headers are installed but not
// valgrind).
//
// The private key's numbers and the ciphertext are marked undefined before
// the operation; memcheck then reports every conditional jump and every
// memory address that depends on them.  The library (built with
// ORMVALE_CT_VALGRIND) declares public, at its declassification points,
// only what is public by design: the primes' byte lengths, whether the
// input is below the modulus, whether the blinded result checks out, and the
// padding verdict with the message length.  Here only the final status and
// the message are made defined again, to compare them with what was
// enciphered.  Without valgrind the program is a plain functional check.
// Under valgrind, a case during which memcheck reported anything counts as
// failed, with the number of reports: the closing line then says so and the
// exit status is 1, as for a wrong result.
//
// `ct_check --control` is the negative control: it runs the variable-time
// inversion on an undefined value, which memcheck must report, so that a
// silent run above means something.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "random/os_random.h"
#include "rsa/mp_mont.h"
#include "rsa/pkcs1.h"
#include "support/openssl_keys.h"

namespace {

int g_failed = 0;
int g_passed = 0;
// memcheck's reports before the current case (0 outside valgrind).
unsigned g_reports = 0;

// The reports since the last call.
unsigned new_reports() {
  const unsigned now = VALGRIND_COUNT_ERRORS;
  const unsigned fresh = now - g_reports;
  g_reports = now;
  return fresh;
}

// One case: its result is right and memcheck reported nothing since the
// case before it.
void check(bool ok, const char *what, int bits) {
  const unsigned reports = new_reports();
  if (ok && reports == 0) {
    ++g_passed;
    return;
  }
  ++g_failed;
  std::printf("ct_check: FAILED %s (%d bits)", what, bits);
  if (reports != 0) std::printf(": %u valgrind reports", reports);
  std::printf("\n");
}

void mark_secret(RSA_PRIVATE_KEY *rec) {
  VALGRIND_MAKE_MEM_UNDEFINED(rec->privateExponent, sizeof rec->privateExponent);
  VALGRIND_MAKE_MEM_UNDEFINED(rec->prime1, sizeof rec->prime1);
  VALGRIND_MAKE_MEM_UNDEFINED(rec->prime2, sizeof rec->prime2);
  VALGRIND_MAKE_MEM_UNDEFINED(rec->exponent1, sizeof rec->exponent1);
  VALGRIND_MAKE_MEM_UNDEFINED(rec->exponent2, sizeof rec->exponent2);
  VALGRIND_MAKE_MEM_UNDEFINED(rec->coefficient, sizeof rec->coefficient);
}

// Deciphers `ct` with rsa_private_decrypt, the secrets undefined; returns
// the status and the message, both defined again.
std::int32_t decipher(const RSA_PRIVATE_KEY &key, std::vector<std::uint8_t> ct, std::vector<std::uint8_t> *msg) {
  RSA_PRIVATE_KEY rec = key;
  mark_secret(&rec);
  VALGRIND_MAKE_MEM_UNDEFINED(ct.data(), ct.size());
  std::uint8_t out[RSA_MODULUS_LEN];
  std::uint32_t outLen = 0;
  auto status = static_cast<std::int32_t>(
      rsa_private_decrypt(out, &outLen, ct.data(), static_cast<std::uint32_t>(ct.size()), &rec));
  VALGRIND_MAKE_MEM_DEFINED(&status, sizeof status);
  if (status == 0) msg->assign(out, out + outLen);
  VALGRIND_MAKE_MEM_DEFINED(msg->data(), msg->size());
  return status;
}

std::vector<std::uint8_t> encrypt(const TEST_KEY &k, const std::uint8_t *msg, size_t len) {
  return openssl_encrypt(k, std::vector<std::uint8_t>(msg, msg + len));
}

std::int32_t zero_source(std::uint8_t *out, std::uint32_t len) {
  std::memset(out, 0, len);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--control") == 0) {
    ct_limb m[2] = {0xFFFFFFFFu, 0x7FFFFFFFu};  // odd
    MONT_MODULUS mm;
    mont_setup(&mm, m, 2);
    ct_limb a[2] = {12345, 678}, r[2];
    VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof a);
    const std::int32_t st = mont_inverse_public(r, a, &mm);
    VALGRIND_MAKE_MEM_DEFINED(r, sizeof r);
    std::printf("ct_check control: status %d, r0 %u\n", st, static_cast<unsigned>(r[0] & 0xFF));
    return 0;
  }
  const std::uint8_t msg[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // Every Montgomery kernel: the assembler one is forced (valgrind hides
  // ADX from CPUID but runs it) where the build has it, then the portable
  // one, and the IFMA exponentiation's steps on plain arrays (valgrind does
  // not run AVX-512; outside it, the native IFMA path is run too where the
  // processor has it).
  std::vector<std::int32_t> kernels = {MONT_KERNEL_PORTABLE};
  const std::int32_t automatic = mont_select_kernel(MONT_KERNEL_AUTO);
  if (ORMVALE_CT_ADX && (RUNNING_ON_VALGRIND || automatic == MONT_KERNEL_ADX || automatic == MONT_KERNEL_IFMA))
    kernels.insert(kernels.begin(), MONT_KERNEL_ADX);
  if (ORMVALE_CT_LIMB64) kernels.push_back(MONT_KERNEL_IFMA_EMULATED);
  if (ORMVALE_CT_IFMA && !RUNNING_ON_VALGRIND && automatic == MONT_KERNEL_IFMA) kernels.push_back(MONT_KERNEL_IFMA);
  for (std::int32_t kernel : kernels) {
    check(mont_select_kernel(kernel) == kernel, "kernel selection", 0);
    for (int bits : {512, 768, 1024, 2048}) {
      const TEST_KEY &k = test_key(bits, 65537);
      const std::vector<std::uint8_t> ct = encrypt(k, msg, sizeof msg);
      for (bool larger_first : {true, false}) {
        RSA_PRIVATE_KEY rec = private_record(k, larger_first);
        std::vector<std::uint8_t> out;
        // The blinded path with valid padding.
        check(decipher(rec, ct, &out) == 0 && out == std::vector<std::uint8_t>(msg, msg + 16),
              larger_first ? "valid block" : "valid block, smaller prime first", bits);
        // Invalid padding: a ciphertext that deciphers to noise.
        std::vector<std::uint8_t> noise = ct;
        noise[noise.size() / 2] ^= 0x40;
        out.clear();
        check(decipher(rec, noise, &out) == 1025 && out.empty(), "invalid block", bits);
        // The unblinded path: a public exponent that does not fit the key.
        RSA_PRIVATE_KEY wrong_e = rec;
        wrong_e.publicExponent[RSA_MODULUS_LEN - 1] ^= 0x02;
        out.clear();
        check(decipher(wrong_e, ct, &out) == 0 && out == std::vector<std::uint8_t>(msg, msg + 16),
              "inconsistent public exponent", bits);
      }
    }
    // The square and the product at the lengths of the moduli (the public
    // operation's, which the private one does not reach: 1536 bits have
    // kernels of their own) on an undefined operand below n, the one
    // against the other.
    for (int bits : {1536, 2048}) {
      const std::uint32_t limbs = static_cast<std::uint32_t>(bits) / CT_LIMB_BITS;
      ct_limb m[CT_MAX_LIMBS] = {}, a[CT_MAX_LIMBS] = {}, sq[CT_MAX_LIMBS] = {}, prod[CT_MAX_LIMBS] = {};
      BN_bn2lebinpad(test_key(bits, 65537).n.get(), reinterpret_cast<unsigned char *>(m),
                     static_cast<int>(limbs * sizeof(ct_limb)));
      MONT_MODULUS mm;
      mont_setup(&mm, m, limbs);
      for (std::uint32_t j = 0; j < limbs; ++j) a[j] = ~m[j];
      a[limbs - 1] = m[limbs - 1] >> 1;
      VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof a);
      mont_sqr(sq, a, &mm);
      mont_mul(prod, a, a, &mm);
      VALGRIND_MAKE_MEM_DEFINED(sq, sizeof sq);
      VALGRIND_MAKE_MEM_DEFINED(prod, sizeof prod);
      check(std::memcmp(sq, prod, sizeof sq) == 0, "square of the modulus's length", bits);
    }
  }
  mont_select_kernel(MONT_KERNEL_AUTO);
  // A random source that cannot blind (r = 0): the unblinded path again.
  os_random_set_source(zero_source);
  {
    const TEST_KEY &k = test_key(1024, 65537);
    std::vector<std::uint8_t> out;
    check(decipher(private_record(k, true), encrypt(k, msg, sizeof msg), &out) == 0 && out.size() == 16,
          "unusable blinding value", 1024);
  }
  os_random_set_source(nullptr);
  if (const unsigned reports = new_reports(); reports != 0) {
    ++g_failed;
    std::printf("ct_check: FAILED after the cases: %u valgrind reports\n", reports);
  }
  std::printf("ct_check: %d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
