// SPDX-License-Identifier: Apache-2.0
// DER decoders: SEQUENCE into a list of whole elements, INTEGER into its
// content bytes.
//
// Every read of the input goes through take(), the one bounds check: the
// decoders cannot read past their input whatever lengths it declares.  A
// declared length is only compared with what is left, or added to a header
// size in 64 bits, so no declared length can wrap the arithmetic either.
#include <cstring>

#include "asn1/der.h"
#include "common/heap.h"
#include "common/scope_guard.h"

namespace {

// What is left of an input: left bytes from p on.
struct READER {
  const std::uint8_t *p;
  std::uint32_t left;
};

// Takes the next n bytes: *out points at them.  Fails, taking nothing,
// when fewer than n are left.
[[nodiscard]] bool take(READER &r, std::uint32_t n, const std::uint8_t **out) noexcept {
  if (n > r.left) return false;
  *out = r.p;
  r.p += n;
  r.left -= n;
  return true;
}

[[nodiscard]] bool take_u8(READER &r, std::uint8_t *out) noexcept {
  const std::uint8_t *b = nullptr;
  if (!take(r, 1, &b)) return false;
  *out = *b;
  return true;
}

// How reading a length field ended.
enum class LENGTH_READ { OK, TOO_MANY_OCTETS, CUT_OFF };

// Reads a DER length field (X.690 8.1.3): one octet b; below 0x80 it is
// the length; otherwise b - 0x80 octets of at most 4 follow, most
// significant first.  Non-minimal forms are accepted, and 0x80 is read as
// a long form without octets, that is length 0.  *long_form tells which
// form the first octet chose (false if there was none).
LENGTH_READ take_length(READER &r, std::uint32_t *len, bool *long_form) noexcept {
  std::uint8_t b = 0;
  *long_form = false;
  if (!take_u8(r, &b)) return LENGTH_READ::CUT_OFF;
  *long_form = b >= 0x80u;
  if (b < 0x80u) {
    *len = b;
    return LENGTH_READ::OK;
  }
  const std::uint32_t n = b - 0x80u;
  if (n > 4) return LENGTH_READ::TOO_MANY_OCTETS;
  const std::uint8_t *octets = nullptr;
  if (!take(r, n, &octets)) return LENGTH_READ::CUT_OFF;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < n; ++i) value = (value << 8) | octets[i];
  *len = value;
  return LENGTH_READ::OK;
}

// The outer header of a decoder's input: how its length field was read,
// the declared content length and the form the length chose.
struct HEADER {
  LENGTH_READ read;
  std::uint32_t content_len;
  bool long_form;
};

// Reads the outer header both decoders begin with: at least 2 bytes, the
// tag octet `tag`, then a length field.  Logs (func, 1) for a short input
// and (func, 2, tag_msg) for another tag; what the length means is left to
// the caller.
[[nodiscard]] bool take_header(READER &r, std::uint8_t tag, std::int32_t func, const char *tag_msg,
                               HEADER *h) noexcept {
  if (r.left < 2) {
    err_log_add(func, 1, "data length less than 2");
    return false;
  }
  std::uint8_t got = 0;
  (void)take_u8(r, &got);  // at least 2 bytes left: cannot fail
  if (got != tag) {
    err_log_add(func, 2, tag_msg);
    return false;
  }
  h->read = take_length(r, &h->content_len, &h->long_form);
  return true;
}

constexpr std::int32_t F_SEQ = DER_FUNC_DEC_SEQUENCE;

// How the outer header of a SEQUENCE ended.
enum class OPENED { CONTENT, EMPTY, FAILED };

// Reads the SEQUENCE's header; on CONTENT, r holds exactly the content.
OPENED open_sequence(READER &r) noexcept {
  HEADER h{};
  if (!take_header(r, DER_TAG_SEQUENCE, F_SEQ, "tag type error", &h)) return OPENED::FAILED;
  // 0x30 0x00 is the empty SEQUENCE whatever follows it: nothing after
  // these two bytes is looked at.
  if (!h.long_form && h.content_len == 0) return OPENED::EMPTY;
  if (h.long_form) {
    // More than 4 octets, octets cut off, or a size other than what is
    // left: all the same line.
    if (h.read != LENGTH_READ::OK || h.content_len != r.left) {
      err_log_add(F_SEQ, 3, "data length");
      return OPENED::FAILED;
    }
  } else if (h.content_len != r.left) {
    err_log_add(F_SEQ, 4, "data length");
    return OPENED::FAILED;
  }
  return OPENED::CONTENT;
}

// Takes the next whole element (tag octet of any type, length field,
// content) of a content of content_len bytes, r.left > 0, into a copy in
// *element.
DER_STATUS take_element(READER &r, std::uint32_t content_len, DATA_BUFFER *element) noexcept {
  const std::uint8_t *start = r.p;
  const std::uint32_t before = r.left;
  std::uint8_t element_tag = 0;
  (void)take_u8(r, &element_tag);  // r.left > 0: cannot fail
  std::uint32_t element_len = 0;
  bool element_long_form = false;
  switch (take_length(r, &element_len, &element_long_form)) {
    case LENGTH_READ::OK: break;
    case LENGTH_READ::TOO_MANY_OCTETS: err_log_add(F_SEQ, 8, "data length"); return DER_FAILED;
    case LENGTH_READ::CUT_OFF: err_log_add(F_SEQ, 11, "data length"); return DER_FAILED;
  }
  // Total size of the element; 64 bits, so a declared length near 2^32
  // cannot wrap it.
  const std::uint32_t header_len = before - r.left;
  const std::uint64_t total = static_cast<std::uint64_t>(header_len) + element_len;
  if (total > content_len) {
    err_log_add(F_SEQ, 9, "data length");
    return DER_FAILED;
  }
  const std::uint8_t *content = nullptr;
  if (!take(r, element_len, &content)) {
    err_log_add(F_SEQ, 11, "data length");
    return DER_FAILED;
  }

  // The element is the t bytes just taken, header and content.
  const std::uint32_t t = header_len + element_len;  // <= content_len
  element->data = static_cast<std::uint8_t *>(heap_alloc(t));
  if (element->data == nullptr) {
    err_log_add(F_SEQ, 10, "memory");
    return DER_FAILED;
  }
  element->len = t;
  std::memcpy(element->data, start, t);
  return DER_OK;
}

}  // namespace

DER_STATUS dec_ASN1_SEQUENCE(std::uint32_t len, const std::uint8_t *bytes, ASN1_SEQUENCE **out) noexcept {
  err_log_reset();
  READER r{bytes, len};
  switch (open_sequence(r)) {
    case OPENED::FAILED: return DER_FAILED;
    case OPENED::EMPTY: *out = nullptr; return DER_OK;
    case OPENED::CONTENT: break;
  }

  // From here r holds exactly the content.
  const std::uint32_t content_len = r.left;
  ASN1_SEQUENCE *list = nullptr;
  ASN1_SEQUENCE **tail = &list;
  auto release = on_scope_exit([&] { free_ASN1_SEQUENCE(list); });

  while (r.left > 0) {
    // new_ASN1_SEQUENCE empties the log itself; on failure its line
    // (138, 1) stays ahead of ours.
    ASN1_SEQUENCE *node = nullptr;
    if (new_ASN1_SEQUENCE(&node) != DER_OK) {
      err_log_add(F_SEQ, list == nullptr ? 6 : 7, "new ASN1_SEQUENCE");
      return DER_FAILED;
    }
    *tail = node;
    tail = &node->next;
    if (take_element(r, content_len, &node->element) != DER_OK) return DER_FAILED;
  }

  *out = list;
  list = nullptr;  // handed to the caller
  return DER_OK;
}

DER_STATUS dec_ASN1_INTEGER(std::uint32_t len, const std::uint8_t *bytes, DATA_BUFFER *out) noexcept {
  constexpr std::int32_t F = DER_FUNC_DEC_INTEGER;
  err_log_reset();
  ini_DATA_BUFFER(out);

  READER r{bytes, len};
  HEADER h{};
  if (!take_header(r, DER_TAG_INTEGER, F, "tag type", &h)) return DER_FAILED;
  if (h.read == LENGTH_READ::TOO_MANY_OCTETS) {
    err_log_add(F, 3, "data length");
    return DER_FAILED;
  }
  if (h.read != LENGTH_READ::OK || h.content_len != r.left) {
    err_log_add(F, h.long_form ? 4 : 5, "data length");
    return DER_FAILED;
  }

  std::uint32_t content_len = h.content_len;
  const std::uint8_t *content = nullptr;
  (void)take(r, content_len, &content);  // content_len == r.left: cannot fail
  // The value is read as an unsigned magnitude: one leading 0x00 (the sign
  // octet of a positive INTEGER whose top bit is set) is dropped, but a
  // lone 0x00 stays and no further zeros are stripped.
  if (content_len >= 2 && content[0] == 0x00) {
    ++content;
    --content_len;
  }

  out->len = content_len;
  out->data = static_cast<std::uint8_t *>(heap_alloc(content_len));
  if (out->data == nullptr) {
    err_log_add(F, 6, "memory");
    return DER_FAILED;
  }
  if (content_len > 0) std::memcpy(out->data, content, content_len);
  return DER_OK;
}
