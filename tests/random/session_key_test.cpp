// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "random/md5.h"
#include "random/session_key.h"
#include "status_print.h"

#if defined(_WIN32)
#define popen _popen
#define pclose _pclose
#endif

namespace {

// Seams that fix, count and vary the three inputs of every pass.
struct CALLS {
  int clock = 0;
  int rand = 0;
  int os = 0;
  int clock_fails_at = 0;  // 1-based call that fails; 0 for none
  int os_fails_at = 0;
};
CALLS g_calls;

// The clock text of pass p: the seconds move on with every pass.
std::string text_of_pass(int p) {
  char text[32];
  std::snprintf(text, sizeof text, "Thu Mar  5 09:04:%02d 2026\n", p % 60);
  return text;
}
RANDOM_STATUS test_clock(char text[CLOCK_TEXT_SIZE]) {
  if (++g_calls.clock == g_calls.clock_fails_at) return RANDOM_ERR_NOT_SEEDED;
  std::memcpy(text, text_of_pass(g_calls.clock).c_str(), CLOCK_TEXT_SIZE);
  return RANDOM_OK;
}

// Wider than 15 bits, so all four seed bytes carry it.
std::uint32_t rand_of_pass(int p) { return 0x12345678u + static_cast<std::uint32_t>(p) * 0x01010101u; }
int test_rand() { return static_cast<int>(rand_of_pass(++g_calls.rand)); }

std::vector<std::uint8_t> os_of_pass(int p) { return test_bytes(SESSION_OS_BYTES_LEN, static_cast<std::uint32_t>(p)); }
std::int32_t test_os(std::uint8_t *out, std::uint32_t len) {
  if (++g_calls.os == g_calls.os_fails_at) return 1;
  if (len != SESSION_OS_BYTES_LEN) return 1;
  const auto bytes = os_of_pass(g_calls.os);
  std::memcpy(out, bytes.data(), len);
  return 0;
}

// What pass p must produce:
// MD5((MD5(seed) + MD5(os bytes) + 1) mod 2^128), seed = rand value
// little-endian || characters 4 to 19 of the clock text.
Block expected_piece(int p) {
  std::uint8_t seed[SESSION_SEED_LEN];
  const std::uint32_t v = rand_of_pass(p);
  for (unsigned i = 0; i < 4; ++i) seed[i] = static_cast<std::uint8_t>(v >> (8 * i));
  std::memcpy(seed + 4, text_of_pass(p).c_str() + 4, 16);
  const auto os = os_of_pass(p);
  return openssl_md5(add128(openssl_md5(seed, sizeof seed), openssl_md5(os.data(), os.size()), 1));
}

class SessionKey : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = CALLS{};
    session_key_set_clock_source(test_clock);
    session_key_set_rand_source(test_rand);
    os_random_set_source(test_os);
  }
  void TearDown() override {
    session_key_set_clock_source(nullptr);
    session_key_set_rand_source(nullptr);
    os_random_set_source(nullptr);
  }
};

TEST_F(SessionKey, EachPieceComesFromAPassOfItsOwn) {
  for (std::uint32_t length : {0u, 1u, 15u, 16u, 20u, 32u, 33u}) {
    g_calls = CALLS{};
    std::vector<std::uint8_t> out(length + 16, 0xa5);
    ASSERT_EQ(make_session_key(length, out.data()), RANDOM_OK) << "length " << length;

    const int passes = static_cast<int>((length + 15) / 16);
    EXPECT_EQ(g_calls.clock, passes) << "length " << length;
    EXPECT_EQ(g_calls.rand, passes) << "length " << length;
    EXPECT_EQ(g_calls.os, passes) << "length " << length;

    std::vector<std::uint8_t> want;
    for (int p = 1; p <= passes; ++p) {
      const Block piece = expected_piece(p);
      want.insert(want.end(), piece.begin(), piece.end());
    }
    want.resize(length);
    want.resize(length + 16, 0xa5);  // nothing written past the key
    EXPECT_EQ(hex(out.data(), out.size()), hex(want.data(), want.size())) << "length " << length;
  }
}

TEST_F(SessionKey, FailingOsSourceLeavesNoKey) {
  for (int fail_at : {1, 2, 3}) {
    g_calls = CALLS{};
    g_calls.os_fails_at = fail_at;
    std::vector<std::uint8_t> out(33 + 4, 0xa5);
    EXPECT_EQ(make_session_key(33, out.data()), RANDOM_ERR_NOT_SEEDED) << "failing pass " << fail_at;
    EXPECT_EQ(g_calls.clock, fail_at) << "no pass after the failing one";
    for (std::size_t i = 0; i < 33; ++i) ASSERT_EQ(out[i], 0) << "key byte " << i << ", failing pass " << fail_at;
    for (std::size_t i = 33; i < out.size(); ++i) ASSERT_EQ(out[i], 0xa5) << "past the key";
  }
}

TEST_F(SessionKey, UnreadableClockLeavesNoKey) {
  g_calls.clock_fails_at = 2;
  std::uint8_t out[20];
  std::memset(out, 0xa5, sizeof out);
  EXPECT_EQ(make_session_key(20, out), RANDOM_ERR_NOT_SEEDED);
  EXPECT_EQ(g_calls.os, 1);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0);
}

TEST(SessionKeyReal, SystemSourcesGiveFreshKeys) {
  std::uint8_t a[SESSION_KEY_LEN], b[SESSION_KEY_LEN], zero[SESSION_KEY_LEN] = {};
  ASSERT_EQ(make_session_key(SESSION_KEY_LEN, a), RANDOM_OK);
  ASSERT_EQ(make_session_key(SESSION_KEY_LEN, b), RANDOM_OK);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
}

#if !defined(_WIN32)
// The text must be ctime's to the character, the day of month padded with
// a space.  Days from late 2023 to early 2026 at shifting times of day
// cover every weekday, month and day of month.
TEST(ClockText, MatchesCtime) {
  for (std::time_t t = 1700000000; t < 1700000000 + 800 * 86400; t += 86400 + 3607) {
    char ours[CLOCK_TEXT_SIZE];
    char theirs[64];
    ASSERT_EQ(clock_text(t, ours), RANDOM_OK);
    ASSERT_NE(ctime_r(&t, theirs), nullptr);
    ASSERT_STREQ(ours, theirs) << "time " << t;
  }
}
#endif

// Two processes started in the same second: with the clock pinned and the
// pseudo-random sequence starting over in each, only the operating
// system's bytes tell their keys apart.
std::string run_helper(const char *arg) {
  const std::string cmd = std::string("\"") + SESSION_KEY_HELPER + "\" " + arg;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  const int status = pclose(p);
  if (!got || status != 0) return "helper failed";
  std::string s(line);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(SessionKeyProcesses, TwoProcessesInTheSameSecondDrawDifferentKeys) {
  for (const char *arg : {"same-second", "real-clock"}) {
    const std::string a = run_helper(arg);
    const std::string b = run_helper(arg);
    ASSERT_EQ(a.size(), 32u) << arg << ": " << a;
    ASSERT_EQ(b.size(), 32u) << arg << ": " << b;
    EXPECT_NE(a, b) << arg;
  }
}

}  // namespace
