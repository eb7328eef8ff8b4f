// SPDX-License-Identifier: Apache-2.0
// DER encoders: SEQUENCE of whole elements and INTEGER of a magnitude.
//
// Both compute the exact size of their output first, allocate it once and
// write it front to back.
#include <cstring>
#include <limits>

#include "asn1/der.h"
#include "common/heap.h"

namespace {

// Writes the minimal DER length field of len at p (der_length_octets(len)
// octets: the short form below 128, else 0x80 + n and n octets of len,
// most significant first).  Returns the number of octets written.
std::uint32_t put_length(std::uint8_t *p, std::uint32_t len) noexcept {
  const std::uint32_t octets = der_length_octets(len);
  if (octets == 1) {
    p[0] = static_cast<std::uint8_t>(len);
    return 1;
  }
  const std::uint32_t n = octets - 1;
  p[0] = static_cast<std::uint8_t>(0x80u + n);
  for (std::uint32_t i = 0; i < n; ++i) {
    p[1 + i] = static_cast<std::uint8_t>(len >> (8u * (n - 1u - i)));
  }
  return octets;
}

// Size of a TLV with content length len, or 0 when it does not fit in the
// 32-bit length of a DATA_BUFFER.  A TLV is never 0 bytes long, so 0 is
// free to mean "too long".
std::uint32_t tlv_size(std::uint64_t len) noexcept {
  if (len > std::numeric_limits<std::uint32_t>::max()) return 0;
  const std::uint64_t total = 1u + der_length_octets(static_cast<std::uint32_t>(len)) + len;
  if (total > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(total);
}

// Sizes and allocates out for one TLV of tag with content bytes of
// content, and writes its header.  Returns where the content goes, or
// nullptr after logging (func, 3, "memory") when the TLV cannot be
// allocated or its size does not fit in 32 bits; out->len then holds that
// size (0 for one too long).
std::uint8_t *begin_tlv(std::uint8_t tag, std::uint64_t content, std::int32_t func, DATA_BUFFER *out) noexcept {
  const std::uint32_t total = tlv_size(content);
  out->len = total;
  out->data = total == 0 ? nullptr : static_cast<std::uint8_t *>(heap_alloc(total));
  if (out->data == nullptr) {
    err_log_add(func, 3, "memory");
    return nullptr;
  }
  std::uint8_t *p = out->data;
  *p++ = tag;
  p += put_length(p, static_cast<std::uint32_t>(content));
  return p;
}

}  // namespace

DER_STATUS enc_ASN1_SEQUENCE(const ASN1_SEQUENCE *list, DATA_BUFFER *out) noexcept {
  err_log_reset();
  ini_DATA_BUFFER(out);

  if (list == nullptr) {
    out->data = static_cast<std::uint8_t *>(heap_alloc(2));
    if (out->data == nullptr) {
      err_log_add(DER_FUNC_ENC_SEQUENCE, 1, "memory");
      return DER_FAILED;
    }
    out->len = 2;
    out->data[0] = DER_TAG_SEQUENCE;
    out->data[1] = 0x00;
    return DER_OK;
  }

  // The content is the elements back to back; sum in 64 bits so that no
  // list can wrap the total.
  std::uint64_t content = 0;
  for (const ASN1_SEQUENCE *node = list; node != nullptr; node = node->next) {
    content += node->element.len;
  }
  std::uint8_t *p = begin_tlv(DER_TAG_SEQUENCE, content, DER_FUNC_ENC_SEQUENCE, out);
  if (p == nullptr) return DER_FAILED;
  for (const ASN1_SEQUENCE *node = list; node != nullptr; node = node->next) {
    if (node->element.len == 0) continue;  // nothing to copy (data may be nullptr)
    std::memcpy(p, node->element.data, node->element.len);
    p += node->element.len;
  }
  return DER_OK;
}

DER_STATUS enc_ASN1_INTEGER(std::uint32_t len, const std::uint8_t *bytes, DATA_BUFFER *out) noexcept {
  err_log_reset();
  ini_DATA_BUFFER(out);

  if (len == 0) {
    err_log_add(DER_FUNC_ENC_INTEGER, 1, "data length equal zero");
    return DER_FAILED;
  }

  // A first byte with its top bit set would read as negative (X.690
  // 8.3.3): one 0x00 octet goes ahead to keep the value non-negative.
  const bool pad = bytes[0] >= 0x80u;
  const std::uint64_t content = static_cast<std::uint64_t>(len) + (pad ? 1u : 0u);
  std::uint8_t *p = begin_tlv(DER_TAG_INTEGER, content, DER_FUNC_ENC_INTEGER, out);
  if (p == nullptr) return DER_FAILED;
  if (pad) *p++ = 0x00;
  std::memcpy(p, bytes, len);
  return DER_OK;
}
