// SPDX-License-Identifier: Apache-2.0
// The blinded constant-time private operation: timing leakage and speed.
//
// 1. Welch t-tests (at least 100,000 timed operations per class, the class
//    of each operation drawn at random): a fixed ciphertext against random
//    ciphertexts through the private operation, and blocks with valid
//    against blocks with invalid padding, through the type-2 check alone and
//    through the whole decryption.  |t| below 4.5 is the goal; this is a
//    measurement, not a test.
// 2. Google Benchmark: rsa_private_decrypt beside OpenSSL's
//    EVP_PKEY_decrypt (PKCS#1 v1.5) on the same key and ciphertext, at 1024
//    and 2048 bits, then our time over OpenSSL's.
//
// Flags: --no-ttest skips part 1, --ttest-samples=N sets the samples per
// class; the rest goes to Google Benchmark.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "asn1/rsa_keys.h"
#include "rsa/ct_unpad.h"
#include "rsa/pkcs1.h"
#include "rsa/rsa_private_ct.h"

namespace {

struct Key {
  EVP_PKEY *pkey = nullptr;
  RSA_PRIVATE_KEY rec{};
  std::uint32_t k = 0;
};

void put(std::uint8_t *f, std::size_t len, const BIGNUM *v) { BN_bn2binpad(v, f, static_cast<int>(len)); }

const Key &key(int bits) {
  static std::map<int, Key> cache;
  auto it = cache.find(bits);
  if (it != cache.end()) return it->second;
  Key k;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
  EVP_PKEY_keygen(ctx, &k.pkey);
  EVP_PKEY_CTX_free(ctx);
  const char *names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::uint8_t *fields[] = {k.rec.modulus, k.rec.publicExponent, k.rec.privateExponent, k.rec.prime1,
                            k.rec.prime2,  k.rec.exponent1,      k.rec.exponent2,       k.rec.coefficient};
  std::size_t lens[] = {256, 256, 256, 128, 128, 128, 128, 128};
  for (int i = 0; i < 8; ++i) {
    BIGNUM *b = nullptr;
    EVP_PKEY_get_bn_param(k.pkey, names[i], &b);
    put(fields[i], lens[i], b);
    BN_clear_free(b);
  }
  k.rec.bits = static_cast<std::uint32_t>(bits);
  k.k = static_cast<std::uint32_t>(bits / 8);
  return cache.emplace(bits, k).first->second;
}

std::vector<std::uint8_t> encrypt(const Key &k, const std::uint8_t *msg, std::size_t len) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  std::vector<std::uint8_t> ct(k.k);
  std::size_t n = ct.size();
  EVP_PKEY_encrypt(ctx, ct.data(), &n, msg, len);
  EVP_PKEY_CTX_free(ctx);
  return ct;
}

// A raw encipherment of any block below n (for blocks with bad padding).
std::vector<std::uint8_t> encrypt_raw(const Key &k, const std::vector<std::uint8_t> &block) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::vector<std::uint8_t> ct(k.k);
  std::size_t n = ct.size();
  EVP_PKEY_encrypt(ctx, ct.data(), &n, block.data(), block.size());
  EVP_PKEY_CTX_free(ctx);
  return ct;
}

// Our PKCS#1 v1.5 decryption.
RSA_STATUS our_decrypt(std::uint8_t *out, std::uint32_t *outLen, const std::uint8_t *in, std::uint32_t in_len,
                       const RSA_PRIVATE_KEY *rec) {
  return rsa_private_decrypt(out, outLen, in, in_len, rec);
}

inline std::uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned aux;
  return __rdtscp(&aux);
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

struct WELCH {
  double n[2] = {0, 0}, mean[2] = {0, 0}, m2[2] = {0, 0};
  void add(int cls, double x) {  // Welford's running mean and variance
    n[cls] += 1;
    const double d = x - mean[cls];
    mean[cls] += d / n[cls];
    m2[cls] += d * (x - mean[cls]);
  }
  double t() const {
    const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
    return (mean[0] - mean[1]) / std::sqrt(v0 / n[0] + v1 / n[1]);
  }
};

// Times `op(cls)` for classes chosen at random; prints Welch's t over all
// samples and over those below the pooled 90th and 99th percentiles (the
// cropping removes interrupts and other noise of the machine).
template <typename OP, typename Prepare>
void ttest(const char *name, std::size_t per_class, Prepare prepare, OP op) {
  std::mt19937_64 rng(12345);
  std::vector<std::pair<int, double>> samples;
  samples.reserve(2 * per_class);
  std::size_t count[2] = {0, 0};
  while (count[0] < per_class || count[1] < per_class) {
    int cls = static_cast<int>(rng() & 1);
    if (count[cls] >= per_class) cls ^= 1;
    prepare(cls);
    const std::uint64_t t0 = ticks();
    op(cls);
    const std::uint64_t t1 = ticks();
    samples.emplace_back(cls, static_cast<double>(t1 - t0));
    ++count[cls];
  }
  std::vector<double> sorted;
  for (auto &s : samples) sorted.push_back(s.second);
  std::sort(sorted.begin(), sorted.end());
  const double p90 = sorted[sorted.size() * 90 / 100], p99 = sorted[sorted.size() * 99 / 100];
  WELCH all, c90, c99;
  for (auto &s : samples) {
    all.add(s.first, s.second);
    if (s.second <= p99) c99.add(s.first, s.second);
    if (s.second <= p90) c90.add(s.first, s.second);
  }
  std::printf("t-test %-44s n=%zu+%zu  mean %.0f / %.0f ticks  t=%+.2f  (cropped p99 %+.2f, p90 %+.2f)\n", name,
              count[0], count[1], all.mean[0], all.mean[1], all.t(), c99.t(), c90.t());
  std::fflush(stdout);
}

void run_ttests(std::size_t per_class, int bits) {
  const Key &k = key(bits);
  std::mt19937_64 rng(99);
  std::uint8_t out[RSA_MODULUS_LEN];
  std::uint32_t outLen = 0;
  const std::uint8_t msg[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  // Fixed against random ciphertexts (random below n: a random block with a
  // zero top byte).  The random inputs are drawn outside the timed region.
  const std::vector<std::uint8_t> fixed = encrypt(k, msg, sizeof msg);
  std::vector<std::uint8_t> current(k.k);
  ttest(
      "private op: fixed vs random ciphertext", per_class,
      [&](int cls) {
        if (cls == 0) {
          current = fixed;
        } else {
          for (auto &b : current) b = static_cast<std::uint8_t>(rng());
          current[0] = 0;
        }
      },
      [&](int) { (void)rsa_private_ct(out, &outLen, current.data(), k.k, &k.rec); });

  // Valid against invalid padding: blocks that differ only in the verdict
  // (random filler; invalid ones have no separator, a bad type byte, or
  // too few filler bytes).
  // Both classes draw the same random numbers and make the same stores;
  // the block is built aside and copied whole, so that the timed check
  // starts from the same state of the caches and store buffers.
  std::vector<std::uint8_t> block(k.k), staging(k.k);
  auto make_block = [&](int cls) {
    for (auto &b : staging) b = static_cast<std::uint8_t>(1 + rng() % 255);
    staging[0] = 0;
    staging[1] = 2;
    staging[k.k - 17] = 0;  // a 16-byte message
    const std::uint64_t fault = rng() % 3;
    std::uint32_t at = 0;
    std::uint8_t value = 0;
    switch (fault) {  // the invalid class: no separator, type 1, or 3 filler bytes
      case 0:
        at = k.k - 17;
        value = 0x5A;
        break;
      case 1:
        at = 1;
        value = 0x01;
        break;
      default:
        at = 5;
        value = 0x00;
        break;
    }
    if (cls == 1) staging[at] = value;
    std::memcpy(block.data(), staging.data(), k.k);
  };
  std::uint32_t off = 0, len = 0;
  ttest("type-2 check: valid vs invalid padding", 10 * per_class, make_block,
        [&](int) { benchmark::DoNotOptimize(pkcs1_type2_check_ct(block.data(), k.k, &off, &len)); });

  // The same through the whole decryption: a pool of ciphertexts of each
  // class, made beforehand.
  std::vector<std::vector<std::uint8_t>> pool[2];
  for (int cls = 0; cls < 2; ++cls) {
    for (int i = 0; i < 256; ++i) {
      make_block(cls);
      pool[cls].push_back(encrypt_raw(k, block));
    }
  }
  const std::vector<std::uint8_t> *ct = nullptr;
  ttest(
      "whole decryption: valid vs invalid padding", per_class, [&](int cls) { ct = &pool[cls][rng() % 256]; },
      [&](int) { (void)our_decrypt(out, &outLen, ct->data(), k.k, &k.rec); });
}

std::vector<std::uint8_t> g_ct[2];

void BM_OurDecrypt(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  const Key &k = key(bits);
  const std::uint8_t msg[16] = {7};
  std::vector<std::uint8_t> ct = encrypt(k, msg, sizeof msg);
  std::uint8_t out[RSA_MODULUS_LEN];
  std::uint32_t outLen = 0;
  for (auto _ : state) {
    if (our_decrypt(out, &outLen, ct.data(), k.k, &k.rec) != RSA_OK) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(out);
  }
}

void BM_OpenSslDecrypt(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  const Key &k = key(bits);
  const std::uint8_t msg[16] = {7};
  std::vector<std::uint8_t> ct = encrypt(k, msg, sizeof msg);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  std::uint8_t out[RSA_MODULUS_LEN];
  for (auto _ : state) {
    std::size_t n = sizeof out;
    if (EVP_PKEY_decrypt(ctx, out, &n, ct.data(), ct.size()) != 1) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
}

BENCHMARK(BM_OurDecrypt)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslDecrypt)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

// The ratio measured in alternating batches (ours, OpenSSL's, ours, ...),
// from the fastest batch of each: on a shared machine whose load changes
// from one second to the next, this is steadier than two separate runs.
double paired_ratio(int bits, int rounds, int batch) {
  const Key &k = key(bits);
  const std::uint8_t msg[16] = {7};
  std::vector<std::uint8_t> ct = encrypt(k, msg, sizeof msg);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  std::uint8_t out[RSA_MODULUS_LEN];
  std::uint32_t outLen = 0;
  double best[2] = {1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    for (int who = 0; who < 2; ++who) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < batch; ++i) {
        if (who == 0) {
          benchmark::DoNotOptimize(our_decrypt(out, &outLen, ct.data(), k.k, &k.rec));
        } else {
          std::size_t n = sizeof out;
          benchmark::DoNotOptimize(EVP_PKEY_decrypt(ctx, out, &n, ct.data(), ct.size()));
        }
      }
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (t < best[who]) best[who] = t;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  std::printf("paired %d bits: ours %.1f us, OpenSSL %.1f us (fastest of %d batches of %d)\n", bits,
              1e6 * best[0] / batch, 1e6 * best[1] / batch, rounds, batch);
  return best[0] / best[1];
}

// Keeps each run's time per iteration to print the ratios at the end.
class RATIO_REPORTER : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  bool do_ttest = true;
  std::size_t per_class = 100000;
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-ttest") == 0) {
      do_ttest = false;
    } else if (std::strncmp(argv[i], "--ttest-samples=", 16) == 0) {
      per_class = std::strtoul(argv[i] + 16, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (do_ttest) run_ttests(per_class, 1024);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  RATIO_REPORTER reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int bits : {1024, 2048}) {
    const double r = paired_ratio(bits, 40, bits == 1024 ? 40 : 10);
    std::printf("ratio private decrypt %d bits, ours / OpenSSL (paired): %.3f\n", bits, r);
  }
  for (int bits : {1024, 2048}) {
    const std::string b = std::to_string(bits);
    auto ours = reporter.times.find("BM_OurDecrypt/" + b);
    auto peer = reporter.times.find("BM_OpenSslDecrypt/" + b);
    if (ours != reporter.times.end() && peer != reporter.times.end()) {
      std::printf("ratio private decrypt %d bits, ours / OpenSSL: %.3f\n", bits, ours->second / peer->second);
    }
  }
  return 0;
}
