// C_GetPriKey and C_Ormvale with 1024- and 2048-bit recipients, beside
// OpenSSL's PKCS#1 v1.5 decryption and encryption of the same block, over
// the fake device (whose cipher costs next to nothing).  Prints our time
// over OpenSSL's for each pair.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "device/device_handle.h"
#include "ormvale.h"
#include "qmcsp/fake/qmcsp_fake.h"

// The oracle uses OpenSSL's RSA object API directly.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Recipient {
  RSA *rsa = nullptr;
  Bytes public_der, private_der;
};

Recipient &recipient(int bits) {
  static std::map<int, Recipient> keys;
  Recipient &r = keys[bits];
  if (r.rsa == nullptr) {
    r.rsa = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    RSA_generate_key_ex(r.rsa, bits, e, nullptr);
    BN_free(e);
    unsigned char *p = nullptr;
    int n = i2d_RSAPublicKey(r.rsa, &p);
    r.public_der.assign(p, p + n);
    OPENSSL_free(p);
    p = nullptr;
    n = i2d_RSAPrivateKey(r.rsa, &p);
    r.private_der.assign(p, p + n);
    OPENSSL_free(p);
  }
  return r;
}

// A generated key pair's envelope and one transfer of it to a recipient.
struct Road {
  Bytes envelope, block, wrapped;
};

Road &road(int bits) {
  static std::map<int, Road> roads;
  Road &r = roads[bits];
  if (r.envelope.empty()) {
    fake_reset();
    QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN);
    Bytes pub(140);
    std::uint32_t pub_len = 0, env_len = 0, block_len = 0, wrapped_len = 0;
    r.envelope.resize(624);
    C_GenKeyPair(0, 0, 1024, pub.data(), &pub_len, r.envelope.data(), &env_len);
    r.envelope.resize(env_len);
    const Recipient &rc = recipient(bits);
    r.block.resize(256);
    r.wrapped.resize(env_len + 16);
    C_Ormvale(0, rc.public_der.data(), static_cast<std::uint32_t>(rc.public_der.size()), r.envelope.data(), env_len,
              r.block.data(), &block_len, r.wrapped.data(), &wrapped_len);
    r.block.resize(block_len);
    r.wrapped.resize(wrapped_len);
  }
  return r;
}

void BM_Ormvale(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  Road &r = road(bits);
  const Recipient &rc = recipient(bits);
  Bytes block(256), wrapped(r.envelope.size() + 16);
  std::uint32_t block_len = 0, wrapped_len = 0;
  for (auto _ : state) {
    if (C_Ormvale(0, rc.public_der.data(), static_cast<std::uint32_t>(rc.public_der.size()), r.envelope.data(),
                  static_cast<std::uint32_t>(r.envelope.size()), block.data(), &block_len, wrapped.data(),
                  &wrapped_len) != 0)
      state.SkipWithError("C_Ormvale failed");
  }
}

void BM_OpenSSL_Encrypt(benchmark::State &state) {
  const Recipient &rc = recipient(static_cast<int>(state.range(0)));
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes out(256);
  for (auto _ : state) {
    if (RSA_public_encrypt(16, key, out.data(), rc.rsa, RSA_PKCS1_PADDING) <= 0)
      state.SkipWithError("RSA_public_encrypt failed");
  }
}

void BM_GetPriKey(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  Road &r = road(bits);
  const Recipient &rc = recipient(bits);
  Bytes out(r.wrapped.size());
  std::uint32_t out_len = 0;
  for (auto _ : state) {
    if (C_GetPriKey(0, rc.private_der.data(), static_cast<std::uint32_t>(rc.private_der.size()), r.block.data(),
                    static_cast<std::uint32_t>(r.block.size()), r.wrapped.data(),
                    static_cast<std::uint32_t>(r.wrapped.size()), out.data(), &out_len) != 0)
      state.SkipWithError("C_GetPriKey failed");
  }
}

void BM_OpenSSL_Decrypt(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  Road &r = road(bits);
  const Recipient &rc = recipient(bits);
  Bytes out(256);
  for (auto _ : state) {
    if (RSA_private_decrypt(static_cast<int>(r.block.size()), r.block.data(), out.data(), rc.rsa,
                            RSA_PKCS1_PADDING) != 16)
      state.SkipWithError("RSA_private_decrypt failed");
  }
}

BENCHMARK(BM_Ormvale)->Arg(1024)->Arg(2048);
BENCHMARK(BM_OpenSSL_Encrypt)->Arg(1024)->Arg(2048);
BENCHMARK(BM_GetPriKey)->Arg(1024)->Arg(2048);
BENCHMARK(BM_OpenSSL_Decrypt)->Arg(1024)->Arg(2048);

// Collects each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void print_ratio(const char *label, const std::string &ours, const std::string &peer) const {
    auto a = times_.find(ours), b = times_.find(peer);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("ratio %-28s %6.2f  (ours / OpenSSL)\n", label, a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *bits : {"1024", "2048"}) {
    const std::string b = bits;
    reporter.print_ratio(("C_Ormvale " + b).c_str(), "BM_Ormvale/" + b, "BM_OpenSSL_Encrypt/" + b);
    reporter.print_ratio(("C_GetPriKey " + b).c_str(), "BM_GetPriKey/" + b, "BM_OpenSSL_Decrypt/" + b);
  }
  benchmark::Shutdown();
  return 0;
}
