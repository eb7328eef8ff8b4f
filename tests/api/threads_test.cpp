// SPDX-License-Identifier: Apache-2.0
// The exports called from several threads at once while another thread
// closes and reopens the device session over and over: run under
// ThreadSanitizer (the threads stage) this reports no race, and in any
// build no envelope and no transfer that the library reported done is
// lost or garbled.  And while one thread's device call hangs, the calls
// that the library refuses without the device still return.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ormvale.h"
#include "tests/fake/qmcsp_fake.h"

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
    // A file of this test's own: CTest runs the tests of this suite in
    // parallel processes, and on Windows one cannot remove a file that
    // another still holds open.
    pin_file_ =
        (std::filesystem::temp_directory_path() /
         ("ormvale-threads-pin-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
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
struct SEALED {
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

  std::vector<std::vector<SEALED>> sealed(WORKERS);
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
    for (const SEALED &s : sealed[static_cast<std::size_t>(w)]) {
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

// Calls that the library refuses on their arguments alone, without the
// device, each with the status it must give.
struct Refused {
  const char *what;
  std::int32_t (*call)();
  std::int32_t status;
};

const Refused REFUSED[] = {
    {"C_GetPriKey with a 1-byte recipient key",
     [] {
       const std::uint8_t key[1] = {0x30}, block[64] = {}, wrapped[32] = {};
       std::uint8_t out[32];
       std::uint32_t out_len = 0;
       return C_GetPriKey(0, key, sizeof key, block, sizeof block, wrapped, sizeof wrapped, out, &out_len);
     },
     ORMVALE_RECOVER_ERR_KEY},
    {"C_Ormvale with a recipient key longer than any",
     [] {
       static const Bytes key(ORMVALE_RECIPIENT_KEY_DER_MAX + 1, 0x30);
       const std::uint8_t envelope[16] = {};
       std::uint8_t block[ORMVALE_WRAPPED_SESSION_KEY_MAX], wrapped[ORMVALE_WRAPPED_PRIVATE_KEY_MAX];
       std::uint32_t block_len = 0, wrapped_len = 0;
       return C_Ormvale(0, key.data(), static_cast<std::uint32_t>(key.size()), envelope, sizeof envelope, block,
                        &block_len, wrapped, &wrapped_len);
     },
     1},
    {"C_GenKeyPair for 2048 bits",
     [] {
       std::uint8_t pub[ORMVALE_PUBLIC_DER_LEN], env[ORMVALE_KEY_ENVELOPE_MAX];
       std::uint32_t pub_len = 0, env_len = 0;
       return C_GenKeyPair(0, 0, 2048, pub, &pub_len, env, &env_len);
     },
     1},
    {"C_EncMsgAppMasterKeyCur with 4096 bytes",
     [] {
       static const Bytes plain(ORMVALE_PLAINTEXT_MAX + 1, 0x41);
       std::uint8_t env[ORMVALE_ENVELOPE_MAX];
       std::uint32_t env_len = 0;
       return C_EncMsgAppMasterKeyCur(env, &env_len, plain.data(), static_cast<std::uint32_t>(plain.size()));
     },
     1},
    {"C_DecMsgAppMasterKeyCur with 15 bytes",
     [] {
       const std::uint8_t env[15] = {};
       std::uint8_t plain[16];
       std::uint32_t plain_len = 0;
       return C_DecMsgAppMasterKeyCur(plain, &plain_len, env, sizeof env);
     },
     1},
};

TEST_F(Threads, RefusedCallsReturnWhileADeviceCallHangs) {
  ASSERT_EQ(C_InitDevice(), 0);
  fake_hold_calls(FAKE_ENC_MASTER, 1);
  const std::uint8_t plain[20] = {1, 2, 3};
  std::uint8_t envelope[32];
  std::uint32_t envelope_len = 0;
  std::thread hung([&] { EXPECT_EQ(C_EncMsgAppMasterKeyCur(envelope, &envelope_len, plain, sizeof plain), 0); });
  while (fake_held_calls() == 0) std::this_thread::yield();

  // Each refused call must come back while the device call still hangs.
  // The bound only turns a call that waits for the device (as it would
  // behind a lock held across the whole export) into a failure instead of
  // a hang; no call comes near it.
  struct OUTCOME {
    std::int32_t status;
    bool device_still_hung;
  };
  auto refused = std::async(std::launch::async, [] {
    std::vector<OUTCOME> outcomes;
    for (const Refused &r : REFUSED) outcomes.push_back({r.call(), fake_held_calls() == 1});
    return outcomes;
  });
  const bool returned = refused.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  fake_hold_calls(FAKE_ENC_MASTER, 0);
  hung.join();
  EXPECT_TRUE(returned);
  const std::vector<OUTCOME> outcomes = refused.get();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(REFUSED[i].what);
    EXPECT_EQ(outcomes[i].status, REFUSED[i].status);
    EXPECT_TRUE(outcomes[i].device_still_hung);
  }
  EXPECT_EQ(envelope_len, 32u);  // the held call went on as usual once let go
  EXPECT_EQ(fake_calls_of(FAKE_GENERATE_RSA_KEY_PAIR), 0u);
  EXPECT_EQ(C_EndDevice(), 0);
}

}  // namespace
