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
struct Reader {
  const std::uint8_t *p;
  std::uint32_t left;
};

// Takes the next n bytes: *out points at them.  Fails, taking nothing,
// when fewer than n are left.
[[nodiscard]] bool take(Reader &r, std::uint32_t n, const std::uint8_t **out) noexcept {
  if (n > r.left) return false;
  *out = r.p;
  r.p += n;
  r.left -= n;
  return true;
}

[[nodiscard]] bool take_u8(Reader &r, std::uint8_t *out) noexcept {
  const std::uint8_t *b = nullptr;
  if (!take(r, 1, &b)) return false;
  *out = *b;
  return true;
}

// How reading a length field ended.
enum class LengthRead { ok, too_many_octets, cut_off };

// Reads a DER length field (X.690 8.1.3): one octet b; below 0x80 it is
// the length; otherwise b - 0x80 octets of at most 4 follow, most
// significant first.  Non-minimal forms are accepted, and 0x80 is read as
// a long form without octets, that is length 0.  *long_form tells which
// form the first octet chose (false if there was none).
LengthRead take_length(Reader &r, std::uint32_t *len, bool *long_form) noexcept {
  std::uint8_t b = 0;
  *long_form = false;
  if (!take_u8(r, &b)) return LengthRead::cut_off;
  *long_form = b >= 0x80u;
  if (b < 0x80u) {
    *len = b;
    return LengthRead::ok;
  }
  const std::uint32_t n = b - 0x80u;
  if (n > 4) return LengthRead::too_many_octets;
  const std::uint8_t *octets = nullptr;
  if (!take(r, n, &octets)) return LengthRead::cut_off;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < n; ++i) value = (value << 8) | octets[i];
  *len = value;
  return LengthRead::ok;
}

}  // namespace

std::int32_t dec_ASN1_SEQUENCE(std::uint32_t len, const std::uint8_t *bytes, ASN1_SEQUENCE **out) noexcept {
  constexpr std::int32_t F = DER_FUNC_DEC_SEQUENCE;
  err_log_reset();

  if (len < 2) {
    err_log_add(F, 1, "data length less than 2");
    return 1;
  }
  Reader r{bytes, len};
  std::uint8_t tag = 0;
  (void)take_u8(r, &tag);  // len >= 2: cannot fail
  if (tag != DER_TAG_SEQUENCE) {
    err_log_add(F, 2, "tag type error");
    return 1;
  }
  bool long_form = false;
  std::uint32_t content_len = 0;
  const LengthRead lr = take_length(r, &content_len, &long_form);
  // 0x30 0x00 is the empty SEQUENCE whatever follows it: nothing after
  // these two bytes is looked at.
  if (!long_form && content_len == 0) {
    *out = nullptr;
    return 0;
  }
  if (long_form) {
    // More than 4 octets, octets cut off, or a size other than what is
    // left: all the same line.
    if (lr != LengthRead::ok || content_len != r.left) {
      err_log_add(F, 3, "data length");
      return 1;
    }
  } else if (content_len != r.left) {
    err_log_add(F, 4, "data length");
    return 1;
  }

  // From here r holds exactly the content.
  ASN1_SEQUENCE *list = nullptr;
  ASN1_SEQUENCE **tail = &list;
  auto release = on_scope_exit([&] { free_ASN1_SEQUENCE(list); });

  while (r.left > 0) {
    // new_ASN1_SEQUENCE empties the log itself; on failure its line
    // (138, 1) stays ahead of ours.
    ASN1_SEQUENCE *node = nullptr;
    if (new_ASN1_SEQUENCE(&node) != 0) {
      if (list == nullptr) {
        err_log_add(F, 6, "new ASN1_SEQUENCE");
      } else {
        err_log_add(F, 7, "new ASN1_SEQUENCE");
      }
      return 1;
    }
    *tail = node;
    tail = &node->next;

    // Header: a tag octet (any type is accepted) and a length field.
    const std::uint8_t *start = r.p;
    const std::uint32_t before = r.left;
    std::uint8_t element_tag = 0;
    (void)take_u8(r, &element_tag);  // r.left > 0: cannot fail
    std::uint32_t element_len = 0;
    bool element_long_form = false;
    switch (take_length(r, &element_len, &element_long_form)) {
      case LengthRead::ok: break;
      case LengthRead::too_many_octets: err_log_add(F, 8, "data length"); return 1;
      case LengthRead::cut_off: err_log_add(F, 11, "data length"); return 1;
    }
    // Total size of the element; 64 bits, so a declared length near 2^32
    // cannot wrap it.
    const std::uint32_t header_len = before - r.left;
    const std::uint64_t total = static_cast<std::uint64_t>(header_len) + element_len;
    if (total > content_len) {
      err_log_add(F, 9, "data length");
      return 1;
    }
    const std::uint8_t *content = nullptr;
    if (!take(r, element_len, &content)) {
      err_log_add(F, 11, "data length");
      return 1;
    }

    // The element is the t bytes just taken, header and content.
    const std::uint32_t t = header_len + element_len;  // <= content_len
    node->element.data = static_cast<std::uint8_t *>(heap_alloc(t));
    if (node->element.data == nullptr) {
      err_log_add(F, 10, "memory");
      return 1;
    }
    node->element.len = t;
    std::memcpy(node->element.data, start, t);
  }

  *out = list;
  list = nullptr;  // handed to the caller
  return 0;
}

std::int32_t dec_ASN1_INTEGER(std::uint32_t len, const std::uint8_t *bytes, DATA_BUFFER *out) noexcept {
  constexpr std::int32_t F = DER_FUNC_DEC_INTEGER;
  err_log_reset();
  ini_DATA_BUFFER(out);

  if (len < 2) {
    err_log_add(F, 1, "data length less than 2");
    return 1;
  }
  Reader r{bytes, len};
  std::uint8_t tag = 0;
  (void)take_u8(r, &tag);  // len >= 2: cannot fail
  if (tag != DER_TAG_INTEGER) {
    err_log_add(F, 2, "tag type");
    return 1;
  }
  bool long_form = false;
  std::uint32_t content_len = 0;
  const LengthRead lr = take_length(r, &content_len, &long_form);
  if (lr == LengthRead::too_many_octets) {
    err_log_add(F, 3, "data length");
    return 1;
  }
  if (lr != LengthRead::ok || content_len != r.left) {
    err_log_add(F, long_form ? 4 : 5, "data length");
    return 1;
  }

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
    return 1;
  }
  if (content_len > 0) std::memcpy(out->data, content, content_len);
  return 0;
}
