// SPDX-License-Identifier: Apache-2.0
// The exports called from several threads at once while another thread
// closes and reopens the device session over and over.  Every call is
// serialised by the library's lock: run under ThreadSanitizer (the
// threads stage) this reports no race, and in any build no envelope and
// no transfer that the library reported done is lost or garbled.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ormvale.h"
#include "qmcsp/fake/qmcsp_fake.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int WORKERS = 4;
constexpr int ROUNDS = 60;  // per worker
constexpr int CHURN = 40;   // C_EndDevice/C_InitDevice pairs
constexpr int TRANSFER_EVERY = 6;

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_reset();
    pin_file_ = (std::filesystem::temp_directory_path() /
                 ("ormvale-threads-pin-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
                    .string();
    std::filesystem::remove(pin_file_);
    {
      std::ofstream out(pin_file_, std::ios::binary);
      out << FAKE_DEFAULT_PIN;
    }
#if !defined(_WIN32)
    ASSERT_EQ(chmod(pin_file_.c_str(), 0600), 0);
    setenv("ORMVALE_PIN_FILE", pin_file_.c_str(), 1);
#else
    _putenv_s("ORMVALE_PIN_FILE", pin_file_.c_str());
#endif
  }
  void TearDown() override { std::filesystem::remove(pin_file_); }

  std::string pin_file_;
};

// One envelope a worker was told was sealed.
struct Sealed {
  Bytes plain, envelope;
};

Bytes message(int worker, int round) {
  Bytes m(static_cast<std::size_t>(17 + (worker * 31 + round * 7) % 200));
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(worker * 64 + round + i);
  return m;
}

TEST_F(Threads, CallsFromManyThreadsWithSessionChurnLoseNothing) {
  ASSERT_EQ(C_InitDevice(), 0);

  // A key pair whose own public key serves as the transfers' recipient: its
  // private key DER (the envelope's content) then recovers them.
  Bytes pub(ORMVALE_PUBLIC_DER_LEN), env(ORMVALE_KEY_ENVELOPE_MAX), priv(ORMVALE_ENVELOPE_MAX);
  std::uint32_t pub_len = 0, env_len = 0, priv_len = 0;
  ASSERT_EQ(C_GenKeyPair(0, 0, 1024, pub.data(), &pub_len, env.data(), &env_len), 0);
  ASSERT_EQ(C_DecMsgAppMasterKeyCur(priv.data(), &priv_len, env.data(), env_len), 0);
  pub.resize(pub_len);
  env.resize(env_len);
  priv.resize(priv_len);

  std::vector<std::vector<Sealed>> sealed(WORKERS);
  std::vector<int> transfers_done(WORKERS, 0);
  std::vector<int> transfers_wrong(WORKERS, 0);
  std::atomic<bool> churn_failed{false};
  std::atomic<bool> churn_done{false};

  std::vector<std::thread> threads;
  for (int w = 0; w < WORKERS; ++w) {
    threads.emplace_back([&, w] {
      // At least ROUNDS rounds, and on until the churn is over and this
      // worker has sealed an envelope: after the churn the session stays
      // open, so every worker's check below has something to check however
      // the scheduler ran the threads.
      const auto &mine = sealed[static_cast<std::size_t>(w)];
      for (int r = 0; r < ROUNDS || !churn_done || (mine.empty() && !churn_failed); ++r) {
        const Bytes plain = message(w, r);
        Bytes envelope(ORMVALE_ENVELOPE_MAX);
        std::uint32_t envelope_len = 0;
        // A call between a C_EndDevice and the next C_InitDevice finds no
        // session and fails: that is allowed, a lost success is not.
        if (C_EncMsgAppMasterKeyCur(envelope.data(), &envelope_len, plain.data(),
                                    static_cast<std::uint32_t>(plain.size())) == 0) {
          envelope.resize(envelope_len);
          sealed[static_cast<std::size_t>(w)].push_back({plain, envelope});
        }
        if (r % TRANSFER_EVERY != 0) continue;
        Bytes block(ORMVALE_WRAPPED_SESSION_KEY_MAX), wrapped(ORMVALE_WRAPPED_PRIVATE_KEY_MAX);
        std::uint32_t block_len = 0, wrapped_len = 0;
        if (C_Ormvale(0, pub.data(), pub_len, env.data(), env_len, block.data(), &block_len, wrapped.data(),
                      &wrapped_len) != 0)
          continue;
        Bytes recovered(wrapped_len);
        std::uint32_t recovered_len = 0;
        const std::int32_t status = C_GetPriKey(0, priv.data(), priv_len, block.data(), block_len, wrapped.data(),
                                                wrapped_len, recovered.data(), &recovered_len);
        if (status == ORMVALE_RECOVER_ERR_CIPHERTEXT) continue;  // the session was closed just then
        recovered.resize(status == ORMVALE_RECOVER_OK ? recovered_len : 0);
        if (status == ORMVALE_RECOVER_OK && recovered == priv) ++transfers_done[static_cast<std::size_t>(w)];
        else ++transfers_wrong[static_cast<std::size_t>(w)];
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < CHURN; ++i) {
      if (C_EndDevice() != 0 || C_InitDevice() != 0) churn_failed = true;
      std::this_thread::yield();
    }
    churn_done = true;
  });
  for (std::thread &t : threads) t.join();

  EXPECT_FALSE(churn_failed);
  EXPECT_EQ(fake_open_sessions(), 1u);  // every session the churn opened, it closed

  // Every envelope reported sealed opens, in the last session, to exactly
  // its plaintext; every transfer reported done recovered the key.
  std::size_t envelopes = 0;
  for (int w = 0; w < WORKERS; ++w) {
    SCOPED_TRACE(w);
    EXPECT_EQ(transfers_wrong[static_cast<std::size_t>(w)], 0);
    EXPECT_FALSE(sealed[static_cast<std::size_t>(w)].empty());
    for (const Sealed &s : sealed[static_cast<std::size_t>(w)]) {
      Bytes back(s.envelope.size());
      std::uint32_t back_len = 0;
      ASSERT_EQ(C_DecMsgAppMasterKeyCur(back.data(), &back_len, s.envelope.data(),
                                        static_cast<std::uint32_t>(s.envelope.size())),
                0);
      back.resize(back_len);
      EXPECT_EQ(back, s.plain);
      ++envelopes;
    }
  }
  std::printf("sealed %zu envelopes under churn\n", envelopes);
  EXPECT_EQ(C_EndDevice(), 0);
}

}  // namespace
