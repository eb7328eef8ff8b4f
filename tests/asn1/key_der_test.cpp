// SPDX-License-Identifier: Apache-2.0
// PKCS#1 key DER forms on hand-made records and DER: layout, size rules,
// structure faults, allocation failures.  The OpenSSL oracle on real keys
// is in key_der_openssl_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "asn1/der.h"
#include "asn1/key_der.h"
#include "asn1_test_util.h"
#include "common/heap.h"

using namespace asn1_test;

namespace {

// Checks the key encoders and decoders on records and DER assembled by hand, comparing whole
// records and whole encodings byte for byte. One PRIVATE_VALUES feeds both private_record and
// private_der, so each form can serve as the expected result for the other. Decode targets start
// out filled with 0xA5: a success must then have written every byte, and a failure none. The
// codec's log is state shared by all calls, and failing cases compare its exact lines. The last
// part drives the same four operations through sweep, which makes their heap allocations fail one
// after another.
constexpr std::uint8_t UNTOUCHED = 0xA5;

// Clearing with memset also sets any padding bytes, which same() compares along with the fields.
template <typename Record>
Record zero_record() {
  Record r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// A byte that a decoder skips stays 0xA5 and so differs from the zero-based record a test expects.
template <typename Record>
Record untouched_record() {
  Record r;
  std::memset(&r, UNTOUCHED, sizeof r);
  return r;
}

// Meaningful only when both records began as a full memset, as they do with zero_record and
// untouched_record; otherwise indeterminate bytes could make equal keys differ.
template <typename Record>
bool same(const Record &a, const Record &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Right-aligns a big-endian value in its fixed-width field with zeros ahead: the three bytes of
// E65537 land at offsets 253 to 255 of a 256-byte exponent. An empty value leaves the field all
// zero. The ASSERT returns from put alone, so after an oversized value the test is marked failed
// but the caller carries on.
template <std::size_t N>
void put(std::uint8_t (&field)[N], const Bytes &value) {
  ASSERT_LE(value.size(), N);
  std::memset(field, 0, N);
  std::memcpy(field + N - value.size(), value.data(), value.size());
}

const Bytes E65537{0x01, 0x00, 0x01};

// Starts with a buffer of the maximum size and cuts it to the length reported. The check is an
// EXPECT because GoogleTest's fatal ASSERT macros need a function that returns void.
Bytes encode(const RSA_PUBLIC_KEY &key) {
  Bytes out(KEY_DER_PUBLIC_MAX);
  std::uint32_t len = 0;
  EXPECT_EQ(encode_public_key(&key, out.data(), &len), DER_OK);
  out.resize(len);
  return out;
}

Bytes encode(const RSA_PRIVATE_KEY &key) {
  Bytes out(KEY_DER_PRIVATE_MAX);
  std::uint32_t len = 0;
  EXPECT_EQ(encode_private_key(&key, out.data(), &len), DER_OK);
  out.resize(len);
  return out;
}

// The nine values of a private key, as the DER INTEGER contents.
struct PRIVATE_VALUES {
  // Big-endian magnitudes without a sign octet. private_elements adds the 0x00 where it is needed,
  // while put copies the same bytes unchanged into a record.
  Bytes n, e, d, p, q, dp, dq, qinv;
};

// Not a real RSA key: only lengths and top bits matter here. For a 128-byte modulus, d has 127
// bytes, dq 63 and the other halves 64, so the shorter values need an extra zero ahead in the
// record. Start bytes lie on both sides of 0x80, so some INTEGERs need a sign octet and others do
// not.
PRIVATE_VALUES values_for(std::size_t modulus_len) {
  const std::size_t half = modulus_len / 2;
  return {ramp(modulus_len, 0xC0), E65537,           ramp(modulus_len - 1, 0x51), ramp(half, 0xE1),
          ramp(half, 0xD1),        ramp(half, 0x31), ramp(half - 1, 0x21),        ramp(half, 0x91)};
}

// INTEGER contents of a magnitude: a 0x00 ahead of a top bit.
Bytes positive(const Bytes &v) { return !v.empty() && v[0] >= 0x80 ? cat({{0x00}, v}) : v; }

// The version comes in as a complete element, tag and length included, so that a test can pass a
// wrong tag or an empty INTEGER. The order is the order of the elements in the DER.
std::vector<Bytes> private_elements(const Bytes &version, const PRIVATE_VALUES &v) {
  return {version,
          integer(positive(v.n)),
          integer(positive(v.e)),
          integer(positive(v.d)),
          integer(positive(v.p)),
          integer(positive(v.q)),
          integer(positive(v.dp)),
          integer(positive(v.dq)),
          integer(positive(v.qinv))};
}

Bytes sequence_of(const std::vector<Bytes> &elements) {
  Bytes content;
  for (const Bytes &e : elements) content = cat({content, e});
  return tlv(0x30, content);
}

// The extra elements go behind the coefficient but inside the SEQUENCE, so the outer length covers
// them and they are not trailing bytes.
Bytes private_der(const Bytes &version, const PRIVATE_VALUES &v, std::initializer_list<Bytes> extra = {}) {
  std::vector<Bytes> elements = private_elements(version, v);
  elements.insert(elements.end(), extra.begin(), extra.end());
  return sequence_of(elements);
}

// bits is given by the caller and not worked out from v.n, so the expected size stays independent
// of the decoder's own calculation.
RSA_PRIVATE_KEY private_record(std::uint32_t bits, const PRIVATE_VALUES &v) {
  RSA_PRIVATE_KEY r = zero_record<RSA_PRIVATE_KEY>();
  r.bits = bits;
  put(r.modulus, v.n);
  put(r.publicExponent, v.e);
  put(r.privateExponent, v.d);
  put(r.prime1, v.p);
  put(r.prime2, v.q);
  put(r.exponent1, v.dp);
  put(r.exponent2, v.dq);
  put(r.coefficient, v.qinv);
  return r;
}

const Bytes VERSION0{0x02, 0x01, 0x00};

}  // namespace

// ---------------------------------------------------------------------------
// Public key

TEST(PublicKeyDer, Rsa1024WithE65537TakesTheFixed140Bytes) {
  const Bytes n = ramp(128, 0xC1);
  RSA_PUBLIC_KEY key = zero_record<RSA_PUBLIC_KEY>();
  put(key.modulus, n);
  put(key.publicExponent, E65537);

  Bytes out(KEY_DER_PUBLIC_MAX, 0xEE);
  std::uint32_t len = 0;
  ASSERT_EQ(encode_public_key(&key, out.data(), &len), DER_OK);
  // The modulus has its top bit set, so it takes 1 + 128 content bytes and a 3-byte header, 132 in
  // all. The exponent adds 5, giving 137 (0x89), and the 3-byte SEQUENCE header makes 140.
  ASSERT_EQ(len, 140u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 140),
            cat({{0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00}, n, {0x02, 0x03, 0x01, 0x00, 0x01}}));
  EXPECT_EQ(out[140], 0xEE);  // nothing written past the encoding

  RSA_PUBLIC_KEY back = untouched_record<RSA_PUBLIC_KEY>();
  ASSERT_EQ(decode_public_key(out.data(), len, &back), DER_OK);
  EXPECT_EQ(back.bits, 1024u);
  // Checks the layout by raw offset: bits in bytes 0 to 3, the modulus field from 4, the exponent
  // field from 260. The 128-byte modulus therefore fills 132 to 259 and the exponent 513 to 515,
  // with zeros ahead of both.
  const auto *raw = reinterpret_cast<const std::uint8_t *>(&back);
  EXPECT_EQ(Bytes(raw + 4, raw + 132), Bytes(128, 0x00));
  EXPECT_EQ(Bytes(raw + 132, raw + 260), n);
  EXPECT_EQ(Bytes(raw + 260, raw + 513), Bytes(253, 0x00));
  EXPECT_EQ(Bytes(raw + 513, raw + 516), E65537);
  EXPECT_EQ(encode(back), Bytes(out.begin(), out.begin() + 140));
}

// Zero still needs one content octet, 02 01 00, so two zero fields give six content bytes. An
// exponent of 3 keeps that length, because the encoder drops the 255 zeros ahead of it.
TEST(PublicKeyDer, ZeroFieldsEncodeAsIntegerZero) {
  RSA_PUBLIC_KEY key = zero_record<RSA_PUBLIC_KEY>();
  key.bits = 1024;  // not read by the encoder
  EXPECT_EQ(encode(key), (Bytes{0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}));
  put(key.publicExponent, {0x03});
  EXPECT_EQ(encode(key), (Bytes{0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x03}));
}

TEST(PublicKeyDer, BitsFollowTheModulusSizeClass) {
  // The lengths sit on both sides of each class limit: 64 and 65, 128 and 129. The sign octet does
  // not count: the 64-byte modulus has 65 content octets and is still a 512-bit key.
  const struct {
    std::size_t m;
    std::uint32_t bits;
  } cases[] = {{1, 512}, {64, 512}, {65, 1024}, {96, 1024}, {128, 1024}, {129, 2048}, {256, 2048}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.m);
    const Bytes n = ramp(c.m, 0x80);
    const Bytes der = seq({integer(positive(n)), integer(E65537)});
    RSA_PUBLIC_KEY want = zero_record<RSA_PUBLIC_KEY>();
    want.bits = c.bits;
    put(want.modulus, n);
    put(want.publicExponent, E65537);
    RSA_PUBLIC_KEY got = untouched_record<RSA_PUBLIC_KEY>();
    ASSERT_EQ(decode_public_key(der.data(), static_cast<std::uint32_t>(der.size()), &got), DER_OK);
    EXPECT_TRUE(same(got, want));
  }
}

// The tag and length faults listed here leave a log line, while size, sign and missing-element
// refusals must leave the log empty. Length is judged on the contents as written: 256 bytes behind
// two zeros are refused although the number itself would fit.
TEST(PublicKeyDer, DecodeStructure) {
  const Bytes n = ramp(64, 0x90);
  const Bytes mod = integer(positive(n));
  const Bytes exp = integer(E65537);
  const struct {
    const char *why;
    Bytes der;
    bool ok;
    std::vector<std::string> log;  // after a failure
  } cases[] = {
      {"third INTEGER ignored", seq({mod, exp, integer({0x07})}), true, {}},
      {"any third element ignored", seq({mod, exp, tlv(0x04, {})}), true, {}},
      {"empty exponent decodes", seq({mod, integer({})}), true, {}},
      {"one INTEGER", seq({mod}), false, {}},
      {"empty SEQUENCE", seq({}), false, {}},
      {"OCTET STRING modulus", seq({tlv(0x04, n), exp}), false, {log_line(112, 2, "tag type")}},
      {"OCTET STRING exponent", seq({mod, tlv(0x04, E65537)}), false, {log_line(112, 2, "tag type")}},
      {"modulus of 257 bytes", seq({integer(positive(ramp(257, 0x80))), exp}), false, {}},
      // A first content octet with the sign bit set is a negative INTEGER,
      // no RSA modulus, in the short and the long length forms.
      {"negative modulus", seq({integer(n), exp}), false, {}},
      {"negative modulus of 129 bytes", seq({integer(ramp(129, 0xC0)), exp}), false, {}},
      {"negative exponent decodes", seq({mod, integer({0x81})}), true, {}},
      {"256 bytes behind two zeros", seq({integer(cat({{0x00, 0x00}, ramp(256, 0x80)})), exp}), false, {}},
      {"exponent of 257 bytes", seq({mod, integer(ramp(257, 0x01))}), false, {}},
      {"not a SEQUENCE", tlv(0x31, cat({mod, exp})), false, {log_line(108, 2, "tag type error")}},
      {"trailing byte", cat({seq({mod, exp}), {0x00}}), false, {log_line(108, 4, "data length")}},
      {"no bytes", {}, false, {log_line(108, 1, "data length less than 2")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    RSA_PUBLIC_KEY key = untouched_record<RSA_PUBLIC_KEY>();
    const DER_STATUS status = decode_public_key(c.der.data(), static_cast<std::uint32_t>(c.der.size()), &key);
    if (c.ok) {
      ASSERT_EQ(status, DER_OK);
      EXPECT_EQ(key.bits, 512u);
      // The 64-byte modulus ends at the end of its field, so it starts at 256 - 64 = 192. The
      // exponent is not compared, since the accepted cases differ in it.
      EXPECT_EQ(Bytes(key.modulus + 192, key.modulus + 256), n);
    } else {
      EXPECT_EQ(status, DER_FAILED);
      EXPECT_EQ(log_lines(), c.log);
      // A refused key must leave the caller's record alone, even when the fault lies in the
      // exponent, after a good modulus has been read.
      EXPECT_TRUE(same(key, untouched_record<RSA_PUBLIC_KEY>()));
    }
  }
}

// ---------------------------------------------------------------------------
// Private key

TEST(PrivateKeyDer, ModulusLengthsAndRoundTrip) {
  const struct {
    std::size_t m;
    std::uint32_t bits;
  } cases[] = {{64, 512}, {96, 768}, {128, 1024}, {256, 2048}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.m);
    const PRIVATE_VALUES v = values_for(c.m);
    const Bytes der = private_der(VERSION0, v);
    const RSA_PRIVATE_KEY want = private_record(c.bits, v);

    RSA_PRIVATE_KEY got = untouched_record<RSA_PRIVATE_KEY>();
    ASSERT_EQ(decode_private_key(der.data(), static_cast<std::uint32_t>(der.size()), &got), DER_OK);
    EXPECT_TRUE(same(got, want));
    // Encoding must put back what decoding removed, the sign octets and the version 0 element, to
    // arrive at the same bytes.
    EXPECT_EQ(encode(got), der);
  }
}

TEST(PrivateKeyDer, ZeroFieldsRoundTrip) {
  PRIVATE_VALUES v = values_for(128);
  v.dq = {};
  v.qinv = {};
  RSA_PRIVATE_KEY key = private_record(1024, v);
  const Bytes der = encode(key);
  // An empty value gave a zero field in the record, but the encoder writes such a field as 02 01
  // 00. The expected DER therefore needs one 0x00 content byte in place of none.
  v.dq = {0x00};
  v.qinv = {0x00};
  EXPECT_EQ(der, private_der(VERSION0, v));
  RSA_PRIVATE_KEY back = untouched_record<RSA_PRIVATE_KEY>();
  ASSERT_EQ(decode_private_key(der.data(), static_cast<std::uint32_t>(der.size()), &back), DER_OK);
  EXPECT_TRUE(same(back, key));
}

// The same 96 bytes count as 96 * 8 = 768 bits in the private decoder, but fall in the 65 to 128
// byte class of the public one, which reports 1024.
TEST(PublicAndPrivateKeyDer, ModulusOf96BytesSizesDifferently) {
  const PRIVATE_VALUES v = values_for(96);
  const Bytes priv = private_der(VERSION0, v);
  const Bytes pub = seq({integer(positive(v.n)), integer(v.e)});
  RSA_PRIVATE_KEY pk;
  RSA_PUBLIC_KEY k;
  ASSERT_EQ(decode_private_key(priv.data(), static_cast<std::uint32_t>(priv.size()), &pk), DER_OK);
  ASSERT_EQ(decode_public_key(pub.data(), static_cast<std::uint32_t>(pub.size()), &k), DER_OK);
  EXPECT_EQ(pk.bits, 768u);
  EXPECT_EQ(k.bits, 1024u);
}

TEST(PrivateKeyDer, DecodeStructure) {
  const PRIVATE_VALUES v = values_for(128);
  const Bytes mod = integer(positive(v.n));
  // Works on a copy, so each case differs from a valid key in one value alone.
  auto with = [&](auto change) {
    PRIVATE_VALUES w = v;
    change(w);
    return private_der(VERSION0, w);
  };
  // The first `keep` of the nine elements.
  auto truncated = [&](std::size_t keep) {
    // truncated(1) leaves just the version and truncated(8) drops the coefficient. The outer
    // length is computed afterwards, so the SEQUENCE itself stays well formed.
    std::vector<Bytes> elements = private_elements(VERSION0, v);
    elements.resize(keep);
    return sequence_of(elements);
  };

  const struct {
    const char *why;
    Bytes der;
    bool ok;
    std::vector<std::string> log;  // after a failure
  } cases[] = {
      {"version 1", private_der({0x02, 0x01, 0x01}, v), true, {}},
      {"version not an INTEGER", private_der({0x04, 0x00}, v), true, {}},
      {"version a broken INTEGER", private_der({0x02, 0x00}, v), true, {}},
      {"ten elements", private_der(VERSION0, v, {integer({0x01})}), true, {}},
      {"modulus of 127 bytes", with([](PRIVATE_VALUES &w) { w.n = ramp(127, 0xC0); }), false, {}},
      {"modulus of 65 bytes", with([](PRIVATE_VALUES &w) { w.n = ramp(65, 0xC0); }), false, {}},
      {"modulus of 257 bytes", with([](PRIVATE_VALUES &w) { w.n = ramp(257, 0xC0); }), false, {}},
      {"privateExponent of 257 bytes", with([](PRIVATE_VALUES &w) { w.d = ramp(257, 0x40); }), false, {}},
      {"prime1 of 129 bytes", with([](PRIVATE_VALUES &w) { w.p = ramp(129, 0x40); }), false, {}},
      {"coefficient of 129 bytes", with([](PRIVATE_VALUES &w) { w.qinv = ramp(129, 0x40); }), false, {}},
      {"empty SEQUENCE", seq({}), false, {}},
      {"version only", truncated(1), false, {}},
      {"coefficient missing", truncated(8), false, {}},
      {"modulus an OCTET STRING", tlv(0x30, cat({VERSION0, tlv(0x04, v.n)})), false, {log_line(112, 2, "tag type")}},
      {"not a SEQUENCE", {0x31, 0x00}, false, {log_line(108, 2, "tag type error")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    RSA_PRIVATE_KEY key = untouched_record<RSA_PRIVATE_KEY>();
    const DER_STATUS status = decode_private_key(c.der.data(), static_cast<std::uint32_t>(c.der.size()), &key);
    if (c.ok) {
      ASSERT_EQ(status, DER_OK);
      // One expected record serves every accepted case: the version's tag and contents and a tenth
      // element have no effect on the result.
      EXPECT_TRUE(same(key, private_record(1024, v)));
    } else {
      EXPECT_EQ(status, DER_FAILED);
      EXPECT_EQ(log_lines(), c.log);
      EXPECT_TRUE(same(key, untouched_record<RSA_PRIVATE_KEY>()));
    }
  }
}

// ---------------------------------------------------------------------------
// Allocation failures: every allocation of each operation fails in turn.
// The operation fails, leaves its outputs as they were and releases what it
// took (the sanitizer build checks for leaks); the codec's log holds
// its "memory" or "malloc" line first, except when the decoders' own record is
// refused before the codec runs, which leaves the log alone.

namespace {

// Repeats the call with allocation 1, 2, 3 and so on failing until a round no longer reaches the
// one that was to fail. A call that makes three allocations fails in rounds 1 to 3 and succeeds in
// round 4, which ends the sweep.
void sweep(const char *what, const std::function<DER_STATUS()> &call, const std::function<bool()> &untouched,
           bool first_is_record) {
  for (std::uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(std::string(what) + " allocation " + std::to_string(nth));
    err_log_reset();
    // The planted line tells a log that was left alone from one that was cleared and written anew.
    err_log_add(1, 1, "stale");
    heap_fail_nth(nth);
    const DER_STATUS status = call();
    const std::uint32_t attempted = heap_alloc_count();
    heap_fail_nth(0);
    if (attempted < nth) {
      ASSERT_EQ(status, DER_OK);
      // Succeeding in round 3 at the earliest means at least two allocations were made to fail, so
      // a call that allocates nothing cannot pass.
      ASSERT_GT(nth, 2u);
      return;
    }
    ASSERT_EQ(status, DER_FAILED);
    EXPECT_TRUE(untouched());
    const std::vector<std::string> log = log_lines();
    ASSERT_FALSE(log.empty());
    // The decoders allocate their own record first. When that is refused the codec has not run
    // yet, so the planted line must still be the sole entry.
    if (first_is_record && nth == 1) {
      EXPECT_EQ(log, std::vector<std::string>{log_line(1, 1, "stale")});
    } else {
      // One line, or the nested "malloc" line and the decoder's.
      const std::string &first = log.front();
      EXPECT_TRUE(first.ends_with("memory\n") || first.ends_with("malloc\n")) << first;
      EXPECT_LE(log.size(), 2u);
    }
  }
}

}  // namespace

TEST(KeyDer, EveryAllocationFailureIsCleanAndLogged) {
  const PRIVATE_VALUES v = values_for(128);
  const RSA_PRIVATE_KEY priv = private_record(1024, v);
  RSA_PUBLIC_KEY pub;
  // The private record begins with the fields of the public one, so copying the prefix yields the
  // matching public key.
  std::memcpy(&pub, &priv, sizeof pub);
  const Bytes priv_der = private_der(VERSION0, v);
  const Bytes pub_der = encode(pub);

  Bytes out(KEY_DER_PRIVATE_MAX, UNTOUCHED);
  std::uint32_t out_len = 0xA5A5A5A5u;
  // Compares the whole buffer and the length, so even a partial write by a failed encoder shows.
  auto out_untouched = [&] { return out == Bytes(KEY_DER_PRIVATE_MAX, UNTOUCHED) && out_len == 0xA5A5A5A5u; };
  sweep(
      "encode_public_key", [&] { return encode_public_key(&pub, out.data(), &out_len); }, out_untouched, false);
  // The final round of the previous sweep succeeded and wrote its output, so buffer and length
  // need their pattern back.
  out.assign(KEY_DER_PRIVATE_MAX, UNTOUCHED);
  out_len = 0xA5A5A5A5u;
  sweep(
      "encode_private_key", [&] { return encode_private_key(&priv, out.data(), &out_len); }, out_untouched, false);

  RSA_PUBLIC_KEY pub_back = untouched_record<RSA_PUBLIC_KEY>();
  sweep(
      "decode_public_key",
      [&] { return decode_public_key(pub_der.data(), static_cast<std::uint32_t>(pub_der.size()), &pub_back); },
      [&] { return same(pub_back, untouched_record<RSA_PUBLIC_KEY>()); }, true);
  RSA_PRIVATE_KEY priv_back = untouched_record<RSA_PRIVATE_KEY>();
  sweep(
      "decode_private_key",
      [&] { return decode_private_key(priv_der.data(), static_cast<std::uint32_t>(priv_der.size()), &priv_back); },
      [&] { return same(priv_back, untouched_record<RSA_PRIVATE_KEY>()); }, true);
}
