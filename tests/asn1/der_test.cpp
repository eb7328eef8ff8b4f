// SPDX-License-Identifier: Apache-2.0
// The DER codec and its error log: encodings, decodings, every log line
// that input or an allocation failure can reach.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asn1/der.h"
#include "asn1_test_util.h"
#include "common/heap.h"

using namespace asn1_test;

namespace {

// Leaves a stale line in the log: a call that succeeds must empty it.
void dirty_log() {
  // The reset makes the stale line the log's sole entry, so g_err_log_count is 1 when the call
  // under test starts. A later count of 0 then shows that the call cleared the log itself.
  err_log_reset();
  err_log_add(1, 1, "stale");
}

// A heap copy of exactly the input's bytes, so that AddressSanitizer
// catches any read past the end.
struct EXACT {
  // An empty input still gets a non-null pointer, from new[] of size 0, and reading even one byte
  // through it is out of bounds. The object owns the copy, so it must outlive the codec call that
  // reads p.
  explicit EXACT(const Bytes &b) : len(static_cast<std::uint32_t>(b.size())), p(new std::uint8_t[b.size()]) {
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (!b.empty()) std::memcpy(p.get(), b.data(), b.size());
  }
  std::uint32_t len;
  std::unique_ptr<std::uint8_t[]> p;
};

// Copies the bytes and leaves the buffer to its owner. With len 0 the data pointer is not looked
// at, so it may be null.
Bytes bytes_of(const DATA_BUFFER &b) { return b.len == 0 ? Bytes{} : Bytes(b.data, b.data + b.len); }

// Copies each element in list order without changing or freeing the list. A null list gives an
// empty vector, which is how the tables below express an empty SEQUENCE.
std::vector<Bytes> elements_of(const ASN1_SEQUENCE *list) {
  std::vector<Bytes> out;
  for (; list != nullptr; list = list->next) out.push_back(bytes_of(list->element));
  return out;
}

// A list holding the given elements, built node by node.
ASN1_SEQUENCE *make_list(const std::vector<Bytes> &elements) {
  ASN1_SEQUENCE *list = nullptr;
  // tail points at the link to fill next: first list itself, then the next field of the node just
  // added. The first node therefore needs no special case and the elements keep their order.
  ASN1_SEQUENCE **tail = &list;
  for (const Bytes &e : elements) {
    ASN1_SEQUENCE *node = nullptr;
    EXPECT_EQ(new_ASN1_SEQUENCE(&node), DER_OK);
    node->element.len = static_cast<std::uint32_t>(e.size());
    // Node and bytes come from the codec's own allocators, because callers release the whole list
    // with free_ASN1_SEQUENCE. Build lists before arming heap_fail_nth, or these allocations would
    // be counted too.
    node->element.data = static_cast<std::uint8_t *>(heap_alloc(e.size()));
    if (!e.empty()) std::memcpy(node->element.data, e.data(), e.size());
    *tail = node;
    tail = &node->next;
  }
  return list;
}

// Something that no decoder may write into its output on failure.
ASN1_SEQUENCE g_sentinel_node;
// Only the address matters. The node is static, not from the heap, so it must never reach
// free_ASN1_SEQUENCE.
ASN1_SEQUENCE *const kSentinel = &g_sentinel_node;

}  // namespace

// ---------------------------------------------------------------------------
// Error log

TEST(ErrLog, FormatsOneLinePerEntryAndDropsPastSixteen) {
  err_log_reset();
  err_log_add(-5, 7, "x");
  EXPECT_STREQ(g_err_log[0], "func_no = -5 err_no = 7 err_msg = x\n");
  // With the entry above this makes 20 calls. Entries 1 to 15 fill the remaining slots and the
  // calls for 16 to 19 are dropped, so the last slot still holds 15 and nothing wraps round to
  // overwrite older lines.
  for (int i = 1; i < 20; ++i) err_log_add(i, i, "more");
  EXPECT_EQ(g_err_log_count, 16);
  EXPECT_STREQ(g_err_log[15], "func_no = 15 err_no = 15 err_msg = more\n");
}

// A reset takes the count back to 0 but leaves the characters in place, so readers must go by
// g_err_log_count and not by whether a slot holds text.
TEST(ErrLog, ResetKeepsTheText) {
  err_log_reset();
  err_log_add(108, 9, "data length");
  err_log_reset();
  EXPECT_EQ(g_err_log_count, 0);
  EXPECT_STREQ(g_err_log[0], "func_no = 108 err_no = 9 err_msg = data length\n");
}

TEST(ErrLog, OverlongLineStaysInsideItsEntry) {
  err_log_reset();
  err_log_add(1, 2, std::string(300, 'a').c_str());
  err_log_add(3, 4, "next");
  // The cut line keeps its last byte for the terminating NUL. Without that NUL, strlen would run
  // on into entry 1 and give a larger number.
  EXPECT_EQ(std::strlen(g_err_log[0]), ERR_LOG_LINE_LEN - 1);
  EXPECT_STREQ(g_err_log[1], "func_no = 3 err_no = 4 err_msg = next\n");
}

// Each thread has a log of its own: a failing decode on one thread neither
// shows in another's log nor empties it, and a fresh thread starts empty.
TEST(ErrLog, EachThreadHasItsOwn) {
  err_log_reset();
  err_log_add(1, 2, "main");
  // 99 is more than the log can hold, so the 0 expected below can only have been read from the new
  // thread's own counter.
  std::uint16_t fresh_count = 99;
  std::vector<std::string> other;
  std::thread([&] {
    fresh_count = g_err_log_count;
    ASN1_SEQUENCE *list = kSentinel;
    const std::uint8_t bad[1] = {0x30};
    EXPECT_NE(dec_ASN1_SEQUENCE(sizeof bad, bad, &list), DER_OK);
    // The lines are copied into strings while the thread still runs, because its log ends with it.
    // The join below then makes both captured variables readable here without a race.
    for (std::uint16_t i = 0; i < g_err_log_count; ++i) other.emplace_back(g_err_log[i]);
  }).join();
  EXPECT_EQ(fresh_count, 0);
  EXPECT_EQ(other, std::vector<std::string>{"func_no = 108 err_no = 1 err_msg = data length less than 2\n"});
  // Checked last, after the other thread has both reset and written its log: the line added on
  // this thread must still be there alone.
  ASSERT_EQ(g_err_log_count, 1);
  EXPECT_STREQ(g_err_log[0], "func_no = 1 err_no = 2 err_msg = main\n");
}

// ---------------------------------------------------------------------------
// Length octets

TEST(DerLength, OctetsAtEachBoundary) {
  // The count includes the leading octet. 127 fits the short form in 1, 128 needs 0x81 0x80 and so
  // 2, and 65536 needs 0x83 and three value octets, so 4. The pairs sit on both sides of each
  // step.
  const struct {
    std::uint32_t len, octets;
  } cases[] = {{0, 1},     {127, 1},   {128, 2},      {255, 2},      {256, 3},
               {65535, 3}, {65536, 4}, {16777215, 4}, {16777216, 5}, {0xFFFFFFFFu, 5}};
  for (const auto &c : cases) EXPECT_EQ(der_length_octets(c.len), c.octets) << c.len;
}

// ---------------------------------------------------------------------------
// enc_ASN1_INTEGER

TEST(EncInteger, WritesTagLengthAndSignOctet) {
  // The sign octet counts towards the length. ramp(127, 0x80) starts with 0x80, so its content is
  // 1 + 127 = 128 and the length field is 0x81 0x80, where 127 bytes with a clear top bit need
  // just 0x7F. Likewise a 256-byte modulus gives 257, written 0x82 0x01 0x01.
  const struct {
    const char *why;
    Bytes in;
    Bytes header;  // expected output: header, then the input unchanged
  } cases[] = {
      {"zero", {0x00}, {0x02, 0x01}},
      {"largest one-octet positive", {0x7F}, {0x02, 0x01}},
      {"top bit set gets a 0x00", {0x80}, {0x02, 0x02, 0x00}},
      {"leading zeros are kept", {0x00, 0x00, 0x01}, {0x02, 0x03}},
      {"content 127", ramp(127, 1), {0x02, 0x7F}},
      {"content 128", ramp(128, 1), {0x02, 0x81, 0x80}},
      {"content 128 through the sign octet", ramp(127, 0x80), {0x02, 0x81, 0x80, 0x00}},
      {"content 255", ramp(255, 1), {0x02, 0x81, 0xFF}},
      {"content 256", ramp(256, 1), {0x02, 0x82, 0x01, 0x00}},
      {"1024-bit modulus", ramp(128, 0x80), {0x02, 0x81, 0x81, 0x00}},
      {"2048-bit modulus", ramp(256, 0xC0), {0x02, 0x82, 0x01, 0x01, 0x00}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    dirty_log();
    EXACT in(c.in);
    // The odd starting length shows that the encoder sets len itself.
    DATA_BUFFER out{99, nullptr};
    ASSERT_EQ(enc_ASN1_INTEGER(in.len, in.p.get(), &out), DER_OK);
    EXPECT_EQ(bytes_of(out), cat({c.header, c.in}));
    EXPECT_EQ(g_err_log_count, 0);
    free_DATA_BUFFER(&out);
  }
}

TEST(EncInteger, EmptyInputFails) {
  // The null input pointer is allowed to go with length 0: the call must fail with its log line
  // and not read it.
  DATA_BUFFER out{7, nullptr};
  EXPECT_EQ(enc_ASN1_INTEGER(0, nullptr, &out), DER_FAILED);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"func_no = 111 err_no = 1 err_msg = data length equal zero\n"});
  EXPECT_EQ(out.data, nullptr);
}

// ---------------------------------------------------------------------------
// enc_ASN1_SEQUENCE

TEST(EncSequence, EmptyListIsThirtyZero) {
  dirty_log();
  DATA_BUFFER out;
  ASSERT_EQ(enc_ASN1_SEQUENCE(nullptr, &out), DER_OK);
  EXPECT_EQ(bytes_of(out), (Bytes{0x30, 0x00}));
  EXPECT_EQ(g_err_log_count, 0);
  free_DATA_BUFFER(&out);
}

TEST(EncSequence, ConcatenatesElementsUnderAMinimalLength) {
  // Two elements, the first fixed, the second padding the content to L.
  const Bytes first{0x02, 0x01, 0x05};
  // The elements are opaque to the encoder: the second is a plain ramp, not a valid TLV, and is
  // copied as it stands. For content 3 it is 3 - 3 = 0 bytes long, so that list ends in an empty
  // element.
  const struct {
    std::uint32_t content;
    Bytes length_field;
  } cases[] = {{3, {0x03}},
               {127, {0x7F}},
               {128, {0x81, 0x80}},
               {255, {0x81, 0xFF}},
               {256, {0x82, 0x01, 0x00}},
               {65535, {0x82, 0xFF, 0xFF}},
               {65536, {0x83, 0x01, 0x00, 0x00}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    const Bytes second = ramp(c.content - first.size(), 0x10);
    ASN1_SEQUENCE *list = make_list({first, second});
    // Done after the list is built, so that clearing the stale line is left to the encoder alone.
    dirty_log();
    DATA_BUFFER out;
    ASSERT_EQ(enc_ASN1_SEQUENCE(list, &out), DER_OK);
    EXPECT_EQ(bytes_of(out), cat({{0x30}, c.length_field, first, second}));
    EXPECT_EQ(g_err_log_count, 0);
    // The list is not consumed.
    EXPECT_EQ(elements_of(list), (std::vector<Bytes>{first, second}));
    free_DATA_BUFFER(&out);
    free_ASN1_SEQUENCE(list);
  }
}

TEST(EncSequence, EmptyElementsAddNothing) {
  // Empty elements at the head and at the tail must neither end the walk early nor add to the
  // length: 0 + 2 + 0 gives 0x30 0x02.
  ASN1_SEQUENCE *list = make_list({{}, {0x05, 0x00}, {}});
  DATA_BUFFER out;
  ASSERT_EQ(enc_ASN1_SEQUENCE(list, &out), DER_OK);
  EXPECT_EQ(bytes_of(out), (Bytes{0x30, 0x02, 0x05, 0x00}));
  free_DATA_BUFFER(&out);
  free_ASN1_SEQUENCE(list);
}

TEST(Encoders, AllocationFailuresLogMemory) {
  // Built before any failure is armed, so that the encoder's own allocation is the first one
  // counted below.
  ASN1_SEQUENCE *list = make_list({{0x02, 0x01, 0x05}});
  DATA_BUFFER out;

  heap_fail_nth(1);
  EXPECT_EQ(enc_ASN1_SEQUENCE(nullptr, &out), DER_FAILED);
  EXPECT_EQ(log_lines(), std::vector<std::string>{log_line(107, 1, "memory")});
  EXPECT_EQ(out.data, nullptr);

  // The same failure logs err_no 3 for a list with elements, where the empty list above logs 1, so
  // the number tells the two paths apart.
  heap_fail_nth(1);
  EXPECT_EQ(enc_ASN1_SEQUENCE(list, &out), DER_FAILED);
  EXPECT_EQ(log_lines(), std::vector<std::string>{log_line(107, 3, "memory")});
  EXPECT_EQ(out.data, nullptr);
  // 1 tag + 1 length octet + 3 content bytes.
  EXPECT_EQ(out.len, 5u);  // the size whose allocation failed

  const std::uint8_t one = 0x80;
  heap_fail_nth(1);
  EXPECT_EQ(enc_ASN1_INTEGER(1, &one, &out), DER_FAILED);
  EXPECT_EQ(log_lines(), std::vector<std::string>{log_line(111, 3, "memory")});
  EXPECT_EQ(out.data, nullptr);
  // Tag, length, the 0x00 put before 0x80, and the byte itself.
  EXPECT_EQ(out.len, 4u);

  // Ends the failure injection, so that it cannot reach allocations of tests that run later in the
  // same process.
  heap_fail_nth(0);
  free_ASN1_SEQUENCE(list);
}

// ---------------------------------------------------------------------------
// dec_ASN1_SEQUENCE

namespace {

// An expected element is the whole TLV, header included, exactly as it stood in the input. For a
// failing case elements is left empty and not compared.
struct SEQ_CASE {
  const char *why;
  Bytes in;
  int err_no;  // 0: succeeds with `elements`
  std::vector<Bytes> elements;
};

// Several failures share the text "data length", so err_no is what tells them apart. The
// allocation failures have other texts and are covered by a test of their own.
const char *seq_message(int err_no) {
  switch (err_no) {
    case 1: return "data length less than 2";
    case 2: return "tag type error";
    default: return "data length";
  }
}

}  // namespace

TEST(DecSequence, Table) {
  // An element header of 0x02 0x84 and four 0xFF claims 6 + 0xFFFFFFFF bytes, which in 32 bits
  // would wrap to 5 and seem to fit in 8; it must give 9. An element needing 5 bytes of 4 also
  // gives 9, while a second one needing 4 with 2 left gives 11. Bytes after the outer SEQUENCE are
  // refused, with 3 for the long form and 4 for the short, except after 0x30 0x00.
  const SEQ_CASE cases[] = {
      // Empty SEQUENCEs.
      {"empty", {0x30, 0x00}, 0, {}},
      {"0x30 0x00 ignores what follows", {0x30, 0x00, 0xFF, 0x02}, 0, {}},
      {"long form of length 0", {0x30, 0x81, 0x00}, 0, {}},
      {"0x80 is a long form without octets", {0x30, 0x80}, 0, {}},
      // Elements.
      {"one element of any type", {0x30, 0x03, 0x04, 0x01, 0xAA}, 0, {{0x04, 0x01, 0xAA}}},
      {"two INTEGERs", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07}, 0, {{0x02, 0x01, 0x05}, {0x02, 0x01, 0x07}}},
      {"non-minimal outer length", {0x30, 0x81, 0x03, 0x04, 0x01, 0xAA}, 0, {{0x04, 0x01, 0xAA}}},
      {"four zero-led length octets", {0x30, 0x84, 0x00, 0x00, 0x00, 0x03, 0x04, 0x01, 0xAA}, 0, {{0x04, 0x01, 0xAA}}},
      {"non-minimal element length kept whole", {0x30, 0x04, 0x04, 0x81, 0x01, 0xAA}, 0, {{0x04, 0x81, 0x01, 0xAA}}},
      {"element 0x80 has no content", {0x30, 0x02, 0x05, 0x80}, 0, {{0x05, 0x80}}},
      {"element with 4 length octets",
       {0x30, 0x07, 0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA},
       0,
       {{0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA}}},
      {"nested SEQUENCE is one element",
       {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x01},
       0,
       {{0x30, 0x03, 0x02, 0x01, 0x01}}},
      // Outer header.
      {"no bytes", {}, 1, {}},
      {"one byte", {0x30}, 1, {}},
      {"SET tag", {0x31, 0x00}, 2, {}},
      {"INTEGER tag", {0x02, 0x01, 0x00}, 2, {}},
      {"five length octets", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0x01, 0xAA}, 3, {}},
      {"length octets cut off", {0x30, 0x82, 0x00}, 3, {}},
      {"long form shorter than declared", {0x30, 0x81, 0x05, 0x04, 0x01, 0xAA}, 3, {}},
      {"long form with a trailing byte", {0x30, 0x81, 0x03, 0x04, 0x01, 0xAA, 0x00}, 3, {}},
      {"0x80 with a trailing byte", {0x30, 0x80, 0x00}, 3, {}},
      {"declared length near 2^32", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x01, 0xAA}, 3, {}},
      {"short form with a trailing byte", {0x30, 0x03, 0x02, 0x01, 0x05, 0x00}, 4, {}},
      {"short form shorter than declared", {0x30, 0x04, 0x02, 0x01, 0x05}, 4, {}},
      // Elements.
      {"element with five length octets", {0x30, 0x07, 0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01}, 8, {}},
      {"element claims 5 bytes in 4", {0x30, 0x04, 0x02, 0x03, 0x01, 0x00}, 9, {}},
      {"element length near 2^32 cannot wrap the size",
       {0x30, 0x08, 0x02, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
       9,
       {}},
      {"second element runs 1 byte past the end", {0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x02}, 11, {}},
      {"element header without its length octet", {0x30, 0x01, 0x02}, 11, {}},
      {"element length octets cut off", {0x30, 0x03, 0x02, 0x82, 0x01}, 11, {}},
      {"second element header cut off", {0x30, 0x04, 0x02, 0x01, 0x01, 0x02}, 11, {}},
  };
  for (const SEQ_CASE &c : cases) {
    SCOPED_TRACE(c.why);
    dirty_log();
    EXACT in(c.in);
    ASN1_SEQUENCE *out = kSentinel;
    const DER_STATUS status = dec_ASN1_SEQUENCE(in.len, in.p.get(), &out);
    if (c.err_no == 0) {
      ASSERT_EQ(status, DER_OK);
      EXPECT_EQ(g_err_log_count, 0);
      // Must stop the test here: if the decoder had left the output alone, the code below would
      // walk and free the static sentinel.
      ASSERT_NE(out, kSentinel);
      // For an empty SEQUENCE this also requires a null list, since even one node would show up as
      // an element.
      EXPECT_EQ(elements_of(out), c.elements);
      free_ASN1_SEQUENCE(out);
    } else {
      EXPECT_EQ(status, DER_FAILED);
      // Comparing the whole log proves that a failing call drops the stale line too and adds
      // exactly one of its own.
      EXPECT_EQ(log_lines(), std::vector<std::string>{log_line(108, c.err_no, seq_message(c.err_no))});
      EXPECT_EQ(out, kSentinel);
    }
  }
}

TEST(DecSequence, ElementsDecodeAsIntegers) {
  // The content is 4 + 3 = 7 bytes. Each element keeps its own tag and length, so it can go
  // straight to dec_ASN1_INTEGER, which drops the sign octet of 0x02 0x02 0x00 0x80 and returns
  // 0x80.
  const Bytes in{0x30, 0x07, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x03};
  ASN1_SEQUENCE *list = nullptr;
  ASSERT_EQ(dec_ASN1_SEQUENCE(static_cast<std::uint32_t>(in.size()), in.data(), &list), DER_OK);
  DATA_BUFFER value;
  ASSERT_EQ(dec_ASN1_INTEGER(list->element.len, list->element.data, &value), DER_OK);
  EXPECT_EQ(bytes_of(value), Bytes{0x80});
  // The value is freed separately from the list.
  free_DATA_BUFFER(&value);
  free_ASN1_SEQUENCE(list);
}

TEST(DecSequence, AllocationFailuresLogTheirLines) {
  // Allocations in order: node 1, element 1, node 2, element 2.  A failed
  // node leaves new_ASN1_SEQUENCE's own line ahead of the decoder's.
  const Bytes in{0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07};
  // A failed node logs 6 when it is the first and 7 when it is a later one; a failed copy of an
  // element's bytes logs 10 for either. Cases 2 to 4 fail with part of the list already built.
  const struct {
    std::uint32_t nth;
    std::vector<std::string> lines;
  } cases[] = {
      {1, {"func_no = 138 err_no = 1 err_msg = malloc\n", "func_no = 108 err_no = 6 err_msg = new ASN1_SEQUENCE\n"}},
      {2, {"func_no = 108 err_no = 10 err_msg = memory\n"}},
      {3, {"func_no = 138 err_no = 1 err_msg = malloc\n", "func_no = 108 err_no = 7 err_msg = new ASN1_SEQUENCE\n"}},
      {4, {"func_no = 108 err_no = 10 err_msg = memory\n"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.nth);
    ASN1_SEQUENCE *out = kSentinel;
    heap_fail_nth(c.nth);
    EXPECT_EQ(dec_ASN1_SEQUENCE(static_cast<std::uint32_t>(in.size()), in.data(), &out), DER_FAILED);
    heap_fail_nth(0);
    EXPECT_EQ(log_lines(), c.lines);
    EXPECT_EQ(out, kSentinel);  // and the partial list is released (leak check)
  }
}

TEST(NewSequence, AllocationFailureLogsMalloc) {
  // Starting from the sentinel shows that new_ASN1_SEQUENCE writes null on failure, unlike
  // dec_ASN1_SEQUENCE, which leaves its output untouched.
  ASN1_SEQUENCE *node = kSentinel;
  heap_fail_nth(1);
  EXPECT_EQ(new_ASN1_SEQUENCE(&node), DER_FAILED);
  heap_fail_nth(0);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(log_lines(), std::vector<std::string>{log_line(138, 1, "malloc")});
}

// ---------------------------------------------------------------------------
// dec_ASN1_INTEGER

TEST(DecInteger, Table) {
  // One leading zero is dropped if other content follows: 0x00 0x05 gives 0x05, 0x00 0x00 0x01
  // gives 0x00 0x01, and a lone 0x00 stays. As the encoder keeps leading zeros, such a number
  // comes back one byte shorter. The error numbers differ from the SEQUENCE decoder's: cut-off
  // length octets give 4 here and 3 there.
  const struct {
    const char *why;
    Bytes in;
    int err_no;  // 0: succeeds with `value`
    Bytes value;
  } cases[] = {
      {"sign octet dropped", {0x02, 0x02, 0x00, 0x80}, 0, {0x80}},
      {"only one zero dropped", {0x02, 0x03, 0x00, 0x00, 0x01}, 0, {0x00, 0x01}},
      {"lone zero stays", {0x02, 0x01, 0x00}, 0, {0x00}},
      {"empty content", {0x02, 0x00}, 0, {}},
      {"sign bit not examined", {0x02, 0x01, 0xFF}, 0, {0xFF}},
      {"non-minimal long form", {0x02, 0x81, 0x01, 0x7F}, 0, {0x7F}},
      {"0x80 is length 0", {0x02, 0x80}, 0, {}},
      {"four zero-led length octets", {0x02, 0x84, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05}, 0, {0x05}},
      {"no bytes", {}, 1, {}},
      {"one byte", {0x02}, 1, {}},
      {"BIT STRING tag", {0x03, 0x01, 0x00}, 2, {}},
      {"SEQUENCE tag", {0x30, 0x00}, 2, {}},
      {"five length octets", {0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05}, 3, {}},
      {"length octets cut off", {0x02, 0x82, 0x00}, 4, {}},
      {"long form shorter than declared", {0x02, 0x81, 0x02, 0x01}, 4, {}},
      {"long form with a trailing byte", {0x02, 0x81, 0x01, 0x01, 0x00}, 4, {}},
      {"declared length near 2^32", {0x02, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 4, {}},
      {"short form shorter than declared", {0x02, 0x02, 0x01}, 5, {}},
      {"short form with a trailing byte", {0x02, 0x01, 0x01, 0x00}, 5, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    dirty_log();
    EXACT in(c.in);
    // The length of 5 must be replaced even when the content is empty; otherwise bytes_of would
    // read 5 bytes from the decoder's data pointer.
    DATA_BUFFER out{5, nullptr};
    const DER_STATUS status = dec_ASN1_INTEGER(in.len, in.p.get(), &out);
    if (c.err_no == 0) {
      ASSERT_EQ(status, DER_OK);
      EXPECT_EQ(g_err_log_count, 0);
      EXPECT_EQ(bytes_of(out), c.value);
      EXPECT_EQ(out.len, c.value.size());
    } else {
      EXPECT_EQ(status, DER_FAILED);
      // The tag text is "tag type" here, without the "error" that the SEQUENCE decoder adds.
      const char *msg = c.err_no == 1 ? "data length less than 2" : c.err_no == 2 ? "tag type" : "data length";
      EXPECT_EQ(log_lines(), std::vector<std::string>{log_line(112, c.err_no, msg)});
      EXPECT_EQ(out.data, nullptr);
    }
    // Runs after failures too, when data is null, so free_DATA_BUFFER has to accept such a buffer.
    free_DATA_BUFFER(&out);
  }
}

TEST(DecInteger, AllocationFailureLogsMemory) {
  // A valid INTEGER, so that the input checks pass and the allocation is the one thing that can
  // fail.
  const Bytes in{0x02, 0x01, 0x05};
  DATA_BUFFER out;
  heap_fail_nth(1);
  EXPECT_EQ(dec_ASN1_INTEGER(3, in.data(), &out), DER_FAILED);
  heap_fail_nth(0);
  EXPECT_EQ(log_lines(), std::vector<std::string>{log_line(112, 6, "memory")});
  EXPECT_EQ(out.data, nullptr);
}
