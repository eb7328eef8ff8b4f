// SPDX-License-Identifier: Apache-2.0
// A minimal DER codec for the two ASN.1 types that PKCS#1 keys need:
// SEQUENCE (tag 0x30) and INTEGER (tag 0x02).
//
// Representation:
// - DATA_BUFFER is a heap byte string that owns its bytes.  The empty
//   buffer has len 0 and data nullptr.  Bytes come from heap_alloc and go
//   back through free_DATA_BUFFER, which wipes them first (the buffers carry
//   private key numbers as often as not).
// - ASN1_SEQUENCE is one node of a singly linked list; a list is the
//   content of one SEQUENCE and each node's element holds one whole encoded
//   element (tag octet, length octets, content).  The empty list is nullptr.
//   The list owns its nodes, each node owns its element's bytes.
//
// Status: every operation returns DER_STATUS: OK (0) for success and FAILED
// (1) for failure; callers in other layers convert it where they call.  What
// went wrong is written as one text line into the calling thread's error
// log below.  The five codec entry points (new_ASN1_SEQUENCE, enc_ASN1_SEQUENCE,
// dec_ASN1_SEQUENCE, enc_ASN1_INTEGER, dec_ASN1_INTEGER) empty the log when
// they start, so a failed call leaves one line, or two when a nested entry
// point failed first (the nested one's line, then the caller's).
//
// Lengths are public: the codec returns early on malformed input and its
// timing depends only on lengths and structure, never on the numbers.
//
// Argument order: a length comes before its bytes, the output last.
#ifndef ORMVALE_ASN1_DER_H
#define ORMVALE_ASN1_DER_H

#include <cstddef>
#include <cstdint>

#include "asn1/der_status.h"

struct DATA_BUFFER {
  std::uint32_t len;
  std::uint8_t *data;
};

struct ASN1_SEQUENCE {
  ASN1_SEQUENCE *next;
  DATA_BUFFER element;
};

constexpr std::uint8_t DER_TAG_INTEGER = 0x02;
constexpr std::uint8_t DER_TAG_SEQUENCE = 0x30;

// ---------------------------------------------------------------------------
// Error log: 16 lines of 128 bytes for each thread (thread storage, zero
// when the thread starts), so that calls on different threads never share
// one.  Each filled entry holds one NUL-terminated line
//   "func_no = %d err_no = %d err_msg = %s\n"
// and g_err_log_count tells how many entries are filled (0 to 16).  Lines past
// the 16th are dropped; entries past g_err_log_count keep older text.
// Nothing in the library reads the log back.
constexpr std::size_t ERR_LOG_LINES = 16;
constexpr std::size_t ERR_LOG_LINE_LEN = 128;

extern thread_local char g_err_log[ERR_LOG_LINES][ERR_LOG_LINE_LEN];
extern thread_local std::uint16_t g_err_log_count;

// func_no of each entry point; err_no and the message of each failure are
// listed at the function.
constexpr std::int32_t DER_FUNC_ENC_SEQUENCE = 107;
constexpr std::int32_t DER_FUNC_DEC_SEQUENCE = 108;
constexpr std::int32_t DER_FUNC_ENC_INTEGER = 111;
constexpr std::int32_t DER_FUNC_DEC_INTEGER = 112;
constexpr std::int32_t DER_FUNC_NEW_SEQUENCE = 138;

// Appends one line if there is room (numbers in signed decimal).  Returns OK.
DER_STATUS err_log_add(std::int32_t func_no, std::int32_t err_no, const char *err_msg) noexcept;

// Sets g_err_log_count to 0; the entries' text stays.  Returns OK.
DER_STATUS err_log_reset() noexcept;

// ---------------------------------------------------------------------------
// Buffers and nodes.

// Makes the buffer empty without releasing anything.  Returns OK.
DER_STATUS ini_DATA_BUFFER(DATA_BUFFER *buf) noexcept;

// Wipes and releases the bytes if there are any, then makes the buffer
// empty.  Returns OK.
DER_STATUS free_DATA_BUFFER(DATA_BUFFER *buf) noexcept;

// Creates one node with no next and an empty element and stores it in *out
// (nullptr on failure).  Log: (138, 1, "malloc") when the node cannot be
// allocated.
[[nodiscard]] DER_STATUS new_ASN1_SEQUENCE(ASN1_SEQUENCE **out) noexcept;

// Releases every node and its element, following next.  nullptr is the
// empty list.  Returns OK.
DER_STATUS free_ASN1_SEQUENCE(ASN1_SEQUENCE *list) noexcept;

// Size of the minimal DER length field of len: 1 to 5 octets.
std::uint32_t der_length_octets(std::uint32_t len) noexcept;

// ---------------------------------------------------------------------------
// Encoders.  The output buffer is taken to own nothing on entry; both its
// fields are set.  On success the caller owns the bytes (free_DATA_BUFFER);
// on failure the buffer owns nothing, though len may hold the size whose
// allocation failed.  Each encoder computes the exact size and allocates
// once.

// Encodes the list (not consumed) as one SEQUENCE: 0x30, the minimal length
// of the summed element sizes, the elements in list order.
// Log: (107, 1, "memory") the two bytes of an empty list cannot be
// allocated; (107, 3, "memory") the output cannot be allocated, or its size
// does not fit in 32 bits.
[[nodiscard]] DER_STATUS enc_ASN1_SEQUENCE(const ASN1_SEQUENCE *list, DATA_BUFFER *out) noexcept;

// Encodes a big-endian magnitude as one INTEGER, putting a 0x00 ahead of it
// when its first byte is 0x80 or more.  Leading zero bytes are not stripped:
// callers pass the magnitude without them to get minimal DER.
// Log: (111, 1, "data length equal zero") len is 0; (111, 3, "memory") the
// output cannot be allocated, or its size does not fit in 32 bits.
[[nodiscard]] DER_STATUS enc_ASN1_INTEGER(std::uint32_t len, const std::uint8_t *bytes, DATA_BUFFER *out) noexcept;

// ---------------------------------------------------------------------------
// Decoders.  Non-minimal lengths are accepted (a long form for a length
// below 128, leading zero length octets, and 0x80 read as a long form with
// no length octets, i.e. length 0).  Bytes after the encoding are refused,
// except after the empty SEQUENCE 0x30 0x00.  No byte outside [bytes,
// bytes + len) is ever read.

// Decodes one SEQUENCE into a list of whole elements (tags not examined);
// *out is written only on success and then owned by the caller.  On failure
// nothing stays allocated.
// Log (func_no 108):
//   1 "data length less than 2"  input shorter than 2 bytes
//   2 "tag type error"           first byte is not 0x30
//   3 "data length"              long form with more than 4 length octets,
//                                length octets cut off, or declared size
//                                other than the input length
//   4 "data length"              short form, declared size other than the
//                                input length
//   6 "new ASN1_SEQUENCE"        the first node cannot be created
//   7 "new ASN1_SEQUENCE"        a later node cannot be created
//   8 "data length"              an element's long form has more than 4
//                                length octets
//   9 "data length"              an element's total size exceeds the content
//  10 "memory"                   an element's bytes cannot be allocated
//  11 "data length"              an element (or its header) runs past the end
//                                of the content
[[nodiscard]] DER_STATUS dec_ASN1_SEQUENCE(std::uint32_t len, const std::uint8_t *bytes, ASN1_SEQUENCE **out) noexcept;

// Decodes one INTEGER into its content bytes, dropping one leading 0x00 of
// a content of 2 or more bytes.  The sign bit is not examined.  The output
// is emptied first; on success the caller releases it, on failure it owns
// no bytes.
// Log (func_no 112):
//   1 "data length less than 2"  input shorter than 2 bytes
//   2 "tag type"                 first byte is not 0x02
//   3 "data length"              long form with more than 4 length octets
//   4 "data length"              long form, length octets cut off or
//                                declared size other than the input length
//   5 "data length"              short form, declared size other than the
//                                input length
//   6 "memory"                   the output cannot be allocated
[[nodiscard]] DER_STATUS dec_ASN1_INTEGER(std::uint32_t len, const std::uint8_t *bytes, DATA_BUFFER *out) noexcept;

#endif
