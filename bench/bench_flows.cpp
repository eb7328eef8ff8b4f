// SPDX-License-Identifier: Apache-2.0
// C_GetPriKey and C_Ormvale with 1024- and 2048-bit recipients, beside
// OpenSSL's PKCS#1 v1.5 decryption and encryption of the same block, over
// the fake device (whose cipher costs next to nothing).  Each iteration
// calls ours and then OpenSSL's, each timed on its own, so that both see
// the same load on a shared machine; the order alternates from one
// iteration to the next.  Each benchmark reports both times and their ratio
// as counters, and a table of the ratios follows the runs.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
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

// Times one call of f in nanoseconds.
template <typename F>
double timed(F &&f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// Runs ours and the peer's call by call, alternating which goes first, and
// reports each one's mean time and ours over the peer's.
template <typename Ours, typename Peer>
void interleaved(benchmark::State &state, Ours &&ours, Peer &&peer) {
  double tOurs = 0, tPeer = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    if ((n & 1) == 0) {
      tOurs += timed(ours);
      tPeer += timed(peer);
    } else {
      tPeer += timed(peer);
      tOurs += timed(ours);
    }
    ++n;
  }
  if (n == 0) return;
  state.counters["ours_us"] = tOurs / static_cast<double>(n) / 1000;
  state.counters["openssl_us"] = tPeer / static_cast<double>(n) / 1000;
  state.counters["ratio"] = tOurs / tPeer;
}

void BM_Ormvale_vs_Encrypt(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  Road &r = road(bits);
  const Recipient &rc = recipient(bits);
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes block(256), wrapped(r.envelope.size() + 16), out(256);
  std::uint32_t block_len = 0, wrapped_len = 0;
  bool ok = true;
  interleaved(
      state,
      [&] {
        ok &= C_Ormvale(0, rc.public_der.data(), static_cast<std::uint32_t>(rc.public_der.size()), r.envelope.data(),
                        static_cast<std::uint32_t>(r.envelope.size()), block.data(), &block_len, wrapped.data(),
                        &wrapped_len) == 0;
      },
      [&] { ok &= RSA_public_encrypt(16, key, out.data(), rc.rsa, RSA_PKCS1_PADDING) > 0; });
  if (!ok) state.SkipWithError("a call failed");
}

void BM_GetPriKey_vs_Decrypt(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  Road &r = road(bits);
  const Recipient &rc = recipient(bits);
  Bytes priv(r.wrapped.size()), out(256);
  std::uint32_t priv_len = 0;
  bool ok = true;
  interleaved(
      state,
      [&] {
        ok &= C_GetPriKey(0, rc.private_der.data(), static_cast<std::uint32_t>(rc.private_der.size()), r.block.data(),
                          static_cast<std::uint32_t>(r.block.size()), r.wrapped.data(),
                          static_cast<std::uint32_t>(r.wrapped.size()), priv.data(), &priv_len) == 0;
      },
      [&] {
        ok &= RSA_private_decrypt(static_cast<int>(r.block.size()), r.block.data(), out.data(), rc.rsa,
                                  RSA_PKCS1_PADDING) == 16;
      });
  if (!ok) state.SkipWithError("a call failed");
}

BENCHMARK(BM_GetPriKey_vs_Decrypt)->Arg(2048)->Arg(1024);
BENCHMARK(BM_Ormvale_vs_Encrypt)->Arg(2048)->Arg(1024);

// Collects each run's counters to print the table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      Row &row = rows_[run.benchmark_name()];
      for (const char *c : {"ours_us", "openssl_us", "ratio"}) {
        auto it = run.counters.find(c);
        if (it != run.counters.end()) row.v[c] = it->second.value;
      }
    }
  }
  void print_table() const {
    std::printf("\n%-44s %10s %12s %7s\n", "operation (interleaved call by call)", "ours us", "OpenSSL us", "ratio");
    const struct {
      const char *label, *name;
    } lines[] = {
        {"C_GetPriKey 2048 vs PKCS#1 v1.5 decryption", "BM_GetPriKey_vs_Decrypt/2048"},
        {"C_GetPriKey 1024 vs PKCS#1 v1.5 decryption", "BM_GetPriKey_vs_Decrypt/1024"},
        {"C_Ormvale 2048 vs PKCS#1 v1.5 encryption", "BM_Ormvale_vs_Encrypt/2048"},
        {"C_Ormvale 1024 vs PKCS#1 v1.5 encryption", "BM_Ormvale_vs_Encrypt/1024"},
    };
    for (const auto &l : lines) {
      auto it = rows_.find(l.name);
      if (it == rows_.end()) continue;
      const auto &v = it->second.v;
      std::printf("%-44s %10.1f %12.1f %7.2f\n", l.label, v.at("ours_us"), v.at("openssl_us"), v.at("ratio"));
    }
  }

 private:
  struct Row {
    std::map<std::string, double> v;
  };
  std::map<std::string, Row> rows_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_table();
  benchmark::Shutdown();
  return 0;
}
