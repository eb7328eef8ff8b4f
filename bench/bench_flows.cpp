// SPDX-License-Identifier: Apache-2.0
// C_GetPriKey and C_Ormvale beside OpenSSL's PKCS#1 v1.5 decryption and
// encryption of the same block, over the fake device (whose cipher costs
// next to nothing), in two tables:
//
// - By key size (512 to 2048-bit recipients): each iteration calls ours
//   and then OpenSSL's, each timed on its own, so that both see the same
//   load on a shared machine; the order alternates from one iteration to
//   the next.  A row gives both mean times and ours over OpenSSL's.
// - By threads (1, 2, 4): calls per second of each side with that many
//   threads calling at once, in rounds that alternate between the sides,
//   and how each side scales against its own single thread.  Every thread
//   has its own OpenSSL key object, so OpenSSL's figures are its best.
//
// Options (before any other argument):
//   --kernel=NAME   auto (the default), ifma, adx or portable: the kernel
//                   this library may use, through ORMVALE_CPU; OpenSSL is
//                   given the matching OPENSSL_ia32cap (the program runs
//                   itself again with it) unless that is set already
//   --sizes=LIST    recipient sizes of the first table (512,768,1024,1536,2048)
//   --threads=LIST  thread counts of the second table (1,2,4)
//   --thread-bits=B the recipient size of the second table (2048)
//   --seconds=S     time per row and side (0.3)
//   --rows=WHICH    sizes, threads or all (the default)
// The first line names the kernel that runs and both masks.
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_handle.h"
#include "ormvale.h"
#include "rsa/mont_kernel.h"
#include "tests/fake/qmcsp_fake.h"
#include "rsa/mp_mont.h"

// The oracle uses OpenSSL's RSA object API directly.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "bench_flows: %s\n", what);
  std::exit(1);
}

// The kernels by name, with the masks that leave each one the best choice
// on a processor that has it: ours (ORMVALE_CPU) and OpenSSL's
// (OPENSSL_ia32cap: its second word is CPUID leaf 7 EBX, where bit 21 is
// IFMA, 19 ADX and 8 BMI2).
struct KERNEL_CHOICE {
  const char *name, *ours, *peer;
};
constexpr KERNEL_CHOICE KERNEL_CHOICES[] = {
    {"auto", "", ""},
    {"ifma", "", ""},
    {"adx", "~ifma", ":~0x200000"},
    {"portable", "~ifma,~adx,~avx2,~sse2", ":~0x280100"},
};

const char *kernel_name(std::int32_t k) {
  switch (k) {
    case MONT_KERNEL_PORTABLE: return "portable";
    case MONT_KERNEL_ADX: return "adx";
    case MONT_KERNEL_IFMA: return "ifma";
    default: return "other";
  }
}

struct Options {
  std::string kernel = "auto";
  std::vector<int> sizes = {512, 768, 1024, 1536, 2048};
  std::vector<int> threads = {1, 2, 4};
  int thread_bits = 2048;
  double seconds = 0.3;
  bool size_rows = true, thread_rows = true;
};

std::vector<int> int_list(const char *text) {
  std::vector<int> out;
  for (const char *p = text; *p != '\0';) {
    char *end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p || v <= 0) fail("a list holds positive numbers separated by commas");
    out.push_back(static_cast<int>(v));
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') fail("a list holds positive numbers separated by commas");
  }
  return out;
}

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char *flag) -> const char * {
      const std::size_t n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (const char *v = value("--kernel=")) o.kernel = v;
    else if (const char *v = value("--sizes=")) o.sizes = int_list(v);
    else if (const char *v = value("--threads=")) o.threads = int_list(v);
    else if (const char *v = value("--thread-bits=")) o.thread_bits = std::atoi(v);
    else if (const char *v = value("--seconds=")) o.seconds = std::atof(v);
    else if (const char *v = value("--rows=")) {
      const std::string w = v;
      if (w != "sizes" && w != "threads" && w != "all") fail("--rows= takes sizes, threads or all");
      o.size_rows = w != "threads";
      o.thread_rows = w != "sizes";
    } else {
      std::fprintf(stderr, "bench_flows: unknown argument %s (see the options at the top of bench_flows.cpp)\n",
                   argv[i]);
      std::exit(2);
    }
  }
  return o;
}

// Sets both masks for --kernel before anything has asked the processor:
// ORMVALE_CPU is read at this library's first kernel choice, but OpenSSL
// may read OPENSSL_ia32cap as it loads, so the program runs itself again
// when it sets that one.
void apply_kernel_choice(const Options &o, char **argv) {
  const KERNEL_CHOICE *choice = nullptr;
  for (const KERNEL_CHOICE &c : KERNEL_CHOICES)
    if (o.kernel == c.name) choice = &c;
  if (choice == nullptr) fail("--kernel= takes auto, ifma, adx or portable");
  if (o.kernel == "auto") return;
  setenv("ORMVALE_CPU", choice->ours, 1);
  if (choice->peer[0] != '\0' && std::getenv("OPENSSL_ia32cap") == nullptr) {
    setenv("OPENSSL_ia32cap", choice->peer, 1);
    execv("/proc/self/exe", argv);
    fail("could not run itself again with OPENSSL_ia32cap set");
  }
}

struct RECIPIENT {
  Bytes public_der, private_der;
};

// One recipient key pair per size, made by OpenSSL.
const RECIPIENT &recipient(int bits) {
  static std::map<int, RECIPIENT> keys;
  RECIPIENT &r = keys[bits];
  if (r.public_der.empty()) {
    RSA *rsa = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    if (RSA_generate_key_ex(rsa, bits, e, nullptr) != 1) fail("OpenSSL could not make a recipient key");
    BN_free(e);
    unsigned char *p = nullptr;
    int n = i2d_RSAPublicKey(rsa, &p);
    r.public_der.assign(p, p + n);
    OPENSSL_free(p);
    p = nullptr;
    n = i2d_RSAPrivateKey(rsa, &p);
    r.private_der.assign(p, p + n);
    OPENSSL_free(p);
    RSA_free(rsa);
  }
  return r;
}

// An OpenSSL key object of its own for the recipient.
std::unique_ptr<RSA, void (*)(RSA *)> peer_key(const RECIPIENT &r) {
  const unsigned char *p = r.private_der.data();
  RSA *rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(r.private_der.size()));
  if (rsa == nullptr) fail("OpenSSL could not read a recipient key");
  return {rsa, RSA_free};
}

// The device session, a generated key pair's envelope and one transfer of
// it to a recipient.
struct ROAD {
  Bytes envelope, block, wrapped;
};

const Bytes &envelope() {
  static Bytes env;
  if (env.empty()) {
    fake_reset();
    QMCSP_Init(&g_device_session, FAKE_DEFAULT_CONFIG_PATH, FAKE_DEFAULT_PIN);
    Bytes pub(ORMVALE_PUBLIC_DER_LEN);
    std::uint32_t pub_len = 0, env_len = 0;
    env.resize(ORMVALE_KEY_ENVELOPE_MAX);
    if (C_GenKeyPair(0, 0, 1024, pub.data(), &pub_len, env.data(), &env_len) != 0) fail("C_GenKeyPair failed");
    env.resize(env_len);
  }
  return env;
}

const ROAD &road(int bits) {
  static std::map<int, ROAD> roads;
  ROAD &r = roads[bits];
  if (r.envelope.empty()) {
    r.envelope = envelope();
    const RECIPIENT &rc = recipient(bits);
    std::uint32_t block_len = 0, wrapped_len = 0;
    r.block.resize(ORMVALE_WRAPPED_SESSION_KEY_MAX);
    r.wrapped.resize(r.envelope.size() + 16);
    if (C_Ormvale(0, rc.public_der.data(), static_cast<std::uint32_t>(rc.public_der.size()), r.envelope.data(),
                  static_cast<std::uint32_t>(r.envelope.size()), r.block.data(), &block_len, r.wrapped.data(),
                  &wrapped_len) != 0)
      fail("C_Ormvale failed");
    r.block.resize(block_len);
    r.wrapped.resize(wrapped_len);
  }
  return r;
}

// The two operations, each as a pair of callables that one thread owns:
// ours and OpenSSL's, on the same recipient.  Each returns whether the
// call succeeded.
enum class OP { GET_PRI_KEY, ORMVALE };

struct CALLER {
  CALLER(OP op, int bits) : op(op), rc(recipient(bits)), r(road(bits)), rsa(peer_key(rc)) {
    out.resize(ORMVALE_WRAPPED_PRIVATE_KEY_MAX);
    block.resize(ORMVALE_WRAPPED_SESSION_KEY_MAX);
  }

  bool ours() {
    std::uint32_t len = 0, len2 = 0;
    if (op == OP::GET_PRI_KEY)
      return C_GetPriKey(0, rc.private_der.data(), static_cast<std::uint32_t>(rc.private_der.size()), r.block.data(),
                         static_cast<std::uint32_t>(r.block.size()), r.wrapped.data(),
                         static_cast<std::uint32_t>(r.wrapped.size()), out.data(), &len) == ORMVALE_RECOVER_OK;
    return C_Ormvale(0, rc.public_der.data(), static_cast<std::uint32_t>(rc.public_der.size()), r.envelope.data(),
                     static_cast<std::uint32_t>(r.envelope.size()), block.data(), &len, out.data(), &len2) == 0;
  }

  bool peer() {
    static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (op == OP::GET_PRI_KEY)
      return RSA_private_decrypt(static_cast<int>(r.block.size()), r.block.data(), out.data(), rsa.get(),
                                 RSA_PKCS1_PADDING) == 16;
    return RSA_public_encrypt(16, key, block.data(), rsa.get(), RSA_PKCS1_PADDING) > 0;
  }

  OP op;
  const RECIPIENT &rc;
  const ROAD &r;
  std::unique_ptr<RSA, void (*)(RSA *)> rsa;
  Bytes out, block;
};

const char *op_name(OP op) { return op == OP::GET_PRI_KEY ? "C_GetPriKey" : "C_Ormvale"; }

template <typename F>
double timed_ns(F &&f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

struct INTERLEAVED {
  double ours_us, peer_us;
};

// Ours and OpenSSL's call by call, alternating which goes first, for at
// least `seconds` of each side's time.
INTERLEAVED interleaved(CALLER &c, double seconds) {
  double ours = 0, peer = 0;
  std::uint64_t n = 0;
  bool ok = true;
  for (; ok && (n < 16 || ours < seconds * 1e9 || peer < seconds * 1e9); ++n) {
    if ((n & 1) == 0) {
      ours += timed_ns([&] { ok &= c.ours(); });
      peer += timed_ns([&] { ok &= c.peer(); });
    } else {
      peer += timed_ns([&] { ok &= c.peer(); });
      ours += timed_ns([&] { ok &= c.ours(); });
    }
  }
  if (!ok) fail("a call failed");
  return {ours / static_cast<double>(n) / 1000, peer / static_cast<double>(n) / 1000};
}

// `threads` threads, each making `calls` calls of one side at once, each
// with its own caller; the wall time from their common start to the last
// one's end.
double wall_seconds(std::vector<std::unique_ptr<CALLER>> &callers, int threads, int calls, bool ours) {
  std::latch ready(threads + 1);
  std::atomic<bool> ok{true};
  std::vector<std::thread> pool;
  Clock::time_point t0;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      CALLER &c = *callers[static_cast<std::size_t>(t)];
      ready.arrive_and_wait();
      bool good = true;
      for (int i = 0; i < calls; ++i) good &= ours ? c.ours() : c.peer();
      if (!good) ok = false;
    });
  }
  ready.arrive_and_wait();
  t0 = Clock::now();
  for (std::thread &th : pool) th.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!ok) fail("a call failed");
  return s;
}

// Calls per second of each side for every thread count, and how each
// scales: rounds of one phase per side and thread count (the order of
// the sides alternating, the thread counts rotating), so that every
// figure sees the same share of the machine's other load.  A phase is
// `calls` calls per thread, about a tenth of `seconds` of one thread's
// work.  A row's scaling ratio is the median over the rounds of ours over
// OpenSSL's scaling within the round.
struct THREAD_ROW {
  int threads;
  double ours_cps, peer_cps, ours_x, peer_x, ratio;
};

std::vector<THREAD_ROW> thread_rows(OP op, int bits, const std::vector<int> &counts, double seconds) {
  int most = 1;
  for (int t : counts) most = std::max(most, t);
  std::vector<std::unique_ptr<CALLER>> callers;
  for (int t = 0; t < most; ++t) callers.push_back(std::make_unique<CALLER>(op, bits));
  const double one = std::max(timed_ns([&] {
                                for (int i = 0; i < 8; ++i) (void)callers[0]->ours();
                              }),
                              timed_ns([&] {
                                for (int i = 0; i < 8; ++i) (void)callers[0]->peer();
                              })) /
                     8e9;
  const int calls = std::max(4, static_cast<int>(seconds / 10 / one));
  constexpr int ROUNDS = 20;
  const std::size_t n = counts.size();
  std::vector<double> ours_s(n, 0), peer_s(n, 0);
  std::vector<std::vector<double>> ratios(n);
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<double> ours_cps(n), peer_cps(n);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = (j + static_cast<std::size_t>(round)) % n;
      const int t = counts[i];
      double os = 0, ps = 0;
      if ((round + static_cast<int>(j)) % 2 == 0) {
        os = wall_seconds(callers, t, calls, true);
        ps = wall_seconds(callers, t, calls, false);
      } else {
        ps = wall_seconds(callers, t, calls, false);
        os = wall_seconds(callers, t, calls, true);
      }
      ours_s[i] += os;
      peer_s[i] += ps;
      ours_cps[i] = t * calls / os;
      peer_cps[i] = t * calls / ps;
    }
    for (std::size_t i = 0; i < n; ++i) ratios[i].push_back((ours_cps[i] / ours_cps[0]) / (peer_cps[i] / peer_cps[0]));
  }
  std::vector<THREAD_ROW> rows;
  for (std::size_t i = 0; i < n; ++i) {
    const double total = static_cast<double>(ROUNDS) * counts[i] * calls;
    const double base = static_cast<double>(ROUNDS) * counts[0] * calls;
    std::vector<double> &r = ratios[i];
    std::sort(r.begin(), r.end());
    rows.push_back({counts[i], total / ours_s[i], total / peer_s[i], (total / ours_s[i]) / (base / ours_s[0]),
                    (total / peer_s[i]) / (base / peer_s[0]), r[r.size() / 2]});
  }
  return rows;
}

void size_table(const Options &o) {
  std::printf("\n%-12s %5s %10s %12s %7s   (interleaved call by call, fake device)\n", "operation", "bits", "ours us",
              "OpenSSL us", "ratio");
  std::map<std::pair<int, int>, double> ratio;
  for (OP op : {OP::GET_PRI_KEY, OP::ORMVALE}) {
    for (int bits : o.sizes) {
      CALLER c(op, bits);
      // C_GetPriKey takes the recipient sizes of the header only (no
      // 1536-bit key, for one).
      if (!c.ours()) {
        std::printf("%-12s %5d   refused by the library\n", op_name(op), bits);
        continue;
      }
      const INTERLEAVED r = interleaved(c, o.seconds);
      ratio[{static_cast<int>(op), bits}] = r.ours_us / r.peer_us;
      std::printf("%-12s %5d %10.1f %12.1f %7.2f\n", op_name(op), bits, r.ours_us, r.peer_us, r.ours_us / r.peer_us);
      std::fflush(stdout);
    }
  }
  // The four ratios of the goals, when their rows ran.
  std::string four;
  for (OP op : {OP::GET_PRI_KEY, OP::ORMVALE})
    for (int bits : {2048, 1024}) {
      auto it = ratio.find({static_cast<int>(op), bits});
      if (it == ratio.end()) continue;
      char item[64];
      std::snprintf(item, sizeof item, "  %s %d %.2f", op_name(op), bits, it->second);
      four += item;
    }
  if (!four.empty()) std::printf("ratios:%s\n", four.c_str());
}

void thread_table(const Options &o) {
  std::printf("\n%-12s %5s %7s %14s %16s %9s %9s %9s   (calls per second, in rounds, fake device)\n", "operation",
              "bits", "threads", "ours calls/s", "OpenSSL calls/s", "ours x", "OpenSSL x", "ratio");
  for (OP op : {OP::GET_PRI_KEY, OP::ORMVALE}) {
    // Each side's throughput over its own first row, and (the median
    // over the rounds of) ours over OpenSSL's scaling.
    for (const THREAD_ROW &r : thread_rows(op, o.thread_bits, o.threads, o.seconds))
      std::printf("%-12s %5d %7d %14.0f %16.0f %9.2f %9.2f %9.2f\n", op_name(op), o.thread_bits, r.threads, r.ours_cps,
                  r.peer_cps, r.ours_x, r.peer_x, r.ratio);
    std::fflush(stdout);
  }
}

// The kernel family that a 2048-bit modulus's set-up chooses: the one the
// processor and ORMVALE_CPU leave this library.
std::int32_t kernel_family() {
  ct_limb m[CT_MAX_LIMBS];
  for (ct_limb &limb : m) limb = ~ct_limb(0);
  MONT_MODULUS mm;
  mont_setup_public(&mm, m, CT_MAX_LIMBS);
  return mm.ops->kernel;
}

}  // namespace

int main(int argc, char **argv) {
  const Options o = parse(argc, argv);
  apply_kernel_choice(o, argv);
  const char *ours_mask = std::getenv("ORMVALE_CPU");
  const char *peer_mask = std::getenv("OPENSSL_ia32cap");
  const std::int32_t k = kernel_family();
  std::printf("kernel: %s (ORMVALE_CPU=%s, OPENSSL_ia32cap=%s)\n", kernel_name(k),
              ours_mask != nullptr ? ours_mask : "unset", peer_mask != nullptr ? peer_mask : "unset");
  if (o.kernel != "auto" && o.kernel != kernel_name(k))
    std::printf("note: --kernel=%s asked for, but this build and processor run %s\n", o.kernel.c_str(), kernel_name(k));
  if (o.size_rows) size_table(o);
  if (o.thread_rows) thread_table(o);
  return 0;
}
