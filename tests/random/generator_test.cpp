// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oracle.h"
#include "random/generator.h"
#include "status_print.h"

namespace {

// Checks the random generator against a model built from OpenSSL's MD5 and GMP sums. random_init
// leaves a zero counter and 16 seed bytes still needed; random_update adds the MD5 of its input to
// the 128-bit counter and lowers seed_needed; random_generate hands out the MD5 of the counter,
// stepping it by one for each block made and keeping the unread tail, whose length is output_left.
// Tests of the stream read the counter from the record, compute what it must give with
// expected_stream and compare. Two records seeded alike must give equal bytes.
Block counter_of(const RANDOM_STATE &st) {
  Block b{};
  std::memcpy(b.data(), st.counter, b.size());
  return b;
}

// A record after random_init and one random_update with the given bytes.
RANDOM_STATE seeded(const std::vector<std::uint8_t> &seed) {
  RANDOM_STATE st;
  std::memset(&st, 0x5c, sizeof st);  // every byte defined, none zero
  // ASSERT_EQ returns from the function without a value, which a helper that returns a record
  // can't do, so EXPECT_EQ is used here.
  EXPECT_EQ(random_init(&st), RANDOM_OK);
  EXPECT_EQ(random_update(&st, seed.data(), static_cast<std::uint32_t>(seed.size())), RANDOM_OK);
  return st;
}

// The stream a generator with counter c hands out: MD5(c) || MD5(c + 1) || ...
std::vector<std::uint8_t> expected_stream(const Block &c, std::size_t blocks) {
  std::vector<std::uint8_t> s;
  for (std::size_t i = 0; i < blocks; ++i) {
    const Block d = openssl_md5(plus(c, i));
    s.insert(s.end(), d.begin(), d.end());
  }
  return s;
}

TEST(Generator, RefusesOutputUntilSixteenSeedBytes) {
  RANDOM_STATE st;
  std::memset(&st, 0x5c, sizeof st);
  ASSERT_EQ(random_init(&st), RANDOM_OK);
  EXPECT_EQ(st.seed_needed, 16u);
  EXPECT_EQ(counter_of(st), Block{});
  EXPECT_EQ(st.output_left, 0u);

  const auto refuses = [&](const char *when) {
    // Even a request for 0 bytes is refused while seed bytes are missing; it does not pass as a
    // request with nothing to do.
    for (std::uint32_t wanted : {0u, 1u, 16u, 40u}) {
      std::uint8_t out[40];
      std::memset(out, 0xa5, sizeof out);
      RANDOM_STATE before;
      std::memcpy(&before, &st, sizeof st);
      EXPECT_EQ(random_generate(out, wanted, &st), RANDOM_ERR_NOT_SEEDED) << when << ", " << wanted << " bytes";
      EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0) << when << ": record changed";
      for (std::uint8_t b : out) ASSERT_EQ(b, 0xa5) << when << ": output written";
    }
  };
  refuses("after init");

  const auto seed = test_bytes(16);
  ASSERT_EQ(random_update(&st, seed.data(), 15), RANDOM_OK);
  EXPECT_EQ(st.seed_needed, 1u);
  refuses("after 15 seed bytes");

  ASSERT_EQ(random_update(&st, seed.data() + 15, 1), RANDOM_OK);
  EXPECT_EQ(st.seed_needed, 0u);
  // The counter starts at zero, so it now holds the sum of two digests, one for each update, and
  // not the digest of the 16 bytes taken together.
  const Block c = add128(openssl_md5(seed.data(), 15), openssl_md5(seed.data() + 15, 1));
  ASSERT_EQ(counter_of(st), c);
  std::uint8_t out[8];
  ASSERT_EQ(random_generate(out, sizeof out, &st), RANDOM_OK);
  EXPECT_EQ(hex(out, sizeof out), hex(expected_stream(c, 1).data(), 8));
}

TEST(Generator, UpdateAddsTheDigestToTheCounterModulo2To128) {
  RANDOM_STATE st;
  ASSERT_EQ(random_init(&st), RANDOM_OK);

  // Zero bytes add the digest of the empty string and count for nothing.
  ASSERT_EQ(random_update(&st, nullptr, 0), RANDOM_OK);
  EXPECT_EQ(hex(counter_of(st)), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(st.seed_needed, 16u);

  // Successive digests sum with carries between bytes and, past 2^128,
  // out of byte 0 (checked against GMP).  seed_needed stops at 0.
  Block want = openssl_md5(nullptr, 0);
  const std::uint32_t lengths[] = {5, 3, 20, 1, 64};
  // 16 - 5 = 11 and 11 - 3 = 8; the 20 bytes that follow exceed the 8 still needed, so the count
  // stops at 0 instead of wrapping around.
  const std::uint32_t needed[] = {11, 8, 0, 0, 0};
  for (unsigned i = 0; i < 5; ++i) {
    const auto in = test_bytes(lengths[i], i + 1);
    ASSERT_EQ(random_update(&st, in.data(), lengths[i]), RANDOM_OK);
    want = add128(want, openssl_md5(in.data(), in.size()));
    ASSERT_EQ(counter_of(st), want) << "update " << i;
    EXPECT_EQ(st.seed_needed, needed[i]) << "update " << i;
  }
}

TEST(Generator, StreamIsMd5OfSuccessiveCounterValues) {
  RANDOM_STATE st = seeded(test_bytes(20));
  const Block c = counter_of(st);
  std::vector<std::uint8_t> out(64);
  ASSERT_EQ(random_generate(out.data(), 64, &st), RANDOM_OK);
  EXPECT_EQ(out, expected_stream(c, 4));
  EXPECT_EQ(counter_of(st), plus(c, 4));
  EXPECT_EQ(st.output_left, 0u);

  RANDOM_STATE twin = seeded(test_bytes(20));
  std::vector<std::uint8_t> again(64);
  ASSERT_EQ(random_generate(again.data(), 64, &twin), RANDOM_OK);
  EXPECT_EQ(again, out);
}

TEST(Generator, SplitRequestsGiveTheSameStream) {
  const auto seed = test_bytes(17);
  const auto want = expected_stream(counter_of(seeded(seed)), 4);
  // Each split adds up to 64, the size of got. In {10, 22, 32} the first request leaves 6 bytes,
  // and 22 takes those and one whole block; in {1, 15, 1, 47} the 15 ends exactly on a block
  // boundary; the zeros must not disturb the position.
  const std::vector<std::vector<std::uint32_t>> splits = {
      {10, 22, 32}, {16, 16, 16, 16}, {1, 15, 1, 47}, {0, 20, 0, 44}, {63, 1}, {17, 47}, {6, 10, 16, 0, 32},
  };
  for (const auto &split : splits) {
    RANDOM_STATE st = seeded(seed);
    std::vector<std::uint8_t> got(64);
    std::size_t at = 0;
    for (std::uint32_t n : split) {
      ASSERT_EQ(random_generate(got.data() + at, n, &st), RANDOM_OK);
      at += n;
    }
    EXPECT_EQ(got, want) << "split starting with " << split[0] << ", " << split[1];
  }
}

TEST(Generator, RequestOfExactlyTheUnreadBytesMakesNoBlock) {
  RANDOM_STATE st = seeded(test_bytes(16));
  const Block c = counter_of(st);
  const auto want = expected_stream(c, 2);
  std::uint8_t out[16];

  ASSERT_EQ(random_generate(out, 10, &st), RANDOM_OK);
  EXPECT_EQ(st.output_left, 6u);
  // The counter steps when a block is made, not when its last byte is read: 10 of 16 bytes are out
  // and it already stands at c + 1.
  EXPECT_EQ(counter_of(st), plus(c, 1));

  ASSERT_EQ(random_generate(out, 6, &st), RANDOM_OK);
  EXPECT_EQ(hex(out, 6), hex(want.data() + 10, 6));
  EXPECT_EQ(st.output_left, 0u);
  EXPECT_EQ(counter_of(st), plus(c, 1)) << "no new block for the exact tail";

  ASSERT_EQ(random_generate(out, 1, &st), RANDOM_OK);
  EXPECT_EQ(out[0], want[16]);
  EXPECT_EQ(st.output_left, 15u);
  EXPECT_EQ(counter_of(st), plus(c, 2));
}

// A skip drops the unread tail and one whole block of the stream, as a
// request of that many bytes would, from a fresh record or one part way
// through a block; unseeded, it changes nothing.
TEST(Generator, SkipDropsTheTailAndOneBlock) {
  const auto seed = test_bytes(16);
  const auto want = expected_stream(counter_of(seeded(seed)), 4);
  for (std::uint32_t read_first : {0u, 5u, 16u}) {
    SCOPED_TRACE(read_first);
    RANDOM_STATE st = seeded(seed);
    std::uint8_t out[32];
    ASSERT_EQ(random_generate(out, read_first, &st), RANDOM_OK);
    ASSERT_EQ(random_skip_block(&st), RANDOM_OK);
    EXPECT_EQ(st.output_left, 0u);
    ASSERT_EQ(random_generate(out, 20, &st), RANDOM_OK);
    // Rounds read_first up to a whole block and adds the skipped one: 0 gives 16, while 5 gives 20
    // / 16 * 16 + 16 = 32, and 16 gives 32 too. The furthest byte compared is 51, within the 64 of
    // want.
    const std::size_t next = (read_first + 15) / 16 * 16 + 16;  // after the skipped block
    EXPECT_EQ(hex(out, 20), hex(want.data() + next, 20));
  }
  RANDOM_STATE unseeded;
  ASSERT_EQ(random_init(&unseeded), RANDOM_OK);
  const RANDOM_STATE before = unseeded;
  EXPECT_EQ(random_skip_block(&unseeded), RANDOM_ERR_NOT_SEEDED);
  EXPECT_EQ(std::memcmp(&before, &unseeded, sizeof before), 0);
}

TEST(Generator, UpdateAfterOutputMixesIntoLaterBlocksOnly) {
  RANDOM_STATE st = seeded(test_bytes(16));
  const Block c = counter_of(st);
  std::uint8_t out[22];
  ASSERT_EQ(random_generate(out, 10, &st), RANDOM_OK);
  const auto extra = test_bytes(5, 99);
  ASSERT_EQ(random_update(&st, extra.data(), 5), RANDOM_OK);
  EXPECT_EQ(st.output_left, 6u);

  // The unread tail of the old block comes first, then MD5 of the mixed counter.
  ASSERT_EQ(random_generate(out, 22, &st), RANDOM_OK);
  // The first block had already moved the counter to c + 1, so the new digest is added to that
  // value and not to c.
  const Block mixed = add128(plus(c, 1), openssl_md5(extra.data(), extra.size()));
  EXPECT_EQ(hex(out, 6), hex(expected_stream(c, 1).data() + 10, 6));
  EXPECT_EQ(hex(out + 6, 16), hex(openssl_md5(mixed)));
  EXPECT_EQ(counter_of(st), plus(mixed, 1));
}

TEST(Generator, CounterStepCarries) {
  struct CASE {
    const char *name;
    Block before, after;
  };
  const CASE cases[] = {
      {"last byte 255 carries into the byte before it",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0xff},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x00}},
      {"last byte 0 changes alone",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xab, 0x00},
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xab, 0x01}},
      {"a carry runs up to byte 0",
       {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"sixteen bytes of 255 wrap to zero",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       {}},
  };
  for (const CASE &k : cases) {
    RANDOM_STATE st{};
    // Setting the counter directly skips seeding, as no seed could practically be found whose
    // digest gives these values. With seed_needed 0 the record counts as seeded, and with
    // output_left 0 the request has to make a new block.
    std::memcpy(st.counter, k.before.data(), 16);  // seed_needed and output_left are 0
    std::uint8_t out[16];
    ASSERT_EQ(random_generate(out, 16, &st), RANDOM_OK) << k.name;
    EXPECT_EQ(hex(out, 16), hex(openssl_md5(k.before))) << k.name;
    EXPECT_EQ(counter_of(st), k.after) << k.name;
  }
}

TEST(Generator, FinalZeroesTheWholeRecord) {
  RANDOM_STATE st = seeded(test_bytes(32));
  std::uint8_t out[5];
  ASSERT_EQ(random_generate(out, 5, &st), RANDOM_OK);
  // Seeding left seed_needed at 0, which would look cleared even if random_final skipped it; 3
  // makes the check tell. The 5 bytes read above likewise leave output_left at 11, not 0.
  st.seed_needed = 3;
  random_final(&st);
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(&st);
  for (std::size_t i = 0; i < sizeof st; ++i) ASSERT_EQ(bytes[i], 0) << "record byte " << i;
}

}  // namespace
