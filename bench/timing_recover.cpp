// SPDX-License-Identifier: Apache-2.0
// Do C_GetPriKey's statuses 2 and 3 take the same time?  A Welch t-test at
// the export between two classes of calls with the same recipient key and
// wrapped keys of the same length:
//   refused   a session key block that does not decipher to a PKCS#1 v1.5
//             type-2 block (status 2);
//   accepted  the valid block of a transfer, with a wrapped key that does
//             not decipher under its session key (status 3).
// The calls of both classes are prepared alike, checked once for their
// status, then timed in one random interleaved order.  |t| below 4.5 means
// the test finds no difference at that sample size.
//
// Built twice: timing_recover_fake over the fake device, and
// timing_recover_softhsm over the device stand-in on a throwaway SoftHSM2
// token.  Usage: timing_recover_{fake,softhsm} [SAMPLES_PER_CLASS]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ormvale.h"
#if defined(TIMING_ON_SOFTHSM)
#include "qmcsp/admin/admin.h"
#else
#include "tests/fake/qmcsp_fake.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string g_dir;

bool write_pin_file(const std::string &path, const char *pin) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(pin, 1, 8, f) == 8;
  std::fclose(f);
  return ok && chmod(path.c_str(), 0600) == 0;
}

// Makes the device and the PIN setting; false with a message on failure.
bool set_up_device() {
  char tmpl[] = "/tmp/ormvale-timing-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_dir = tmpl;
  const std::string pin_file = g_dir + "/pin";
#if defined(TIMING_ON_SOFTHSM)
  const char *user_pin = "tImInG-8";
  auto make_pin = [](const char *text) {
    ADMIN_PIN pin{};
    pin.len = std::strlen(text);
    std::memcpy(pin.text, text, pin.len);
    return pin;
  };
  ADMIN_INIT_RESULT result;
  std::string error;
  if (admin_init_softhsm(g_dir + "/device", ADMIN_DEVICE{}, make_pin("so-pin-timing"), make_pin(user_pin), &result,
                         &error) != 0) {
    std::fprintf(stderr, "timing: no SoftHSM2 token: %s\n", error.c_str());
    return false;
  }
  setenv("QMCSP_CONF", result.ini_path.c_str(), 1);
  setenv("SOFTHSM2_CONF", result.softhsm_conf.c_str(), 1);
#else
  const char *user_pin = FAKE_DEFAULT_PIN;
  fake_reset();
#endif
  if (!write_pin_file(pin_file, user_pin)) return false;
  setenv("ORMVALE_PIN_FILE", pin_file.c_str(), 1);
  return C_InitDevice() == 0;
}

struct CALL {
  bool refused;  // the class: status 2 expected, else 3
  Bytes block;
  Bytes wrapped;
};

double seconds_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct STATS {
  double mean = 0, var = 0, median = 0;
  std::size_t n = 0;
};

STATS stats_of(std::vector<double> v) {
  STATS s;
  s.n = v.size();
  if (v.empty()) return s;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  for (double x : v) s.var += (x - s.mean) * (x - s.mean);
  s.var /= static_cast<double>(v.size() > 1 ? v.size() - 1 : 1);
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  return s;
}

double welch_t(const STATS &a, const STATS &b) {
  return (a.mean - b.mean) / std::sqrt(a.var / static_cast<double>(a.n) + b.var / static_cast<double>(b.n));
}

// Keeps the samples below the given quantile of both classes together (the
// long tail of a shared machine: preemption, interrupts).
void crop(const std::vector<double> &a, const std::vector<double> &b, double quantile, std::vector<double> *ca,
          std::vector<double> *cb) {
  std::vector<double> all = a;
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  const double limit = all[static_cast<std::size_t>(quantile * static_cast<double>(all.size() - 1))];
  ca->clear();
  cb->clear();
  for (double x : a)
    if (x <= limit) ca->push_back(x);
  for (double x : b)
    if (x <= limit) cb->push_back(x);
}

}  // namespace

int main(int argc, char **argv) {
  const std::size_t per_class = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
#if defined(TIMING_ON_SOFTHSM)
  const char *device = "SoftHSM2 through the device stand-in";
#else
  const char *device = "the fake device";
#endif
  if (!set_up_device()) {
    std::fprintf(stderr, "timing: the device session did not open\n");
    return 1;
  }

  // A generated key pair serves as the recipient: its public key receives
  // the transfer, its private key DER (the envelope's content) recovers it.
  Bytes pub(ORMVALE_PUBLIC_DER_LEN), env(ORMVALE_KEY_ENVELOPE_MAX), priv(ORMVALE_ENVELOPE_MAX);
  std::uint32_t pub_len = 0, env_len = 0, priv_len = 0;
  Bytes block(ORMVALE_WRAPPED_SESSION_KEY_MAX), wrapped(ORMVALE_WRAPPED_PRIVATE_KEY_MAX);
  std::uint32_t block_len = 0, wrapped_len = 0;
  if (C_GenKeyPair(0, 0, 1024, pub.data(), &pub_len, env.data(), &env_len) != 0 ||
      C_DecMsgAppMasterKeyCur(priv.data(), &priv_len, env.data(), env_len) != 0 ||
      C_Ormvale(0, pub.data(), pub_len, env.data(), env_len, block.data(), &block_len, wrapped.data(), &wrapped_len) !=
          0) {
    std::fprintf(stderr, "timing: the key pair or the transfer failed\n");
    return 1;
  }
  block.resize(block_len);

  // Both classes get a fresh random block and a fresh random wrapped key of
  // the transfer's length; the accepted class then takes the valid block.
  // Each call is made once to check its status (and to warm up); a wrapped
  // key that happens to decipher to good padding is drawn again.
  std::mt19937_64 rng(20261224);
  std::vector<CALL> calls;
  Bytes out(wrapped_len);
  std::uint32_t out_len = 0;
  auto status_of = [&](const CALL &c) {
    return C_GetPriKey(0, priv.data(), priv_len, c.block.data(), static_cast<std::uint32_t>(c.block.size()),
                       c.wrapped.data(), static_cast<std::uint32_t>(c.wrapped.size()), out.data(), &out_len);
  };
  for (std::size_t i = 0; i < 2 * per_class; ++i) {
    CALL c{i % 2 == 0, Bytes(block_len), Bytes(wrapped_len)};
    for (;;) {
      for (auto &b : c.block) b = static_cast<std::uint8_t>(rng());
      for (auto &b : c.wrapped) b = static_cast<std::uint8_t>(rng());
      c.block[0] = 0;  // below the modulus
      if (!c.refused) c.block = block;
      if (status_of(c) == (c.refused ? ORMVALE_RECOVER_ERR_SESSION_KEY : ORMVALE_RECOVER_ERR_CIPHERTEXT)) break;
    }
    calls.push_back(std::move(c));
  }
  std::shuffle(calls.begin(), calls.end(), rng);

  std::vector<double> refused, accepted;
  for (const CALL &c : calls) {
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t status = status_of(c);
    const auto stop = std::chrono::steady_clock::now();
    (c.refused ? refused : accepted).push_back(seconds_of(stop - start) * 1e6);
    if (status != (c.refused ? 2 : 3)) {
      std::fprintf(stderr, "timing: a call changed its status\n");
      return 1;
    }
  }
  (void)C_EndDevice();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);

  std::printf("C_GetPriKey status 2 against status 3 on %s, 1024-bit recipient, %u-byte wrapped key\n", device,
              wrapped_len);
  const STATS a = stats_of(refused), b = stats_of(accepted);
  std::printf("  refused block (2):  n %zu  mean %.2f us  median %.2f us\n", a.n, a.mean, a.median);
  std::printf("  bad wrapped key (3): n %zu  mean %.2f us  median %.2f us\n", b.n, b.mean, b.median);
  std::printf("  Welch t, all samples:          %+.2f\n", welch_t(a, b));
  for (double q : {0.99, 0.90, 0.50}) {
    std::vector<double> ca, cb;
    crop(refused, accepted, q, &ca, &cb);
    std::printf("  Welch t, below the %2.0f%% point:  %+.2f\n", q * 100, welch_t(stats_of(ca), stats_of(cb)));
  }
  std::printf("  (|t| < 4.5: no difference found at this sample size)\n");
  return 0;
}
